// The window arithmetic: decoration, the window sized around the editor and centred.
#include "WindowFit.h"

#include <gtest/gtest.h>

namespace
{
// Compares within a few units of the last place, and goes on after a mismatch, so one run shows
// every wrong side of the frame.
void ExpectFrame(const SFrame& actual, const SFrame& expected, const char* what)
{
    EXPECT_DOUBLE_EQ(actual.x, expected.x) << what;
    EXPECT_DOUBLE_EQ(actual.y, expected.y) << what;
    EXPECT_DOUBLE_EQ(actual.width, expected.width) << what;
    EXPECT_DOUBLE_EQ(actual.height, expected.height) << what;
}
} // namespace

TEST(WindowFit, SizedAroundTheEditorAndCentred)
{
    // Decoration is window minus view: 500 - 480 = 20 and 400 - 378 = 22. Added to the 640 x 480
    // editor this gives 660 x 502, centred at (1440 - 660) / 2 = 390 and (877 - 502) / 2 = 187.5.
    // The sized frame keeps the old origin.
    const SWindowFit fit =
        FitWindowAroundEditor({100, 200, 500, 400}, {0, 0, 480, 378}, 640, 480, true, 1440, 877);
    EXPECT_EQ(fit.lDecorationWidth, 20);
    EXPECT_EQ(fit.lDecorationHeight, 22);
    ExpectFrame(fit.sized, {100, 200, 660, 502}, "sized");
    ExpectFrame(fit.centred, {390, 187.5, 660, 502}, "centred");
    ExpectFrame(fit.view, {0, 0, 640, 480}, "view");
}

TEST(WindowFit, DecorationIsTruncatedTowardsZero)
{
    // The view's own offset counts as part of it: with the view at 10, 12 the decoration is 500 -
    // 490 = 10 and 400 - 390 = 10. Fractions are dropped after subtracting, so 20.5 becomes 20 and
    // 22.6 becomes 22. A view larger than its window gives a negative result that is kept, not
    // raised to 0.
    const struct
    {
        SFrame window, view;
        long width, height;
    } cases[] = {
        {{100, 200, 500, 400}, {0, 0, 480, 378}, 20, 22},
        {{100, 200, 500.7, 400.9}, {0, 0, 480.2, 378.3}, 20, 22},
        {{100, 200, 500, 400}, {10, 12, 480, 378}, 10, 10},
        {{0, 0, 480, 378}, {0, 0, 480, 378}, 0, 0},
        {{0, 0, 479.5, 377.2}, {0, 0, 480, 378}, 0, 0}, // -0.5 and -0.8 become 0, not -1
        {{0, 0, 470, 370}, {0, 0, 480, 378}, -10, -8},
    };
    for (const auto& c : cases)
    {
        const SWindowFit fit = FitWindowAroundEditor(c.window, c.view, 640, 480, true, 1440, 877);
        EXPECT_EQ(fit.lDecorationWidth, c.width) << c.window.width << " " << c.view.width;
        EXPECT_EQ(fit.lDecorationHeight, c.height) << c.window.height << " " << c.view.height;
        EXPECT_DOUBLE_EQ(fit.sized.width, static_cast<double>(c.width + 640));
        EXPECT_DOUBLE_EQ(fit.sized.height, static_cast<double>(c.height + 480));
    }
}

TEST(WindowFit, WithoutAScreenTheWindowIsCentredOnTheOrigin)
{
    // The screen size passed along is ignored when the flag is false: half the window is taken
    // from zero, giving -660 / 2 = -330 and -502 / 2 = -251.
    const SWindowFit fit =
        FitWindowAroundEditor({100, 200, 500, 400}, {0, 0, 480, 378}, 640, 480, false, 1440, 877);
    ExpectFrame(fit.centred, {-330, -251, 660, 502}, "centred");
}

TEST(WindowFit, AnEditorOfNoSizeLeavesTheDecorationOnly)
{
    // With nothing to add, 20 x 22 remains, centred at (1440 - 20) / 2 = 710 and (900 - 22) / 2 =
    // 439.
    const SWindowFit fit =
        FitWindowAroundEditor({5, 6, 500, 400}, {0, 0, 480, 378}, 0, 0, true, 1440, 900);
    ExpectFrame(fit.sized, {5, 6, 20, 22}, "sized");
    ExpectFrame(fit.centred, {710, 439, 20, 22}, "centred");
    ExpectFrame(fit.view, {0, 0, 0, 0}, "view");
}

TEST(WindowFit, AnEditorWithoutASizeKeepsTheWindowSizeAndCentresIt)
{
    // The editor must have opened and both sides must be above zero; 1 x 1 is enough, while a
    // single zero or negative side refuses it.
    const struct
    {
        bool opened;
        long width, height;
        bool fits;
    } cases[] = {
        {true, 640, 480, true}, {true, 1, 1, true},    {false, 640, 480, false},
        {true, 0, 480, false},  {true, 640, 0, false}, {true, -5, 480, false},
        {true, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorHasSize(c.opened, c.width, c.height), c.fits)
            << c.opened << " " << c.width << "x" << c.height;

    // The old position plays no part: (1440 - 480) / 2 = 480 and (877 - 300) / 2 = 288.5.
    ExpectFrame(CentreWindow({200, 200, 480, 300}, true, 1440, 877), {480, 288.5, 480, 300},
                "centred");
    ExpectFrame(CentreWindow({200, 200, 480, 300}, false, 1440, 877), {-240, -150, 480, 300},
                "without a screen");
}

TEST(WindowFit, AreasFromTheBottomLeftAreGivenFromTheTopLeft)
{
    // Only y changes, to the outer height minus y minus the area's height: 250 - 0 - 250 = 0, then
    // 300 - 0 - 200 = 100, then 300 - 60 - 40 = 200.
    ExpectFrame(FromTopLeft({0, 0, 400, 250}, 250), {0, 0, 400, 250}, "filling");
    ExpectFrame(FromTopLeft({0, 0, 480, 200}, 300), {0, 100, 480, 200}, "at the bottom");
    ExpectFrame(FromTopLeft({10, 60, 100, 40}, 300), {10, 200, 100, 40}, "inside");
}
