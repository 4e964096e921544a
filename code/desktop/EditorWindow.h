// A top-level window that a plug-in's editor is given as its parent, as a Linux VST2 host gives
// it, and the capture of what the editor drew into it. Two uses:
// - Capture: the window's contents are kept off the screen (X11's Composite extension), so that
//   windows of checks running side by side cannot cover each other's captures.
// - Desktop: a window a person sees and closes, titled with the plug-in's name; closing it
//   through the window manager is reported by CloseRequested instead of ending anything.
// Where there is no X11 (EditorWindowNone.cpp) no window opens and Unavailable says why.
#pragma once

#include <cstdint>
#include <vector>

enum class EEditorWindowUse
{
    Capture,
    Desktop,
};

class CEditorWindow
{
public:
    CEditorWindow();
    ~CEditorWindow();
    CEditorWindow(const CEditorWindow&) = delete;
    CEditorWindow& operator=(const CEditorWindow&) = delete;

    // Whether a display is there to open a window on, and the reason when it is not.
    static bool DisplayNamed();
    static const char* Unavailable();
    // Opens a window of the size and background colour (0xRRGGBB) titled `title` (a terminated
    // text, cut to a bounded length) and waits until it is shown; false when that fails.
    bool Open(int width, int height, uint32_t background, const char* title = "vst2-info check",
              EEditorWindowUse use = EEditorWindowUse::Capture);
    // The window as the parent an editor expects.
    void* Parent() const;
    // Sizes the window; sizes out of 1 to kLargestSide are left as they are. False when nothing
    // was changed.
    bool Resize(int width, int height);
    // Handles the window's pending events.
    void Pump();
    // Whether the person asked the window manager to close the window, or the window went.
    bool CloseRequested() const { return m_bCloseRequested; }
    // The window's pixels (0xRRGGBB, row by row) over the given area.
    bool Capture(int width, int height, std::vector<uint32_t>& pixels);
    void Close();

    static constexpr int kLargestSide = 4096;

private:
    void* m_pDisplay;
    unsigned long m_ulWindow;
    unsigned long m_ulDeleteAtom;
    bool m_bOffScreen;
    bool m_bCloseRequested;
};
