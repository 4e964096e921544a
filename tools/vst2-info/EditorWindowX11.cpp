/*
 * Creates an X11 window on a connection of its own, waits until it is mapped, and reads its pixels
 * back. Open has to succeed first: while m_pDisplay is null, Resize, Pump, Capture and Close
 * return at once. Close resets the display and the window, so it can be called repeatedly, and
 * Open uses it both to drop an earlier window and to clean up after a timeout.
 */
#include "EditorWindow.h"

#include "WindowSystemErrors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
Display* AsDisplay(void* display)
{
    return static_cast<Display*>(display);
}
} // namespace

CEditorWindow::CEditorWindow() : m_pDisplay(nullptr), m_ulWindow(0), m_bOffScreen(false) {}

CEditorWindow::~CEditorWindow()
{
    Close();
}

bool CEditorWindow::DisplayNamed()
{
    // An empty DISPLAY counts as unset. The named display is not contacted here, so Open can still
    // fail.
    const char* display = getenv("DISPLAY");
    return display && *display;
}

const char* CEditorWindow::Unavailable()
{
    return "no X display in DISPLAY";
}

bool CEditorWindow::Open(int width, int height, uint32_t background)
{
    Close();
    KeepWindowSystemErrorsNonFatal();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    m_pDisplay = display;
    const int screen = DefaultScreen(display);
    // The screen's default visual and depth: some toolkits draw nothing into a parent of
    // another visual.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    // StructureNotifyMask makes the server send the MapNotify that the wait below depends on.
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    m_ulWindow =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, m_ulWindow, "vst2-info check");
    int eventBase = 0, errorBase = 0;
    m_bOffScreen = XCompositeQueryExtension(display, &eventBase, &errorBase) != 0;
    // Redirected before it is mapped, so that drawing lands in off-screen storage from the start.
    if (m_bOffScreen) XCompositeRedirectWindow(display, m_ulWindow, CompositeRedirectAutomatic);
    XMapWindow(display, m_ulWindow);
    // Shown once the server says so; no window manager is needed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        XEvent event;
        // This call does not block, and it flushes the output buffer when it finds nothing, which
        // sends the map request on its way. Events of other types stay queued for Pump.
        if (XCheckTypedWindowEvent(display, m_ulWindow, MapNotify, &event)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Close();
    return false;
}

void* CEditorWindow::Parent() const
{
    // The pointer carries the window's X identifier as a number and must not be dereferenced:
    // window 0x2400001 becomes pointer value 0x2400001.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_ulWindow));
}

void CEditorWindow::Resize(int width, int height)
{
    if (!m_pDisplay || width <= 0 || height <= 0) return;
    XResizeWindow(AsDisplay(m_pDisplay), m_ulWindow, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(AsDisplay(m_pDisplay), False);
}

void CEditorWindow::Pump()
{
    if (!m_pDisplay) return;
    Display* display = AsDisplay(m_pDisplay);
    // Events are read and dropped, which keeps the queue from growing.
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
    }
}

bool CEditorWindow::Capture(int width, int height, std::vector<uint32_t>& pixels)
{
    pixels.clear();
    if (!m_pDisplay || width <= 0 || height <= 0) return false;
    Display* display = AsDisplay(m_pDisplay);
    XSync(display, False);
    Drawable source = m_ulWindow;
    Pixmap contents = 0;
    if (m_bOffScreen)
    {
        // Named afresh for each capture, because a resize gives a redirected window new storage
        // and an older name would still show the old contents. Freeing the pixmap later releases
        // only this name.
        contents = XCompositeNameWindowPixmap(display, m_ulWindow);
        if (contents) source = contents;
    }
    XImage* image = XGetImage(display, source, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (contents) XFreePixmap(display, contents);
    if (!image) return false;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The mask drops bits above the colour, such as alpha: 0xffff00ff becomes 0xff00ff and
    // compares equal to the background.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    XDestroyImage(image);
    return true;
}

void CEditorWindow::Close()
{
    if (!m_pDisplay) return;
    Display* display = AsDisplay(m_pDisplay);
    if (m_ulWindow) XDestroyWindow(display, m_ulWindow);
    XSync(display, False);
    XCloseDisplay(display);
    m_pDisplay = nullptr;
    m_ulWindow = 0;
}
