// The built editor application, started under X11 with a companion in its search places and
// watched from outside: its console lines, its window (title, size, position, the editor inside
// it), the idle calls, the menu commands, and every way it can be closed or quit.
#include "AppRun.h"
#include "CompanionProtocol.h"
#include "DemoLayout.h"
#include "GnustepMenu.h"
#include "RecordingCompanion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nuvtest::AppRun;
using nuvtest::LinesStartingWith;
using nuvtest::MainMenuWidth;
using nuvtest::SearchPlace;
using nuvtest::SWindowGeometry;
using nuvtest::WaitUntil;

namespace
{
const char kPlainTitle[] = "NUV2 Mic KEM Control";
// The window's title in the interface file, which it keeps until the first menu action.
const char kInterfaceTitle[] = "NUV2";
// The interface file's window: its content rectangle, which the editor view fills, so the
// window's decoration around the view is 0 x 0 (GNUstep without a window manager draws none).
constexpr int kInterfaceX = 200, kInterfaceY = 200, kInterfaceWidth = 480, kInterfaceHeight = 300;

std::string Command(long number, bool withBuffer = false)
{
    return "command " + std::to_string(number) + " guard=1 ptr=" + (withBuffer ? "1" : "0") +
           " opt=0";
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l == line ? 1 : 0;
    return n;
}

// The lines of `lines` that are companion commands or the editor's open and close.
std::vector<std::string> EditorTraffic(const std::vector<std::string>& lines)
{
    std::vector<std::string> traffic;
    for (const std::string& l : lines)
        if (l.rfind("command ", 0) == 0 || l == "close" || l.rfind("open ", 0) == 0)
            traffic.push_back(l);
    return traffic;
}

// The editor's own windows: those inside the window of ours that the application gives it.
std::vector<SWindowGeometry> EditorWindows(AppRun& run)
{
    const std::vector<SWindowGeometry> parents = run.Children();
    if (parents.size() != 1) return {};
    return nuvtest::ChildrenOf(parents[0].id);
}

class AppEndToEnd : public ::testing::Test
{
protected:
    // Starts the application with the recorder in `place` and waits for its editor.
    void StartWithRecorder(SearchPlace place = SearchPlace::kResources)
    {
        run.PlaceRecorder(place);
        ASSERT_TRUE(run.Start());
        ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
        ASSERT_TRUE(WaitUntil([&] { return !LinesStartingWith(run.Log(), "open ").empty(); }))
            << run.Stderr();
        // The window is fitted and centred once the editor is open.
        ASSERT_TRUE(WaitUntil([&] { return run.Geometry().width == kRecorderEditorWidth; }));
        ASSERT_TRUE(WaitUntil([&] { return run.IdleCount() > 2; }));
    }

    bool WaitForLogLine(const std::string& line, size_t count = 1)
    {
        return WaitUntil([&] { return Count(run.Log(), line) >= count; });
    }

    bool WaitForTitle(const std::string& title)
    {
        return WaitUntil([&] { return run.Title() == title; });
    }

    // A clean end: status 0, "asdfasdf" logged once, and the shutdown commands 6 and 7 then
    // the editor's close as the last of the editor traffic.
    void ExpectCleanEnd()
    {
        EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
        const std::vector<std::string> traffic = EditorTraffic(run.Log());
        ASSERT_GE(traffic.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(traffic.end() - 3, traffic.end()),
                  (std::vector<std::string>{Command(companion::kCommandDone),
                                            Command(companion::kCommandDoneEditor), "close"}));
        EXPECT_EQ(Count(traffic, "close"), 1u);
        EXPECT_EQ(Count(run.Log(), "idle after close"), 0u) << "no idle call after effEditClose";
        const std::string err = run.Stderr();
        const size_t at = err.find("asdfasdf");
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(err.find("asdfasdf", at + 1), std::string::npos);
    }

    AppRun run;
};

// The console's attempt lines, which must be the last lines printed.
void ExpectAttempts(const std::string& console, const std::string& resources,
                    const std::string& besideBundle, int found)
{
    std::string expected = "res path = " + resources + "\r\nbdl path = " + besideBundle + "\r\n";
    for (int i = 0; i < found; ++i)
        expected += std::to_string(i) + ") 0\r\n";
    ASSERT_EQ(console.substr(0, expected.size()), expected);
    const std::string last = console.substr(expected.size());
    EXPECT_TRUE(std::regex_match(last, std::regex(std::to_string(found) + "\\) [0-9a-f]+\r\n")))
        << last;
    EXPECT_NE(last, std::to_string(found) + ") 0\r\n");
}
} // namespace

TEST_F(AppEndToEnd, FindsTheCompanionInItsResourcesAndPrintsTheSearch)
{
    StartWithRecorder(SearchPlace::kResources);
    ExpectAttempts(run.Stdout(), run.CompanionPath(SearchPlace::kResources),
                   run.CompanionPath(SearchPlace::kBesideBundle), 0);
    EXPECT_EQ(LinesStartingWith(run.Log(), "effOpen").size(), 1u)
        << "the library opens the companion once, at load";
    run.Terminate();
    ExpectCleanEnd();
}

TEST_F(AppEndToEnd, SearchesThePlacesInOrder)
{
    const struct
    {
        SearchPlace place;
        int attempt;
    } cases[] = {
        {SearchPlace::kBesideBundle, 1}, {SearchPlace::kUpOne, 2}, {SearchPlace::kUpTwo, 3}};
    for (const auto& c : cases)
    {
        AppRun one;
        one.PlaceRecorder(c.place);
        // The first places also hold the recorder's caption, so each run must have its own.
        ASSERT_TRUE(one.Start());
        ASSERT_NE(one.WaitForWindow(), 0u) << one.Stderr();
        ASSERT_TRUE(WaitUntil([&] { return !LinesStartingWith(one.Log(), "open ").empty(); }));
        // GNUstep takes SIGTERM only once it has finished launching: then the timer runs.
        ASSERT_TRUE(WaitUntil([&] { return one.IdleCount() > 2; }));
        ExpectAttempts(one.Stdout(), one.CompanionPath(SearchPlace::kResources),
                       one.CompanionPath(SearchPlace::kBesideBundle), c.attempt);
        one.Terminate();
        EXPECT_EQ(one.WaitForExit(), 0) << c.attempt;
    }
}

TEST_F(AppEndToEnd, OpensTheEditorInItsWindowFittedAndCentred)
{
    StartWithRecorder();
    EXPECT_EQ(run.Title(), kInterfaceTitle) << "the interface file's title until a menu action";

    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    const SWindowGeometry g = run.Geometry();
    EXPECT_EQ(g.width, kRecorderEditorWidth);
    EXPECT_EQ(g.height, kRecorderEditorHeight);
    EXPECT_NEAR(g.x, (screenWidth - g.width) / 2.0, 1.0);
    EXPECT_NEAR(g.y, (screenHeight - g.height) / 2.0, 1.0);

    // The editor's parent is a window of ours that fills the application's window, and the
    // editor sits inside it.
    const std::vector<SWindowGeometry> parents = run.Children();
    ASSERT_EQ(parents.size(), 1u);
    char parent[32];
    snprintf(parent, sizeof(parent), "open 0x%lx", parents[0].id);
    EXPECT_EQ(LinesStartingWith(run.Log(), "open "), std::vector<std::string>{parent});
    EXPECT_EQ(parents[0].x, 0);
    EXPECT_EQ(parents[0].y, 0);
    EXPECT_EQ(parents[0].width, kRecorderEditorWidth);
    EXPECT_EQ(parents[0].height, kRecorderEditorHeight);
    const std::vector<std::string> child = LinesStartingWith(run.Log(), "child ");
    ASSERT_EQ(child.size(), 1u);
    const std::vector<SWindowGeometry> children = nuvtest::ChildrenOf(parents[0].id);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].id, strtoul(child[0].c_str() + 6, nullptr, 16));
    EXPECT_EQ(children[0].width, kRecorderEditorWidth);
    EXPECT_EQ(children[0].height, kRecorderEditorHeight);

    // About 50 idle calls a second: counted over a stretch, with broad bounds.
    const auto t0 = std::chrono::steady_clock::now();
    const long c0 = run.IdleCount();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long c1 = run.IdleCount();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = (c1 - c0) / seconds;
    EXPECT_GT(rate, 5.0);
    EXPECT_LT(rate, 60.0);
    run.Terminate();
    ExpectCleanEnd();
}

TEST_F(AppEndToEnd, MenuActionsSendTheirCommandsAndRefreshTheTitle)
{
    StartWithRecorder();
    const std::string captioned = std::string(kPlainTitle) + ": " + kRecorderCaption;
    const struct
    {
        const char* keys;
        long command;
    } keys[] = {
        {"alt+s", companion::kCommandSave},
        {"alt+o", companion::kCommandLoad},
        {"alt+n", companion::kCommandNew},
        {"alt+shift+n", companion::kCommandNewKeep},
    };
    std::vector<std::string> expected;
    for (const auto& k : keys)
    {
        run.Key(k.keys);
        expected.push_back(Command(k.command));
        expected.push_back(Command(companion::kCommandCaption, true));
        ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandCaption, true), expected.size() / 2))
            << k.keys;
        EXPECT_TRUE(WaitForTitle(captioned)) << run.Title();
    }

    // About is in GNUstep's Info menu, the first item of the main menu, which GNUstep shows
    // as a column at the top left; the Info submenu opens beside it.
    const int menuWidth = MainMenuWidth();
    ASSERT_GT(menuWidth, 0);
    // A loaded machine may draw the submenu later than the second click: a click that finds
    // no submenu reaches no menu item, so the pair is tried again, more slowly each time.
    const int infoX = menuWidth, infoY = 0;
    bool aboutSent = false;
    for (int attempt = 1; attempt <= 5 && !aboutSent; ++attempt)
    {
        run.Click(40, 31);
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
        run.Click(infoX + 60, infoY + 31);
        aboutSent =
            WaitUntil([&] { return Count(run.Log(), Command(companion::kCommandAbout)) > 0; }, 4.0);
    }
    expected.push_back(Command(companion::kCommandAbout));
    expected.push_back(Command(companion::kCommandCaption, true));
    EXPECT_TRUE(aboutSent);
    EXPECT_TRUE(WaitForLogLine(Command(companion::kCommandCaption, true), expected.size() / 2));

    // A companion that writes no caption gives the plain title.
    run.Order("caption");
    ASSERT_TRUE(WaitForLogLine("sent caption"));
    run.Key("alt+s");
    expected.push_back(Command(companion::kCommandSave));
    expected.push_back(Command(companion::kCommandCaption, true));
    EXPECT_TRUE(WaitForTitle(kPlainTitle)) << run.Title();

    std::vector<std::string> commands = LinesStartingWith(run.Log(), "command ");
    EXPECT_EQ(commands, expected);
    run.Key("alt+q");
    ExpectCleanEnd();
}

TEST_F(AppEndToEnd, UnsavedChangesRefuseCloseAndQuitUntilTheQuitIndex)
{
    StartWithRecorder();
    run.Order("dirty 1.0");
    ASSERT_TRUE(WaitForTitle(std::string("*") + kInterfaceTitle)) << "the edited mark";

    run.SendWindowDelete();
    ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandUnsaved), 1));
    run.Terminate();
    ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandUnsaved), 2));
    run.Key("alt+q");
    ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandUnsaved), 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(run.Running());
    EXPECT_TRUE(run.WindowExists());
    EXPECT_EQ(run.Stderr().find("asdfasdf"), std::string::npos);

    // The quit index clears the flag first: the terminate request it makes is not refused.
    run.Order("quit");
    ExpectCleanEnd();
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandUnsaved)), 3u);
}

TEST_F(AppEndToEnd, TheQuitIndexFromInsideTheUnsavedCommandEndsTheApplication)
{
    StartWithRecorder();
    run.Order("dirty 1");
    ASSERT_TRUE(WaitForTitle(std::string("*") + kInterfaceTitle));
    run.Order("quit-on-unsaved");
    ASSERT_TRUE(WaitForLogLine("sent quit-on-unsaved"));
    run.Key("alt+q");
    ExpectCleanEnd();
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandUnsaved)), 1u);
    EXPECT_EQ(Count(run.Log(), "sent quit from the unsaved command"), 1u);
}

TEST_F(AppEndToEnd, ACleanReportLetsTheWindowClose)
{
    StartWithRecorder();
    run.Order("dirty 1.0");
    ASSERT_TRUE(WaitForTitle(std::string("*") + kInterfaceTitle));
    run.SendWindowDelete();
    ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandUnsaved)));
    run.Order("dirty 0.5"); // 0.5 itself is clean
    ASSERT_TRUE(WaitForTitle(kInterfaceTitle));
    run.SendWindowDelete();
    ExpectCleanEnd();
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandUnsaved)), 1u);
}

TEST_F(AppEndToEnd, TheHostsOwnQuitRequestPassesTheCloseCheck)
{
    StartWithRecorder();
    run.Order("dirty 1");
    ASSERT_TRUE(WaitForTitle(std::string("*") + kInterfaceTitle));
    run.Order("vendor-quit");
    ASSERT_TRUE(WaitForLogLine("sent vendor-quit"));
    ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandUnsaved)))
        << "refused from inside the companion's own callback";
    EXPECT_TRUE(run.Running());

    run.Order("dirty 0");
    ASSERT_TRUE(WaitForTitle(kInterfaceTitle));
    run.Order("vendor-quit");
    ExpectCleanEnd();
}

TEST_F(AppEndToEnd, WithoutACompanionTheWindowStaysAsTheInterfaceFileMadeIt)
{
    // Nothing in any search place (the two fixed system places must not hold one either).
    std::string taken;
    if (!AppRun::FixedPlacesEmpty(taken))
        GTEST_SKIP() << taken << " is installed here and cannot be hidden from the application";
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return run.Stdout().find("5) ") != std::string::npos; }));
    EXPECT_EQ(run.Stdout(), "res path = " + run.CompanionPath(SearchPlace::kResources) +
                                "\r\nbdl path = " + run.CompanionPath(SearchPlace::kBesideBundle) +
                                "\r\n0) 0\r\n1) 0\r\n2) 0\r\n3) 0\r\n4) 0\r\n5) 0\r\n");

    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    const SWindowGeometry g = run.Geometry();
    EXPECT_EQ(g.width, kInterfaceWidth);
    EXPECT_EQ(g.height, kInterfaceHeight);
    EXPECT_EQ(g.x, kInterfaceX);
    EXPECT_EQ(g.y, screenHeight - kInterfaceY - kInterfaceHeight);
    EXPECT_TRUE(run.Children().empty());
    // The interface file's window in its own colour, with no black rectangle in it.
    EXPECT_TRUE(WaitUntil(
        [&] { return nuvtest::CountPixels(g, nuvtest::PixelOfRgb(0, 0, 0)).matching == 0; }));

    run.Key("alt+s"); // a menu action without a companion changes nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run.Title(), kInterfaceTitle);

    run.SendWindowDelete();
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
    EXPECT_NE(run.Stderr().find("asdfasdf"), std::string::npos);
}

TEST_F(AppEndToEnd, AmsynthStandsInAsTheCompanion)
{
    const char* amsynth = NUV_AMSYNTH_PATH;
    if (!std::filesystem::exists(amsynth)) GTEST_SKIP() << amsynth << " is not installed";
    run.PlaceLink(SearchPlace::kResources, amsynth);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    // Its editor opens: a child window appears and the window is fitted to it.
    ASSERT_TRUE(WaitUntil([&] { return !EditorWindows(run).empty(); })) << run.Stderr();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const SWindowGeometry g = run.Geometry();
            return g.width != kInterfaceWidth || g.height != kInterfaceHeight;
        }));
    const std::string console = run.Stdout();
    const std::string head = "res path = " + run.CompanionPath(SearchPlace::kResources) +
                             "\r\nbdl path = " + run.CompanionPath(SearchPlace::kBesideBundle) +
                             "\r\n";
    ASSERT_EQ(console.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_search(console.substr(head.size()), std::regex("^0\\) [0-9a-f]+\r\n")));
    EXPECT_EQ(console.find("0) 0\r\n"), std::string::npos);

    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    const SWindowGeometry g = run.Geometry();
    const SWindowGeometry editor = EditorWindows(run).front();
    EXPECT_EQ(g.width, editor.width);
    EXPECT_EQ(g.height, editor.height);
    EXPECT_NEAR(g.x, (screenWidth - g.width) / 2.0, 1.0);
    EXPECT_NEAR(g.y, (screenHeight - g.height) / 2.0, 1.0);

    // amsynth writes no caption: a menu action gives the plain title. Seeing it also tells that
    // the application has finished launching, before which GNUstep does not take SIGTERM.
    run.Key("alt+s");
    EXPECT_TRUE(WaitForTitle(kPlainTitle)) << run.Title();
    run.Terminate();
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
    EXPECT_NE(run.Stderr().find("asdfasdf"), std::string::npos);
}

TEST_F(AppEndToEnd, TheDemoCompanionFromTheBuildAsksBeforeQuitting)
{
    if (!NUV_DEMO_IN_WRAPPER) GTEST_SKIP() << "the examples are not built";
    AppRun demo(true);
    ASSERT_TRUE(demo.Start());
    ASSERT_NE(demo.WaitForWindow(), 0u) << demo.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return !EditorWindows(demo).empty(); })) << demo.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return demo.Geometry().width == CDemoLayout::kWidth; }));
    ExpectAttempts(demo.Stdout(), demo.CompanionPath(SearchPlace::kResources),
                   demo.CompanionPath(SearchPlace::kBesideBundle), 0);
    const SWindowGeometry g = demo.Geometry();
    EXPECT_EQ(g.height, CDemoLayout::kHeight);

    // A click on the first setting changes it: unsaved changes, shown as the edited mark.
    const SDemoBox row = CDemoLayout::SettingRow(0);
    demo.Click(g.x + row.x + row.width / 2, g.y + row.y + row.height / 2);
    ASSERT_TRUE(WaitUntil([&] { return demo.Title() == std::string("*") + kInterfaceTitle; }))
        << demo.Title();

    // Closing asks the companion, which shows its prompt; Save there ends the application.
    demo.SendWindowDelete();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(demo.Running());
    const SDemoBox save = CDemoLayout::PromptButton(EPromptAnswer::kSave);
    demo.Click(g.x + save.x + save.width / 2, g.y + save.y + save.height / 2);
    EXPECT_EQ(demo.WaitForExit(), 0) << demo.Stderr();
    EXPECT_NE(demo.Stderr().find("asdfasdf"), std::string::npos);

    CDemoSettings saved;
    ASSERT_TRUE(saved.LoadFrom(demo.home + "/.nuv_voz2_demo.conf"));
    EXPECT_EQ(saved.Value(0), 1) << "the changed setting was saved";
}

// Only the companion reports what it holds: once the window's close was agreed and the editor
// shut down, a dirty report in the shutdown commands keeps nothing open, and a later SIGTERM
// finds the process ended (today it would be refused for ever, with idle calls to the closed
// editor).
TEST_F(AppEndToEnd, DirtyAfterCloseThenSigtermEndsTheProcess)
{
    StartWithRecorder();
    run.Order("dirty-at-shutdown");
    ASSERT_TRUE(WaitForLogLine("sent dirty-at-shutdown"));
    run.SendWindowDelete();
    ASSERT_TRUE(WaitForLogLine("close"));
    EXPECT_TRUE(WaitForLogLine("sent dirty from the shutdown command"));
    run.Terminate(); // ends a process that was left running, as the user would
    ExpectCleanEnd();
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandUnsaved)), 0u)
        << "the close check is not asked again after the window's close";
}

// No X errors at start: the recording companion, the demo companion from the build, and the
// window without a companion, each started on a server the fixture has warmed up.
TEST_F(AppEndToEnd, StartsWithoutXErrors)
{
    const struct
    {
        const char* name;
        bool recorder, demo;
    } cases[] = {{"recording companion", true, false},
                 {"demo companion", false, true},
                 {"no companion", false, false}};
    for (const auto& c : cases)
    {
        if (c.demo && !NUV_DEMO_IN_WRAPPER) continue;
        std::string taken;
        if (!c.recorder && !c.demo && !AppRun::FixedPlacesEmpty(taken)) continue;
        AppRun one(c.demo);
        if (c.recorder) one.PlaceRecorder(SearchPlace::kResources);
        ASSERT_TRUE(one.Start()) << c.name;
        ASSERT_NE(one.WaitForWindow(), 0u) << c.name << ": " << one.Stderr();
        // The launch has finished once the main menu is on the screen.
        ASSERT_TRUE(WaitUntil([] { return MainMenuWidth() > 0; })) << c.name;
        one.Terminate();
        EXPECT_EQ(one.WaitForExit(), 0) << c.name;
        EXPECT_EQ(one.Stderr().find("X-Windows error"), std::string::npos)
            << c.name << ": " << one.Stderr();
    }
}

// Without a companion the window is the interface file's; a companion whose editor does not
// open leaves it in its own colour, not black, with one line that says so.
TEST_F(AppEndToEnd, ACompanionWithoutAnEditorLeavesTheWindowInItsOwnColour)
{
    std::ofstream(run.recorder + "/no-editor") << "\n";
    run.PlaceRecorder(SearchPlace::kResources);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    ASSERT_TRUE(WaitForLogLine("open refused"));
    ASSERT_TRUE(WaitUntil([&] { return run.IdleCount() > 2; }));
    SWindowGeometry g{};
    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            g = run.Geometry();
            return std::abs(g.x - (screenWidth - g.width) / 2) <= 1;
        }));
    EXPECT_EQ(g.width, kInterfaceWidth);
    EXPECT_EQ(g.height, kInterfaceHeight);
    EXPECT_TRUE(run.Children().empty()) << "no parent of ours is left over the view";
    // Nearly all of it one colour, the window's, which is not black; the line's text is the
    // rest, in a band across the middle.
    nuvtest::SPixelCount black{};
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            black = nuvtest::CountPixels(g, nuvtest::PixelOfRgb(0, 0, 0));
            return black.total > 0 && black.matching < black.total / 20;
        }))
        << black.matching << " of " << black.total << " black";
    const SWindowGeometry top{0, g.x, g.y, g.width, g.height / 3};
    const SWindowGeometry middle{0, g.x, g.y + g.height / 3, g.width, g.height / 3};
    EXPECT_EQ(nuvtest::CountPixels(top, 0).distinct, 1u) << "the window's own colour";
    EXPECT_GT(nuvtest::CountPixels(middle, 0).distinct, 1u) << "the line";
    run.Terminate();
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

// An editor that covers less than the size it reports: the rest of the window is the window's
// grey, not black.
TEST_F(AppEndToEnd, WhatTheEditorDoesNotCoverShowsTheWindowsColour)
{
    std::ofstream(run.recorder + "/smaller-editor") << "\n";
    StartWithRecorder();
    const SWindowGeometry g = run.Geometry();
    // The right half: beside the editor's window, which fills the top left quarter.
    const SWindowGeometry beside{0, g.x + g.width / 2 + 2, g.y, g.width / 2 - 4, g.height};
    const unsigned long grey = nuvtest::PixelOfRgb(80, 80, 80);
    nuvtest::SPixelCount shown{};
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            shown = nuvtest::CountPixels(beside, grey);
            return shown.total > 0 && shown.matching == shown.total;
        }))
        << shown.matching << " of " << shown.total << " in the window's grey";
    EXPECT_EQ(nuvtest::CountPixels(beside, nuvtest::PixelOfRgb(0, 0, 0)).matching, 0u);
    run.Terminate();
    ExpectCleanEnd();
}

// The editor asks for a new size: the window follows it and stays centred, our parent and the
// view with it. The application takes no other callback: canDo answers stay 0.
TEST_F(AppEndToEnd, TheWindowFollowsTheEditorsSizeRequestAndStaysCentred)
{
    StartWithRecorder();
    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    const struct
    {
        int width, height;
        bool resized;
    } requests[] = {{520, 330, true}, {300, 200, true}, {0, 200, false}, {640, 480, true}};
    int width = kRecorderEditorWidth, height = kRecorderEditorHeight;
    for (const auto& r : requests)
    {
        const std::string answers = "size answer " + std::string(r.resized ? "1" : "0");
        const size_t before = Count(run.Log(), answers);
        run.Order("size " + std::to_string(r.width) + " " + std::to_string(r.height));
        ASSERT_TRUE(WaitForLogLine(answers, before + 1)) << r.width << "x" << r.height;
        if (r.resized)
        {
            width = r.width;
            height = r.height;
        }
        SWindowGeometry g{};
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                g = run.Geometry();
                return g.width == width && g.height == height;
            }))
            << g.width << "x" << g.height << " for " << r.width << "x" << r.height;
        EXPECT_NEAR(g.x, (screenWidth - g.width) / 2.0, 1.0);
        EXPECT_NEAR(g.y, (screenHeight - g.height) / 2.0, 1.0);
        const std::vector<SWindowGeometry> parents = run.Children();
        ASSERT_EQ(parents.size(), 1u);
        EXPECT_EQ(parents[0].width, width);
        EXPECT_EQ(parents[0].height, height);
    }
    for (const char* capability : {"sizeWindow", "sendVstEvents", "receiveVstMidiEvent"})
    {
        const size_t before = Count(run.Log(), "cando answer 0");
        run.Order(std::string("cando ") + capability);
        EXPECT_TRUE(WaitForLogLine("cando answer 0", before + 1)) << capability;
    }
    run.Terminate();
    ExpectCleanEnd();
}

// GNUstep's main menu has a Quit item of its own: the interface file's second one in the
// application's submenu (shown as Info) is gone, with the separator before it. The main menu
// is its title and three items (Info, File, Quit), the Info submenu its title and About.
TEST_F(AppEndToEnd, TheMenuShowsOneQuitItem)
{
    StartWithRecorder();
    run.Key("alt+s"); // answered once launching has finished and the menu is complete
    ASSERT_TRUE(WaitForLogLine(Command(companion::kCommandCaption, true)));
    SWindowGeometry main{}, info{};
    const bool shown = nuvtest::OpenInfoMenu(run, main, info);
    ASSERT_TRUE(shown) << "the Info submenu opens";
    EXPECT_NEAR(info.height * 2.0, main.height, 3.0)
        << "Info " << info.height << " high, the main menu " << main.height;
    run.Click(600, 600); // closes the submenu
    run.Key("alt+q");
    ExpectCleanEnd();
}

// With Caps Lock on, the menu's Command keys still reach their items, over the editor and
// without a companion, and Command-S with Caps Lock is Save, not Shift-S.
TEST_F(AppEndToEnd, MenuKeysWorkWithCapsLockOn)
{
    // Caps Lock is the server's: whatever happens here, it is left off.
    struct SCapsLockOff
    {
        ~SCapsLockOff()
        {
            if (nuvtest::CapsLockOn()) nuvtest::Shell("xdotool key Caps_Lock");
            // A key whose release xdotool could not send (its window went with the press)
            // would go on repeating into every later test's window.
            nuvtest::Shell("xdotool keyup alt+q keyup alt+s");
        }
    } capsLockOff;
    StartWithRecorder();
    const SWindowGeometry g = run.Geometry();
    const int x = g.x + g.width / 2, y = g.y + g.height / 2;
    nuvtest::Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                   " key Caps_Lock");
    ASSERT_TRUE(WaitUntil(nuvtest::CapsLockOn));
    nuvtest::Shell("xdotool key alt+s");
    EXPECT_TRUE(WaitForLogLine(Command(companion::kCommandSave)))
        << "Alt+S with Caps Lock over the editor";
    nuvtest::Shell("xdotool key alt+q");
    ExpectCleanEnd();
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandNewKeep)), 0u);

    // Without a companion: Alt+Q with Caps Lock on still quits.
    std::string taken;
    if (!AppRun::FixedPlacesEmpty(taken)) return;
    AppRun empty;
    ASSERT_TRUE(empty.Start());
    ASSERT_NE(empty.WaitForWindow(), 0u) << empty.Stderr();
    ASSERT_TRUE(WaitUntil([] { return MainMenuWidth() > 0; }));
    empty.Focus();
    nuvtest::Shell("xdotool key alt+q");
    EXPECT_EQ(empty.WaitForExit(), 0) << "Alt+Q with Caps Lock, no companion: " << empty.Stderr();
}

namespace
{
// An X server of the test's own, fresh, as a user's session is at the application's first
// start; DISPLAY names it while the object lives.
class FreshServer
{
public:
    FreshServer()
    {
        // Another server may take the display Xvfb chose in the meantime: tried again.
        for (int attempt = 0; attempt < 3 && m_display.empty(); ++attempt)
            StartServer();
        if (m_display.empty()) return;
        const char* previous = getenv("DISPLAY");
        m_previous = previous ? previous : "";
        setenv("DISPLAY", m_display.c_str(), 1);
    }
    ~FreshServer()
    {
        if (!m_display.empty()) setenv("DISPLAY", m_previous.c_str(), 1);
        StopServer();
    }
    bool Running() const { return !m_display.empty(); }

private:
    // Xvfb picks a free display itself and writes its number, then a line feed, once it
    // listens there.
    void StartServer()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24",
                   "-noreset", "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (m_pid > 0)
        {
            const ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        const bool digits =
            !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        if (c == '\n' && digits)
            m_display = ":" + number;
        else
            StopServer();
    }
    void StopServer()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    std::string m_display, m_previous;
};

size_t XErrorsAtFirstStart(bool recorder, bool demo)
{
    FreshServer server;
    EXPECT_TRUE(server.Running());
    if (!server.Running()) return 0;
    AppRun run(demo);
    if (recorder) run.PlaceRecorder(SearchPlace::kResources);
    EXPECT_TRUE(run.Start());
    EXPECT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    EXPECT_TRUE(WaitUntil([] { return MainMenuWidth() > 0; })) << "launched";
    run.Terminate();
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
    const std::string err = run.Stderr();
    size_t n = 0;
    for (size_t at = err.find("X-Windows error"); at != std::string::npos;
         at = err.find("X-Windows error", at + 1))
        ++n;
    return n;
}
} // namespace

// GNUstep's own first probe of a fresh server logs an X error for the window it shows at
// launch, with or without a companion; opening the companion's editor and taking the menu keys
// adds none.
TEST(AppFirstStart, TheEditorAddsNoXErrorsToGNUstepsOwnOnAFreshServer)
{
    std::string taken;
    if (!AppRun::FixedPlacesEmpty(taken)) GTEST_SKIP() << taken << " is installed here";
    const size_t empty = XErrorsAtFirstStart(false, false);
    EXPECT_LE(empty, 1u) << "the window alone";
    EXPECT_EQ(XErrorsAtFirstStart(true, false), empty) << "with the recording companion";
    if (NUV_DEMO_IN_WRAPPER)
    {
        EXPECT_EQ(XErrorsAtFirstStart(false, true), empty) << "with the demo companion";
    }
}
