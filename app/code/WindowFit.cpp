/*
 * Computes window and view rectangles from sizes passed in by value or const reference; no state
 * is kept, so calls may come in any order. A fit measures the decoration first, since both the
 * resized and the centred frame build on it.
 */
#include "WindowFit.h"

#include <cmath>

namespace
{
// Truncates towards zero into a whole number; what no 64-bit integer holds counts as 0.
long WholeTowardsZero(double value)
{
    // The limit lies just below 2^63 (about 9.22e18), because casting NaN or an out-of-range
    // double is undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return 0;
    return static_cast<long>(value);
}
} // namespace

SWindowFit FitWindowAroundEditor(const SFrame& window, const SFrame& view, long editorWidth,
                                 long editorHeight, bool hasScreen, double visibleWidth,
                                 double visibleHeight)
{
    SWindowFit fit;
    // The view's offset is subtracted too: window 820, view 800 at x 10 leaves 10, so a 500-wide
    // editor gets a 510-wide window.
    fit.lDecorationWidth = WholeTowardsZero((window.width - view.width) - view.x);
    fit.lDecorationHeight = WholeTowardsZero((window.height - view.height) - view.y);

    const double width = static_cast<double>(fit.lDecorationWidth + editorWidth);
    const double height = static_cast<double>(fit.lDecorationHeight + editorHeight);
    fit.sized = SFrame{window.x, window.y, width, height};

    if (!hasScreen)
    {
        visibleWidth = 0.0;
        visibleHeight = 0.0;
    }
    // With no screen the origin turns negative: a 510-wide window gets x -255.
    fit.centred =
        SFrame{visibleWidth * 0.5 - width * 0.5, visibleHeight * 0.5 - height * 0.5, width, height};
    fit.view =
        SFrame{0.0, 0.0, static_cast<double>(editorWidth), static_cast<double>(editorHeight)};
    return fit;
}

SFrame CentreWindow(const SFrame& window, bool hasScreen, double visibleWidth, double visibleHeight)
{
    if (!hasScreen)
    {
        visibleWidth = 0.0;
        visibleHeight = 0.0;
    }
    return SFrame{visibleWidth * 0.5 - window.width * 0.5,
                  visibleHeight * 0.5 - window.height * 0.5, window.width, window.height};
}

bool EditorHasSize(bool opened, long editorWidth, long editorHeight)
{
    return opened && editorWidth > 0 && editorHeight > 0;
}

SFrame FromTopLeft(const SFrame& area, double containerHeight)
{
    // Container 600, y 100, height 200 gives 300; applying it twice restores y.
    return SFrame{area.x, containerHeight - (area.y + area.height), area.width, area.height};
}
