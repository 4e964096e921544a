// A plug-in's editor opened from Python: in a window of its own on the desktop (show_editor) or
// off the screen for a screenshot. The session keeps the library's thread rules for Python
// callers on any thread: every editor call (open, idle, rectangle, close) is made with the GIL
// held, as every other call of the plug-in's host thread is, so that none of them overlaps
// another thread's call of that kind, and with the lifecycle lock shared, as processing holds it,
// so that no load, close or Initialize runs beside it; a render on another thread goes on beside
// the editor, as the audio thread of a host does. Between idle calls the GIL is let go.
#pragma once

#include "EditorWindow.h"

#include <chrono>
#include <cstdint>
#include <vector>

class CVst2Plugin;

namespace nuvpy
{
class CPluginHandle;

class CEditorSession
{
public:
    // The plug-in of `handle` when an editor of it can be shown: RuntimeError when it has no
    // editor or there is no display; the errors of Use for a closed or crashed plug-in. With
    // the GIL held.
    static CVst2Plugin& Check(CPluginHandle& handle, const char* call);
    // Opens the editor of `handle` in a new window of the use given; with the GIL held. The
    // errors of Check; RuntimeError when no window opens and when its editor is open already
    // (one editor of a plug-in at a time).
    CEditorSession(CPluginHandle& handle, EEditorWindowUse use, const char* call);
    // Closes the editor and the window when Close was not called; with the GIL held.
    ~CEditorSession();
    CEditorSession(const CEditorSession&) = delete;
    CEditorSession& operator=(const CEditorSession&) = delete;

    // One idle call, the window following the editor's rectangle when it changes, the window's
    // events, and
    // the wait until the next tick (~50 Hz) without the GIL. With the GIL held.
    void Tick();
    // The editor's size as the window has it now (0 when the editor reported none).
    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }
    CEditorWindow& Window() { return m_Window; }
    // effEditClose (unless the plug-in was closed meanwhile, which closed its editor) and the
    // window closed. With the GIL held.
    void Close();

    // Asks for the window of the editor shown for `plugin` to be sized (audioMasterSizeWindow);
    // false when none is shown or the size is out of bounds. On any thread: a plug-in may ask
    // from a GUI thread of its own. The size is only noted here; the session's thread sizes the
    // window at its next tick, since the window's display connection is that thread's alone.
    static bool Resize(CVst2Plugin* plugin, long width, long height);

    // Magenta behind a captured editor: no editor paints it over its whole area, so a capture
    // of it alone shows an editor that drew nothing.
    static constexpr uint32_t kCaptureBackground = 0xff00ff;

private:
    void Fit(long width, long height);
    // Sizes the window to the size last asked for through Resize, if one is waiting.
    void FitRequested();

    CPluginHandle& m_Handle;
    const char* m_pCall;
    CVst2Plugin* m_pPlugin = nullptr; // the plug-in the session registered its window for
    CEditorWindow m_Window;
    int m_iWidth = 0;
    int m_iHeight = 0;
    bool m_bOpen = false;
    long m_lTicks = 0;
    long m_lRectWidth = 0; // the editor's rectangle as it last reported it
    long m_lRectHeight = 0;
    // The size last asked for through Resize and not applied yet; guarded by the mutex of the
    // shown editors.
    bool m_bSizeRequested = false;
    long m_lRequestedWidth = 0;
    long m_lRequestedHeight = 0;
    std::chrono::steady_clock::time_point m_NextTick;
};
} // namespace nuvpy
