#include "GnustepMenu.h"

#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nuvtest
{
namespace
{
// The main menu's first item, Info, below the menu's title.
constexpr int kInfoItemX = 40, kInfoItemY = 31;

// Whether `window` is one of the application's menu windows as GNUstep names them.
bool IsApplicationWindow(Display* display, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool ours = hint.res_name && hint.res_class &&
                      std::strcmp(hint.res_name, "NuvKemControl") == 0 &&
                      std::strcmp(hint.res_class, "GNUstep") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ours;
}

// The application's windows on the screen (mapped, more than one pixel high) whose title is
// one of the menus' ("NuvKemControl" for the main menu, "Window" for a submenu).
std::vector<SWindowGeometry> ShownWindowsTitled(const char* const* titles, size_t count)
{
    std::vector<SWindowGeometry> shown;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return shown;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n))
    {
        for (unsigned int i = 0; i < n; ++i)
        {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a)) continue;
            if (a.map_state != IsViewable || a.height <= 1) continue;
            if (!IsApplicationWindow(display, children[i])) continue;
            // GNUstep writes the title as UTF-8, which XFetchName does not read: the bytes are
            // compared as they are.
            XTextProperty name{};
            if (!XGetWMName(display, children[i], &name) || !name.value) continue;
            const std::string title(reinterpret_cast<const char*>(name.value), name.nitems);
            XFree(name.value);
            bool titled = false;
            for (size_t t = 0; t < count; ++t)
                titled = titled || title == titles[t];
            if (titled) shown.push_back(SWindowGeometry{children[i], a.x, a.y, a.width, a.height});
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return shown;
}
} // namespace

int MainMenuWidth()
{
    const char* const titles[] = {"NuvKemControl"};
    for (const SWindowGeometry& w : ShownWindowsTitled(titles, 1))
        if (w.x == 0 && w.y == 0) return w.width;
    return 0;
}

std::vector<SWindowGeometry> MenuWindows()
{
    const char* const titles[] = {"NuvKemControl", "Window"};
    std::vector<SWindowGeometry> menus;
    // GNUstep's other helper windows ("Window" too) sit at the bottom left, not at the top.
    for (const SWindowGeometry& w : ShownWindowsTitled(titles, 2))
        if (w.y == 0) menus.push_back(w);
    return menus;
}

bool OpenInfoMenu(AppRun& run, SWindowGeometry& main, SWindowGeometry& info)
{
    if (!WaitUntil([&] { return MainMenuWidth() > 0 || !run.Running(); })) return false;
    const int menuWidth = MainMenuWidth();
    // A loaded machine may handle a click later than the wait for it: each try waits longer.
    // A click on the item of a submenu that is open leaves it open.
    for (int attempt = 1; attempt <= 5 && run.Running(); ++attempt)
    {
        run.Click(kInfoItemX, kInfoItemY);
        const bool shown = WaitUntil(
            [&]
            {
                main = info = SWindowGeometry{};
                for (const SWindowGeometry& w : MenuWindows())
                {
                    if (w.x == 0) main = w;
                    if (w.x >= menuWidth) info = w;
                }
                return (main.height > 0 && info.height > 0) || !run.Running();
            },
            4.0 * attempt);
        if (shown) return run.Running();
    }
    return false;
}
} // namespace nuvtest
