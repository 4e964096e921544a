/*
 * Gives editor tests a real X11 window to embed into. Open must succeed first; it connects, maps
 * the window and waits until it is shown. After that the test hands Parent to an editor, calls
 * Pump to drain the window's connection, and reads the picture back with Capture. X errors go to a
 * counter shared by the whole process.
 */
#include "X11TestWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace nuvtest
{
namespace
{
int gErrorCount = 0;

// Xlib's default handler ends the process on the first error; some plug-ins provoke one when
// no window manager runs. Count it and go on, as X11 hosts do.
int CountError(Display* /*display*/, XErrorEvent* /*event*/)
{
    ++gErrorCount;
    return 0;
}

Display* AsDisplay(void* display)
{
    return static_cast<Display*>(display);
}
} // namespace

X11TestWindow::X11TestWindow() : m_pDisplay(nullptr), m_ulWindow(0) {}

// Also cleans up after an Open that timed out, since the members are set before the wait.
X11TestWindow::~X11TestWindow()
{
    if (!m_pDisplay) return;
    if (m_ulWindow) XDestroyWindow(AsDisplay(m_pDisplay), m_ulWindow);
    XCloseDisplay(AsDisplay(m_pDisplay));
}

bool X11TestWindow::Open(int width, int height)
{
    // XInitThreads has to come before other Xlib calls; the static makes it run once, on the first
    // Open.
    static const bool threadsReady = XInitThreads() != 0;
    (void)threadsReady;
    XSetErrorHandler(&CountError);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    m_pDisplay = display;
    const int screen = DefaultScreen(display);
    m_ulWindow = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                     BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, m_ulWindow, "nuv editor test");
    // Selected before mapping, or the MapNotify awaited below might never be delivered.
    XSelectInput(display, m_ulWindow, StructureNotifyMask | ExposureMask);
    XMapWindow(display, m_ulWindow);
    // Wait until the server shows the window (no window manager needed).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls against a deadline because a blocking wait would hang the test if the window never
    // appeared.
    while (std::chrono::steady_clock::now() < deadline)
    {
        XEvent event;
        // Takes only the MapNotify out of the queue; other events stay for Pump.
        if (XCheckTypedWindowEvent(display, m_ulWindow, MapNotify, &event)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The value is the window's ID in pointer form, not an address; it is null before Open.
void* X11TestWindow::Parent() const
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_ulWindow));
}

void X11TestWindow::Resize(int width, int height)
{
    if (!m_pDisplay || width <= 0 || height <= 0) return;
    XResizeWindow(AsDisplay(m_pDisplay), m_ulWindow, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    // Waits until the server has handled the resize, so a following Capture sees the new size.
    XSync(AsDisplay(m_pDisplay), False);
}

void X11TestWindow::Pump()
{
    if (!m_pDisplay) return;
    Display* display = AsDisplay(m_pDisplay);
    // XPending also flushes buffered requests. The events themselves are dropped.
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
    }
}

bool X11TestWindow::Capture(int width, int height, std::vector<uint32_t>& pixels)
{
    pixels.clear();
    if (!m_pDisplay || width <= 0 || height <= 0) return false;
    Display* display = AsDisplay(m_pDisplay);
    // Lets earlier requests on this connection finish before the picture is read.
    XSync(display, False);
    XImage* image = XGetImage(display, m_ulWindow, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A region reaching outside the window is an X error: CountError records it and no image comes
    // back.
    if (!image) return false;
    pixels.reserve(static_cast<size_t>(width) * height);
    // Rows run from top to bottom, so pixel (x, y) lands at y * width + x; with width 100, (3, 2)
    // is at 203. The mask keeps the low 24 bits.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    XDestroyImage(image);
    return true;
}

int X11TestWindow::ErrorCount()
{
    return gErrorCount;
}
} // namespace nuvtest
