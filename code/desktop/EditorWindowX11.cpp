/*
 * Opens one top-level window on its own Xlib connection, hands its id to an editor as the parent,
 * and reads its pixels back through the server. Open has to succeed before Parent, Resize, Pump or
 * Capture have anything to work on; until then, and after Close, they return null or false or do
 * nothing. The display pointer and the window id are the shared state: Pump zeroes the id once the
 * server reports the window destroyed, while the connection stays up until Close.
 */
#include "EditorWindow.h"

#include "WindowSystemErrors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// The longest title given to the window manager, in bytes.
constexpr size_t kLongestTitle = 255;

Display* AsDisplay(void* display)
{
    return static_cast<Display*>(display);
}

// Names the window `title`, cut to kLongestTitle bytes: as WM_NAME for any window manager and
// as the UTF-8 _NET_WM_NAME that current ones show.
void SetTitle(Display* display, Window window, const char* title)
{
    char bounded[kLongestTitle + 1];
    // strncpy leaves no terminator when the title fills the limit: of 300 bytes it copies 255,
    // into places 0 to 254, and the next line ends the text at 255.
    strncpy(bounded, title ? title : "", kLongestTitle);
    bounded[kLongestTitle] = 0;
    XStoreName(display, window, bounded);
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bounded),
                    static_cast<int>(strlen(bounded)));
}
} // namespace

CEditorWindow::CEditorWindow()
    : m_pDisplay(nullptr), m_ulWindow(0), m_ulDeleteAtom(0), m_bOffScreen(false),
      m_bCloseRequested(false)
{
}

CEditorWindow::~CEditorWindow()
{
    Close();
}

bool CEditorWindow::DisplayNamed()
{
    // No connection is tried here: an empty DISPLAY counts as none, and Open can still fail when
    // this says true.
    const char* display = getenv("DISPLAY");
    return display && *display;
}

const char* CEditorWindow::Unavailable()
{
    return "no X display in DISPLAY";
}

bool CEditorWindow::Open(int width, int height, uint32_t background, const char* title,
                         EEditorWindowUse use)
{
    // Reopening is allowed: a window still open goes first, even when the new size is then
    // refused, and with it a close request noted earlier.
    Close();
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return false;
    // Xlib's error handler is process-wide and its default exits, so the reporting one is put in
    // place before the first request can fail.
    KeepWindowSystemErrorsNonFatal();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    m_pDisplay = display;
    const int screen = DefaultScreen(display);
    // The screen's default visual and depth: some toolkits draw nothing into a parent of
    // another visual.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    // StructureNotifyMask brings the MapNotify that the wait below needs and the DestroyNotify
    // that Pump looks for.
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    m_ulWindow =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &attributes);
    SetTitle(display, m_ulWindow, title);
    // A window manager's close button sends WM_DELETE_WINDOW, which Pump notes, instead of
    // ending the connection.
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, m_ulWindow, &deleteAtom, 1);
    m_ulDeleteAtom = deleteAtom;
    int eventBase = 0, errorBase = 0;
    m_bOffScreen = use == EEditorWindowUse::Capture &&
                   XCompositeQueryExtension(display, &eventBase, &errorBase) != 0;
    // Redirected before mapping, so that the window has storage of its own from the moment it is
    // shown.
    if (m_bOffScreen) XCompositeRedirectWindow(display, m_ulWindow, CompositeRedirectAutomatic);
    XMapWindow(display, m_ulWindow);
    // Shown once the server says so; no window manager is needed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        XEvent event;
        // A check that finds nothing also flushes the output buffer, which sends the map request;
        // events of other types stay queued for Pump.
        if (XCheckTypedWindowEvent(display, m_ulWindow, MapNotify, &event)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Close();
    return false;
}

void* CEditorWindow::Parent() const
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_ulWindow));
}

bool CEditorWindow::Resize(int width, int height)
{
    if (!m_pDisplay || !m_ulWindow || width <= 0 || height <= 0 || width > kLargestSide ||
        height > kLargestSide)
        return false;
    XResizeWindow(AsDisplay(m_pDisplay), m_ulWindow, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    // False keeps the queued events, so a close request that arrives during the sync still reaches
    // Pump.
    XSync(AsDisplay(m_pDisplay), False);
    return true;
}

void CEditorWindow::Pump()
{
    if (!m_pDisplay) return;
    Display* display = AsDisplay(m_pDisplay);
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (event.xany.window != m_ulWindow) continue;
        if (event.type == ClientMessage && event.xclient.format == 32 &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == m_ulDeleteAtom)
            m_bCloseRequested = true;
        if (event.type == DestroyNotify && event.xdestroywindow.window == m_ulWindow)
        {
            m_bCloseRequested = true;
            m_ulWindow = 0; // gone already: not destroyed again
        }
    }
}

bool CEditorWindow::Capture(int width, int height, std::vector<uint32_t>& pixels)
{
    pixels.clear();
    if (!m_pDisplay || !m_ulWindow || width <= 0 || height <= 0) return false;
    Display* display = AsDisplay(m_pDisplay);
    XSync(display, False);
    Drawable source = m_ulWindow;
    Pixmap contents = 0;
    if (m_bOffScreen)
    {
        // A resize gives a redirected window a new pixmap, so the name is taken afresh for each
        // capture rather than kept.
        contents = XCompositeNameWindowPixmap(display, m_ulWindow);
        if (contents) source = contents;
    }
    XImage* image = XGetImage(display, source, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (contents) XFreePixmap(display, contents);
    if (!image) return false;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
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
    m_ulDeleteAtom = 0;
    // The request is forgotten here, so CloseRequested has to be read before Close.
    m_bCloseRequested = false;
}
