// The application's host extensions: it takes an editor's request for a new window size
// (audioMasterSizeWindow) and declines every other callback, so that the host answers those,
// canDo among them, with 0 as it does without a listener.
#pragma once

#include "HostExtensions.h"

// Told of an accepted size request; true when the window was resized.
class IEditorResizer
{
public:
    virtual bool ResizeEditor(long width, long height) = 0;

protected:
    ~IEditorResizer() = default;
};

class CEditorSizeListener final : public IHostExtensions
{
public:
    CEditorSizeListener() : m_pResizer(nullptr), m_pPlugin(nullptr) {}

    // The plug-in whose editor may resize the window, and what resizes it; null: none.
    void Attach(CVst2Plugin* plugin, IEditorResizer* resizer);

    bool SizeWindow(CVst2Plugin* plugin, long width, long height) override;
    bool HandlesSizeWindow() const override;
    bool CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer) override;

private:
    IEditorResizer* m_pResizer; // not owned
    CVst2Plugin* m_pPlugin;     // the host's
};

// The largest editor a size request may ask for, in each direction; larger is refused.
constexpr long kLargestEditorSide = 16384;
