// Plain letters typed into the application's window where no editor of the window system takes
// them: they reach GNUstep's window, which asks its views about a key that nothing took a second
// time with Command added. None of them may become a menu command there; the menu's keys need
// their modifier (Alt, GNUstep's Command), with Caps Lock on or off.
#include "AppRun.h"
#include "CompanionProtocol.h"
#include "GnustepMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using nuvtest::AppRun;
using nuvtest::LinesStartingWith;
using nuvtest::SearchPlace;
using nuvtest::SWindowGeometry;
using nuvtest::WaitUntil;

namespace
{
// The interface file's title, which the window keeps until the first menu action.
const char kInterfaceTitle[] = "NUV2";
// The keys of the menu's items (Save, Load, New, New Keeping Settings, Quit) without their
// modifier.
const char kPlainMenuLetters[] = "s o n shift+n q";

enum class EWindowContent
{
    kNoCompanion,      // nothing in any search place
    kRecorderNoEditor, // the recording companion, refusing to open an editor
    kDebianNoEditor,   // a real plug-in that has no editor (DPF's Kars)
    kDemoCompanion,    // the demo companion from the build: its editor takes no keys
};

struct SCase
{
    const char* name;
    EWindowContent content;
};

// Keys typed as a user types them, to the window under the pointer, after the window was made
// the key window as a window manager does on a click.
void TypeIntoWindow(AppRun& run, const std::string& keys)
{
    run.Focus();
    const SWindowGeometry g = run.Geometry();
    nuvtest::Shell("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
                   std::to_string(g.y + g.height / 2) + " key " + keys);
}

std::vector<std::string> Commands(AppRun& run)
{
    return LinesStartingWith(run.Log(), "command ");
}

std::string CommandPrefix(long number)
{
    return "command " + std::to_string(number) + " ";
}

// Whether the case can run here; `why` says what is missing when not.
bool Available(const SCase& c, std::string& why)
{
    std::string taken;
    switch (c.content)
    {
    case EWindowContent::kNoCompanion:
        if (AppRun::FixedPlacesEmpty(taken)) return true;
        why = taken + " is installed here and cannot be hidden from the application";
        return false;
    case EWindowContent::kDebianNoEditor:
        if (std::filesystem::exists("/usr/lib/vst/Kars-vst.so")) return true;
        why = "/usr/lib/vst/Kars-vst.so is not installed";
        return false;
    case EWindowContent::kDemoCompanion:
        if (NUV_DEMO_IN_WRAPPER) return true;
        why = "the examples are not built";
        return false;
    case EWindowContent::kRecorderNoEditor:
        return true;
    }
    return false;
}

// Caps Lock is the server's: whatever happens in a test, it is left off, and no key is left
// held down (a key whose release could not be sent would repeat into later tests' windows).
struct SKeyboardRestored
{
    ~SKeyboardRestored()
    {
        if (nuvtest::CapsLockOn()) nuvtest::Shell("xdotool key Caps_Lock");
        nuvtest::Shell("xdotool keyup alt+q keyup alt+s keyup shift+n");
    }
};

// One run over one window: plain letters, then a click that opens the Info menu, which the
// application handles after the letters. When the menu is shown, the letters' effects would
// have happened: the application still runs, and no menu action has set the window's title or
// sent a command to the companion. Then Alt+S is Save and Alt+Q quits.
void PlainLettersAreNoMenuKeys(const SCase& c, bool capsLock)
{
    const std::string label = std::string(c.name) + (capsLock ? ", Caps Lock on" : "");
    SKeyboardRestored restored;
    AppRun run(c.content == EWindowContent::kDemoCompanion);
    if (c.content == EWindowContent::kRecorderNoEditor)
    {
        std::ofstream(run.recorder + "/no-editor") << "\n";
        run.PlaceRecorder(SearchPlace::kResources);
    }
    if (c.content == EWindowContent::kDebianNoEditor)
        run.PlaceLink(SearchPlace::kResources, "/usr/lib/vst/Kars-vst.so");
    ASSERT_TRUE(run.Start()) << label;
    ASSERT_NE(run.WaitForWindow(), 0u) << label << ": " << run.Stderr();
    // The launch has finished (the menu and its keys are complete) once the main menu shows.
    ASSERT_TRUE(WaitUntil([] { return nuvtest::MainMenuWidth() > 0; })) << label;
    if (c.content == EWindowContent::kRecorderNoEditor)
    {
        ASSERT_FALSE(LinesStartingWith(run.Log(), "open refused").empty()) << label;
    }
    if (capsLock)
    {
        nuvtest::Shell("xdotool key Caps_Lock");
        ASSERT_TRUE(WaitUntil(nuvtest::CapsLockOn)) << label;
    }

    // The letters of the menu's actions, then Quit's.
    TypeIntoWindow(run, kPlainMenuLetters);
    SWindowGeometry mainMenu{}, infoMenu{};
    EXPECT_TRUE(nuvtest::OpenInfoMenu(run, mainMenu, infoMenu))
        << label << ": the click after the letters was not handled";
    EXPECT_TRUE(run.Running()) << label << ": a plain q quit the application";
    ASSERT_TRUE(run.Running()) << run.Stderr();
    const bool companion = c.content != EWindowContent::kNoCompanion;
    // Without a companion a menu action changes nothing that can be seen: only Quit shows.
    if (companion)
    {
        EXPECT_EQ(run.Title(), kInterfaceTitle) << label << ": a plain letter was a menu action";
    }
    if (c.content == EWindowContent::kRecorderNoEditor)
    {
        EXPECT_TRUE(Commands(run).empty())
            << label << ": a plain letter sent " << Commands(run).front();
    }
    // GNUstep's menu tracks the pointer after the click, holding the keys back until a click
    // elsewhere: on the screen's corner, away from every window.
    int screenWidth = 0, screenHeight = 0;
    nuvtest::ScreenSize(screenWidth, screenHeight);
    run.Click(screenWidth - 20, screenHeight - 20);

    if (companion)
    {
        TypeIntoWindow(run, "alt+s");
        EXPECT_TRUE(WaitUntil([&] { return run.Title() != kInterfaceTitle; }))
            << label << ": Alt+S is Save";
    }
    if (c.content == EWindowContent::kRecorderNoEditor)
    {
        const std::vector<std::string> commands = Commands(run);
        ASSERT_FALSE(commands.empty()) << label;
        EXPECT_EQ(commands.front().rfind(CommandPrefix(companion::kCommandSave), 0), 0u)
            << label << ": " << commands.front();
    }
    TypeIntoWindow(run, "alt+q");
    EXPECT_EQ(run.WaitForExit(), 0) << label << ": Alt+Q quits. " << run.Stderr();
    EXPECT_NE(run.Stderr().find("asdfasdf"), std::string::npos) << label;
}

void PrintTo(const SCase& c, std::ostream* out)
{
    *out << c.name;
}
} // namespace

class PlainKeysInTheApplication : public testing::TestWithParam<std::tuple<SCase, bool>>
{
};

TEST_P(PlainKeysInTheApplication, PlainLettersOverAWindowWithoutAnEditorAreNoMenuKeys)
{
    const SCase c = std::get<0>(GetParam());
    std::string why;
    if (!Available(c, why)) GTEST_SKIP() << why;
    PlainLettersAreNoMenuKeys(c, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PlainKeysInTheApplication,
    testing::Combine(testing::Values(SCase{"NoCompanion", EWindowContent::kNoCompanion},
                                     SCase{"RecorderWithoutEditor",
                                           EWindowContent::kRecorderNoEditor},
                                     SCase{"KarsWithoutEditor", EWindowContent::kDebianNoEditor},
                                     SCase{"DemoCompanion", EWindowContent::kDemoCompanion}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<SCase, bool>>& info)
    {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "CapsLock" : "");
    });
