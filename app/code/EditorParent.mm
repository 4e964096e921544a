#include "EditorParent.h"

#include "WindowFit.h"

#if defined(GNUSTEP)
#import <GNUstepGUI/GSDisplayServer.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{
Display* DisplayOf(NSWindow* window)
{
    GSDisplayServer* server = GSServerForWindow(window);
    if (!server) server = GSCurrentServer();
    return server ? static_cast<Display*>([server serverDevice]) : nullptr;
}

// The view's area in its window's X11 window, whose origin is at the top left.
SFrame AreaOf(NSView* view)
{
    NSWindow* window = [view window];
    NSView* content = [window contentView];
    const NSRect rect = [view convertRect:[view bounds] toView:content];
    const SFrame area{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
    return FromTopLeft(area, [content bounds].size.height);
}

unsigned int Whole(double value)
{
    return value >= 1.0 ? static_cast<unsigned int>(value) : 1u;
}

// The modifier bits of the modifier that holds `keysym` (GNUstep's Command is Alt_L), or 0.
unsigned int ModifierHolding(Display* display, KeySym keysym)
{
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (!code) return 0; // a keyboard without that key
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && !mask; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == code) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}
// The window's background colour as a pixel of the screen's default colour map: what shows
// wherever the editor's own window does not cover our child.
unsigned long BackgroundPixelOf(Display* display, NSWindow* window)
{
    const int screen = DefaultScreen(display);
    NSColor* colour = [[window backgroundColor] colorUsingColorSpaceName:NSDeviceRGBColorSpace];
    if (!colour) return WhitePixel(display, screen);
    CGFloat red = 0, green = 0, blue = 0, alpha = 0;
    [colour getRed:&red green:&green blue:&blue alpha:&alpha];
    XColor pixel;
    pixel.red = static_cast<unsigned short>(red * 65535.0 + 0.5);
    pixel.green = static_cast<unsigned short>(green * 65535.0 + 0.5);
    pixel.blue = static_cast<unsigned short>(blue * 65535.0 + 0.5);
    pixel.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &pixel))
        return WhitePixel(display, screen);
    return pixel.pixel;
}
} // namespace

CEditorParent::CEditorParent() : m_pDisplay(nullptr), m_ulChild(0) {}

CEditorParent::~CEditorParent()
{
    Close();
}

void* CEditorParent::Open(NSView* view)
{
    NSWindow* window = [view window];
    if (!window) return nullptr;
    Display* display = DisplayOf(window);
    const Window top = reinterpret_cast<Window>([window windowRef]);
    if (!display || !top) return nullptr;
    if (m_ulChild) return reinterpret_cast<void*>(m_ulChild);

    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    attributes.colormap = DefaultColormap(display, screen);
    attributes.border_pixel = BlackPixel(display, screen);
    attributes.background_pixel = BackgroundPixelOf(display, window);
    const SFrame area = AreaOf(view);
    const Window child = XCreateWindow(
        display, top, static_cast<int>(area.x), static_cast<int>(area.y), Whole(area.width),
        Whole(area.height), 0, DefaultDepth(display, screen), InputOutput,
        DefaultVisual(display, screen), CWColormap | CWBorderPixel | CWBackPixel, &attributes);
    if (!child) return nullptr;
    XMapWindow(display, child);
    // The editor talks to the server over a connection of its own: the window must be there.
    XSync(display, False);
    m_pDisplay = display;
    m_ulChild = child;
    return reinterpret_cast<void*>(m_ulChild);
}

void CEditorParent::Fit(NSView* view)
{
    if (!m_ulChild || ![view window]) return;
    Display* display = static_cast<Display*>(m_pDisplay);
    const SFrame area = AreaOf(view);
    XMoveResizeWindow(display, m_ulChild, static_cast<int>(area.x), static_cast<int>(area.y),
                      Whole(area.width), Whole(area.height));
    // The window may have been given its colour since.
    XSetWindowBackground(display, m_ulChild, BackgroundPixelOf(display, [view window]));
    XClearWindow(display, m_ulChild);
    XSync(display, False);
}

void CEditorParent::Close()
{
    if (!m_ulChild) return;
    Display* display = static_cast<Display*>(m_pDisplay);
    XDestroyWindow(display, m_ulChild);
    XSync(display, False);
    m_ulChild = 0;
}

bool CEditorParent::HasEditorWindows()
{
    if (!m_ulChild) return false;
    Display* display = static_cast<Display*>(m_pDisplay);
    XSync(display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, m_ulChild, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return count > 0;
}

void CEditorParent::TakeKeys(NSView* view, const std::vector<SKeyCombination>& keys)
{
    NSWindow* window = [view window];
    if (!window) return;
    Display* display = DisplayOf(window);
    const Window top = reinterpret_cast<Window>([window windowRef]);
    if (!display || !top) return;
    unsigned int command = ModifierHolding(display, XK_Alt_L);
    if (!command) command = Mod1Mask;
    // The same combination with Caps Lock or Num Lock on is the same key equivalent.
    const unsigned int numLock = ModifierHolding(display, XK_Num_Lock);
    const unsigned int locks[] = {0, LockMask, numLock, LockMask | numLock};
    for (const SKeyCombination& key : keys)
    {
        const KeyCode code = XKeysymToKeycode(display, key.keysym);
        if (!code) continue;
        const unsigned int modifiers =
            command | (key.shift ? ShiftMask : 0u) | (key.control ? ControlMask : 0u);
        for (unsigned int lock : locks)
            XGrabKey(display, code, modifiers | lock, top, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
}
#else
CEditorParent::CEditorParent() : m_pDisplay(nullptr), m_ulChild(0) {}

CEditorParent::~CEditorParent() {}

void* CEditorParent::Open(NSView* view)
{
    return (void*)view;
}

void CEditorParent::Fit(NSView* view) {}

void CEditorParent::Close() {}

bool CEditorParent::HasEditorWindows()
{
    return false;
}

void CEditorParent::TakeKeys(NSView* view, const std::vector<SKeyCombination>& keys) {}
#endif

// ---------------------------------------------------------------------------------------------
// The idle clock

#if defined(GNUSTEP)
// Watches a timer descriptor in the run loop and sends the clock's action when it is due.
@interface NuvIdleTicker : NSObject <RunLoopEvents>
{
@public
    int m_iDescriptor;
    id m_pTarget; // not retained: the target owns the clock
    SEL m_selector;
}
@end

@implementation NuvIdleTicker
- (void)receivedEvent:(void*)data
                 type:(RunLoopEventType)type
                extra:(void*)extra
              forMode:(NSString*)mode
{
    uint64_t expirations = 0;
    if (read(m_iDescriptor, &expirations, sizeof(expirations)) != sizeof(expirations)) return;
    [m_pTarget performSelector:m_selector withObject:nil];
}
@end

namespace
{
NSString* const* Modes()
{
    static NSString* const modes[] = {NSDefaultRunLoopMode, NSEventTrackingRunLoopMode,
                                      NSModalPanelRunLoopMode, nil};
    return modes;
}
} // namespace

CIdleClock::CIdleClock() : m_pSource(nil) {}

CIdleClock::~CIdleClock()
{
    Stop();
}

bool CIdleClock::Start(id target, SEL selector, double interval)
{
    if (m_pSource || interval <= 0.0) return false;
    const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor < 0) return false;
    const long nanoseconds = static_cast<long>(interval * 1e9);
    itimerspec period;
    period.it_interval.tv_sec = nanoseconds / 1000000000L;
    period.it_interval.tv_nsec = nanoseconds % 1000000000L;
    period.it_value = period.it_interval;
    if (timerfd_settime(descriptor, 0, &period, nullptr) != 0)
    {
        close(descriptor);
        return false;
    }
    NuvIdleTicker* ticker = [[NuvIdleTicker alloc] init];
    ticker->m_iDescriptor = descriptor;
    ticker->m_pTarget = target;
    ticker->m_selector = selector;
    NSRunLoop* loop = [NSRunLoop currentRunLoop];
    for (NSString* const* mode = Modes(); *mode; ++mode)
        [loop addEvent:(void*)(intptr_t)descriptor type:ET_RDESC watcher:ticker forMode:*mode];
    m_pSource = ticker;
    return true;
}

void CIdleClock::Stop()
{
    if (!m_pSource) return;
    NuvIdleTicker* ticker = (NuvIdleTicker*)m_pSource;
    NSRunLoop* loop = [NSRunLoop currentRunLoop];
    for (NSString* const* mode = Modes(); *mode; ++mode)
        [loop removeEvent:(void*)(intptr_t)ticker->m_iDescriptor
                     type:ET_RDESC
                  forMode:*mode
                      all:YES];
    close(ticker->m_iDescriptor);
    [ticker release];
    m_pSource = nil;
}
#else
CIdleClock::CIdleClock() : m_pSource(nil) {}

CIdleClock::~CIdleClock()
{
    Stop();
}

bool CIdleClock::Start(id target, SEL selector, double interval)
{
    if (m_pSource || interval <= 0.0) return false;
    NSTimer* timer = [NSTimer timerWithTimeInterval:interval
                                             target:target
                                           selector:selector
                                           userInfo:nil
                                            repeats:YES];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSRunLoopCommonModes];
    m_pSource = [timer retain];
    return true;
}

void CIdleClock::Stop()
{
    if (!m_pSource) return;
    [(NSTimer*)m_pSource invalidate];
    [m_pSource release];
    m_pSource = nil;
}
#endif

bool CIdleClock::Running() const
{
    return m_pSource != nil;
}

// ---------------------------------------------------------------------------------------------
// Calls into the editor

#if defined(GNUSTEP)
CEditorCallScope::CEditorCallScope()
{
    // Xlib answers the handler in place only by replacing it: read it, and put it back.
    XErrorHandler current = XSetErrorHandler(nullptr);
    XSetErrorHandler(current);
    m_pSavedHandler = reinterpret_cast<void*>(current);
}

CEditorCallScope::~CEditorCallScope()
{
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_pSavedHandler));
}
#else
CEditorCallScope::CEditorCallScope() : m_pSavedHandler(nullptr) {}

CEditorCallScope::~CEditorCallScope() {}
#endif
