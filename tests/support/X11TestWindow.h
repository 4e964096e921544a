// A top-level X11 window for tests that give a plug-in's editor a parent, as a Linux VST2 host
// does. Xlib stays inside this class: the hosting library knows nothing of X11.
#pragma once

#include <cstdint>
#include <vector>

namespace nuvtest
{
class X11TestWindow
{
public:
    X11TestWindow();
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    // Connects to $DISPLAY, installs the non-fatal error handler, then creates, maps and waits
    // for a black window of the given size. False when there is no display.
    bool Open(int width, int height);
    // The window as the parent pointer a VST2 editor on Linux expects: the X11 window id.
    void* Parent() const;
    void Resize(int width, int height);
    // Handles whatever events are pending on this connection.
    void Pump();
    // The window's pixels (0xRRGGBB, row by row) over the given area, as shown on the screen.
    bool Capture(int width, int height, std::vector<uint32_t>& pixels);

    // X errors reported to the handler since the start of the process, by any connection.
    static int ErrorCount();

private:
    void* m_pDisplay;
    unsigned long m_ulWindow;
};
} // namespace nuvtest
