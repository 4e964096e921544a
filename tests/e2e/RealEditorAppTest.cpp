// The built application with Debian's real VST2 plug-ins standing in as the companion, and with
// the recording companion where the editor must see what reaches it: every editor draws in the
// application's window, the menu's Command keys reach the application whatever window the
// pointer is over while other keys stay the editor's, an editor without a size leaves a usable
// window, and a companion that is there but does not load is told from a missing one.
#include "AppRun.h"
#include "CompanionProtocol.h"
#include "RecordingCompanion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// Xlib's macros (None, Bool) clash with names of the test framework: included after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using nuvtest::AppRun;
using nuvtest::LinesStartingWith;
using nuvtest::SearchPlace;
using nuvtest::SWindowGeometry;
using nuvtest::WaitUntil;

namespace
{
const char kPlainTitle[] = "NUV2 Mic KEM Control";
// The interface file's window: 480 x 300, with no decoration without a window manager.
constexpr int kInterfaceWidth = 480, kInterfaceHeight = 300;
// Editors take their time to draw on a loaded machine; all waits end at the event itself.
constexpr double kDrawSeconds = 60.0;

// The number of different colours on the screen over `area`, read through X.
size_t ColoursShown(const SWindowGeometry& area)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    std::set<unsigned long> colours;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image)
    {
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return colours.size();
}

// Keys typed as a user types them: to the window the X server gives them, the one under the
// pointer, after the pointer has been moved to (x, y).
void TypeAt(int x, int y, const std::string& keys)
{
    nuvtest::Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " key " +
                   keys);
}

struct SRealEditor
{
    const char* name;
    const char* path;
};

void PrintTo(const SRealEditor& editor, std::ostream* out)
{
    *out << editor.path;
}

std::string CaseName(const testing::TestParamInfo<SRealEditor>& info)
{
    return info.param.name;
}

class RealEditorInTheApplication : public testing::TestWithParam<SRealEditor>
{
};
} // namespace

// The editor is drawn inside the application's window; with the pointer over it, a plain key
// stays the editor's, Command-S (Alt+S) reaches the menu and Command-Q (Alt+Q) quits.
TEST_P(RealEditorInTheApplication, DrawsAndLeavesTheMenuKeysToTheApplication)
{
    const SRealEditor editor = GetParam();
    if (!std::filesystem::exists(editor.path)) GTEST_SKIP() << editor.path << " is not installed";
    AppRun run;
    // LSP shows a first-start notice over everything until its configuration names the version.
    const std::string lspVersion =
        nuvtest::Shell("dpkg-query -W -f='${source:Upstream-Version}' lsp-plugins-vst");
    std::filesystem::create_directories(run.home + "/.config/lsp-plugins");
    std::ofstream(run.home + "/.config/lsp-plugins/lsp-plugins.cfg")
        << "lsp_plugins_version = \"" << lspVersion << "\"\n";

    run.PlaceLink(SearchPlace::kResources, editor.path);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();

    // Our parent fills the window, which is fitted to the editor; the editor's window is in it.
    SWindowGeometry window{};
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const std::vector<SWindowGeometry> parents = run.Children();
            if (parents.size() != 1 || nuvtest::ChildrenOf(parents[0].id).empty()) return false;
            window = run.Geometry();
            return parents[0].width == window.width && parents[0].height == window.height &&
                   (window.width != kInterfaceWidth || window.height != kInterfaceHeight);
        },
        kDrawSeconds))
        << run.Stderr();

    size_t colours = 0;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            colours = ColoursShown(window);
            return colours > 16;
        },
        kDrawSeconds))
        << editor.name << " shows " << colours << " colours";

    // A plain q over the editor is the editor's: had it reached the menu as Quit, the
    // application would have ended before the Alt+S that follows could set the title.
    const int x = window.x + window.width / 2, y = window.y + window.height / 2;
    TypeAt(x, y, "q");
    TypeAt(x, y, "alt+s");
    EXPECT_TRUE(WaitUntil([&] { return run.Title() == kPlainTitle; }, kDrawSeconds))
        << "Alt+S over the editor: " << run.Title();
    EXPECT_TRUE(run.Running());

    TypeAt(x, y, "alt+q");
    EXPECT_EQ(run.WaitForExit(60.0), 0) << run.Stderr();
    EXPECT_NE(run.Stderr().find("asdfasdf"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealEditorInTheApplication,
    testing::Values(
        SRealEditor{"LspCompressorStereo", "/usr/lib/vst/lsp-plugins/compressor-stereo.so"},
        SRealEditor{"IemStereoEncoder",
                    "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libStereoEncoder.so"},
        SRealEditor{"Amsynth", NUV_AMSYNTH_PATH},
        // DPF builds its editor at effOpen, which the library sends at load.
        SRealEditor{"DpfMVerb", "/usr/lib/vst/MVerb-vst.so"},
        SRealEditor{"DpfThreeBandEQ", "/usr/lib/vst/3BandEQ-vst.so"},
        SRealEditor{"DragonflyRoomReverb", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"},
        SRealEditor{"DragonflyPlateReverb", "/usr/lib/lxvst/DragonflyPlateReverb-vst.so"}),
    CaseName);

// The recorder's editor logs the keys that reach it: plain keys typed over it do, and the menu's
// Command keys do not, whichever of them the application takes.
TEST(RecordingEditorInTheApplication, KeysWithoutCommandReachTheEditorAndMenuKeysDoNot)
{
    AppRun run;
    run.PlaceRecorder(SearchPlace::kResources);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return run.Geometry().width == kRecorderEditorWidth; }));
    ASSERT_TRUE(WaitUntil([&] { return run.IdleCount() > 2; }));
    const SWindowGeometry window = run.Geometry();
    const int x = window.x + window.width / 2, y = window.y + window.height / 2;

    const auto logged = [&](const std::string& line)
    {
        const std::vector<std::string> log = run.Log();
        return static_cast<size_t>(std::count(log.begin(), log.end(), line));
    };
    TypeAt(x, y, "s");
    ASSERT_TRUE(WaitUntil([&] { return logged("key s") > 0; }))
        << "the plain key reaches the editor";
    TypeAt(x, y, "alt+s");
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return !LinesStartingWith(run.Log(),
                                      "command " + std::to_string(companion::kCommandSave) + " ")
                        .empty();
        }))
        << "Alt+S over the editor is the menu's Save";
    TypeAt(x, y, "x");
    ASSERT_TRUE(WaitUntil([&] { return logged("key x") > 0; }));

    // Alt+S went to the application alone (only its Alt went to the editor), and a plain s
    // sent no command.
    EXPECT_EQ(logged("key s"), 1u);
    EXPECT_EQ(
        LinesStartingWith(run.Log(), "command " + std::to_string(companion::kCommandSave) + " ")
            .size(),
        1u);

    TypeAt(x, y, "alt+q");
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
    EXPECT_EQ(logged("key q"), 0u);
}

// However the application ends, the editor is closed while its window is still there.
TEST(RecordingEditorInTheApplication, TheEditorIsClosedBeforeItsWindowGoes)
{
    const char* const ways[] = {"window close", "quit key", "SIGTERM"};
    for (const std::string way : ways)
    {
        AppRun run;
        run.PlaceRecorder(SearchPlace::kResources);
        ASSERT_TRUE(run.Start());
        ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
        ASSERT_TRUE(WaitUntil([&] { return run.Geometry().width == kRecorderEditorWidth; }));
        // GNUstep takes SIGTERM and menu keys once it has finished launching, which the idle
        // calls show: the window is fitted to the editor before that, and a key sent between
        // the two was lost (measured: 1 of 4 full runs on a loaded machine).
        ASSERT_TRUE(WaitUntil([&] { return run.IdleCount() > 2; })) << way;
        run.Key("alt+s");
        ASSERT_TRUE(WaitUntil(
            [&] { return run.Title() == std::string(kPlainTitle) + ": " + kRecorderCaption; }))
            << way << ": " << run.Title();
        if (way == "window close") run.SendWindowDelete();
        if (way == "quit key") run.Key("alt+q");
        if (way == "SIGTERM") run.Terminate();
        EXPECT_EQ(run.WaitForExit(), 0) << way << ": " << run.Stderr();
        const std::vector<std::string> log = run.Log();
        EXPECT_EQ(LinesStartingWith(log, "close").size(), 1u) << way;
        EXPECT_TRUE(LinesStartingWith(log, "editor window gone").empty()) << way;
        EXPECT_EQ(run.Stderr().find("BadWindow"), std::string::npos) << way << ": " << run.Stderr();
    }
}

// A companion without an editor (DPF's Kars has none) leaves the interface file's window,
// centred, in its own colour with one line that says so, not a black rectangle; the menu and
// the close work as with any other.
TEST(RealEditorWithoutAnEditor, KeepsTheInterfaceWindowCentredInItsOwnColour)
{
    const char* kars = "/usr/lib/vst/Kars-vst.so";
    if (!std::filesystem::exists(kars)) GTEST_SKIP() << kars << " is not installed";
    AppRun run;
    run.PlaceLink(SearchPlace::kResources, kars);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    // Centred once awake: x and y both move from the interface file's (200, 200 from below).
    SWindowGeometry g{};
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            g = run.Geometry();
            return std::abs(g.x - (screenWidth - g.width) / 2.0) <= 1.0 &&
                   std::abs(g.y - (screenHeight - g.height) / 2.0) <= 1.0;
        }))
        << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_EQ(g.width, kInterfaceWidth);
    EXPECT_EQ(g.height, kInterfaceHeight);
    EXPECT_TRUE(run.Children().empty());
    nuvtest::SPixelCount black{};
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            black = nuvtest::CountPixels(g, nuvtest::PixelOfRgb(0, 0, 0));
            return black.total > 0 && black.matching < black.total / 20;
        }))
        << black.matching << " of " << black.total << " black";
    const SWindowGeometry middle{0, g.x, g.y + g.height / 3, g.width, g.height / 3};
    EXPECT_GT(nuvtest::CountPixels(middle, 0).distinct, 1u) << "the line";
    run.Key("alt+s");
    EXPECT_TRUE(WaitUntil([&] { return run.Title() == kPlainTitle; })) << run.Title();
    run.SendWindowDelete();
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

// Something in a search place that does not load: the six attempts, then the place and the
// library's reason, so that a broken companion is told from a missing one.
TEST(BrokenCompanion, ItsLoadFailureIsPrintedAfterTheSearch)
{
    std::string taken;
    if (!AppRun::FixedPlacesEmpty(taken))
        GTEST_SKIP() << taken << " is installed here and cannot be hidden from the application";
    AppRun run;
    const std::string broken = run.CompanionPath(SearchPlace::kResources);
    std::ofstream(broken) << "not a plug-in\n";
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    const std::string head =
        "res path = " + broken + "\r\nbdl path = " + run.CompanionPath(SearchPlace::kBesideBundle) +
        "\r\n0) 0\r\n1) 0\r\n2) 0\r\n3) 0\r\n4) 0\r\n5) 0\r\n" + broken + " did not load: ";
    ASSERT_TRUE(WaitUntil([&] { return run.Stdout().find("did not load: ") != std::string::npos; }))
        << run.Stdout();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return run.Stdout().size() > head.size() + 2 &&
                   run.Stdout().substr(run.Stdout().size() - 2) == "\r\n";
        }));
    const std::string console = run.Stdout();
    EXPECT_EQ(console.substr(0, head.size()), head);
    EXPECT_EQ(console.find("\r\n", head.size()), console.size() - 2) << console;
    run.SendWindowDelete();
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

// While the user holds a menu open, the run loop runs in its event-tracking mode: the editor's
// idle calls go on there too, and an end signal ends the application there.
TEST(RecordingEditorInTheApplication, IdleCallsGoOnWhileAMenuIsOpen)
{
    AppRun run;
    run.PlaceRecorder(SearchPlace::kResources);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return run.IdleCount() > 2; }));
    run.Key("alt+s"); // answered once launching is over, when the main menu is on screen
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Title() == std::string(kPlainTitle) + ": " + kRecorderCaption; }));

    // The button held down on the main menu's first item (GNUstep shows the menu as a column
    // at the top left) keeps the menu tracking the pointer until it is released.
    const auto menusShown = []
    { return nuvtest::Shell("xwininfo -root -tree | grep -c '\"NuvKemControl\" \"GNUstep\"'"); };
    const std::string before = menusShown();
    nuvtest::Shell("xdotool mousemove 40 31 sleep 0.2 mousedown 1");
    EXPECT_TRUE(WaitUntil([&] { return menusShown() != before; })) << "the submenu opens";
    const long start = run.IdleCount();
    EXPECT_TRUE(WaitUntil([&] { return run.IdleCount() > start + 25; }))
        << "idle calls while the menu is open: " << run.IdleCount() - start;
    // An end signal is taken while the menu is still held open.
    run.Terminate();
    EXPECT_EQ(run.WaitForExit(), 0) << "SIGTERM with the menu open: " << run.Stderr();
    nuvtest::Shell("xdotool mousemove 600 600 mouseup 1");
}
