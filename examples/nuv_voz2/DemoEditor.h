// The demo companion's editor: its settings as rows that change on a click, the
// unsaved-changes prompt and the notices. An X11 window on Linux; none on macOS.
#pragma once

#include "DemoCompanion.h"

#include <memory>

class CDemoEditor
{
public:
    explicit CDemoEditor(CDemoCompanion& companion);
    ~CDemoEditor();
    CDemoEditor(const CDemoEditor&) = delete;
    CDemoEditor& operator=(const CDemoEditor&) = delete;

    // `parent`: the host's window for the editor. False when no editor could be made.
    bool Open(void* parent);
    void Close();
    // Handles what arrived for the editor and redraws what changed.
    void Idle();

    struct SWindow; // the platform's window

private:
    CDemoCompanion& m_companion;
    std::unique_ptr<SWindow> m_pWindow;
};
