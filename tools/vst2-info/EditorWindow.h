// The window a check gives a plug-in's editor as its parent, as the application does, and the
// capture of what the editor drew into it. On X11 the window's contents are kept off the
// screen (the Composite extension), so that windows of checks running side by side cannot
// cover each other's captures.
#pragma once

#include <cstdint>
#include <vector>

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
    // Opens a window of the size and background colour (0xRRGGBB) and waits until it is
    // shown; false when that fails.
    bool Open(int width, int height, uint32_t background);
    // The window as the parent an editor expects.
    void* Parent() const;
    void Resize(int width, int height);
    // Handles the window's pending events.
    void Pump();
    // The window's pixels (0xRRGGBB, row by row) over the given area.
    bool Capture(int width, int height, std::vector<uint32_t>& pixels);
    void Close();

private:
    void* m_pDisplay;
    unsigned long m_ulWindow;
    bool m_bOffScreen;
};
