// The companion commands as the probe plug-in receives them: guard, opt and buffer, the close
// check, the shutdown order and the caption that becomes the window title.
#include "CompanionCommands.h"
#include "CompanionProtocol.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "WindowTitle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using nuvtest::ProbeHandle;

namespace
{
// Loads the probe plug-in into a real host for each test, runs the companion functions against it
// and reads back what the probe recorded. Commands filters that record down to the vendor-specific
// dispatcher calls, CommandNumbers reduces those to their index values, and ExpectGuarded checks
// the other arguments. The expected lists therefore describe what reached the plug-in, not just
// what the functions returned.
class CompanionCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A string object of its own gives a mutable character pointer to the path.
        std::string path = NUV_PROBE_PATH;
        plugin = host.LoadPlugin(&path[0]);
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a
        // plug-in that did not load.
        ASSERT_NE(plugin, nullptr);
        // Loading already sends the plug-in calls of its own. Dropping them here lets a test
        // compare the whole opcode list.
        probe.ClearCalls();
    }

    // Other dispatcher calls, such as the effEditClose of a shutdown, are filtered out here; tests
    // that care about them read probe.Opcodes() instead.
    std::vector<const ProbeCall*> Commands() const
    {
        return probe.CallsOf(kProbeDispatcher, effVendorSpecific);
    }

    // The command number travels in the index argument, so this list shows which commands arrived,
    // how often and in what order.
    std::vector<long> CommandNumbers() const
    {
        std::vector<long> numbers;
        for (const ProbeCall* call : Commands())
            numbers.push_back(call->index);
        return numbers;
    }

    // Declared before the host and so destroyed after it: the handle still exists while the host
    // is torn down with the plug-in loaded.
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
};

// The guard travels in the value argument, and opt is zero even for the caption. Each message
// carries the command number, because the helper runs in a loop and a failure would not tell which
// call it was about.
void ExpectGuarded(const ProbeCall& call, bool withBuffer)
{
    EXPECT_EQ(call.value, companion::kCommandGuard) << call.index;
    EXPECT_EQ(call.opt, 0.0f) << call.index;
    EXPECT_EQ(call.hasPtr != 0, withBuffer) << call.index;
}
} // namespace

TEST_F(CompanionCommands, EveryCommandCarriesTheGuardAndOnlyTheCaptionABuffer)
{
    for (long command : {companion::kCommandSave, companion::kCommandLoad, companion::kCommandNew,
                         companion::kCommandNewKeep, companion::kCommandAbout})
        EXPECT_TRUE(SendCompanionCommand(plugin, command));
    char title[kTitleSize];
    EXPECT_TRUE(CreateCaptionTitle(plugin, title, sizeof(title)));
    CResponder responder;
    // With clean settings the close check would agree and send nothing, and 8 would be missing
    // from the list below.
    responder.m_bDirty = true;
    EXPECT_FALSE(CompanionCloseCheck(plugin, responder));
    CompanionShutdown(plugin);

    // The five direct commands give 0 to 4, the caption 5, the refused close check 8, and the
    // shutdown 6 and then 7.
    EXPECT_EQ(CommandNumbers(), (std::vector<long>{0, 1, 2, 3, 4, 5, 8, 6, 7}));
    for (const ProbeCall* call : Commands())
        ExpectGuarded(*call, call->index == companion::kCommandCaption);
}

// An index counts as a command only from 0 to 8 and only with the exact guard: 9 and -1 fail on
// the range, guard + 1 and 0 fail on the guard.
TEST_F(CompanionCommands, TheGuardIsANonNegative32BitValue)
{
    EXPECT_GE(companion::kCommandGuard, 0);
    EXPECT_LE(companion::kCommandGuard, 0x7FFFFFFFL);
    EXPECT_TRUE(companion::IsCommand(0, companion::kCommandGuard));
    EXPECT_TRUE(companion::IsCommand(8, companion::kCommandGuard));
    EXPECT_FALSE(companion::IsCommand(9, companion::kCommandGuard));
    EXPECT_FALSE(companion::IsCommand(-1, companion::kCommandGuard));
    EXPECT_FALSE(companion::IsCommand(5, companion::kCommandGuard + 1));
    EXPECT_FALSE(companion::IsCommand(5, 0));
}

TEST_F(CompanionCommands, WithoutAPluginNothingIsSent)
{
    EXPECT_FALSE(SendCompanionCommand(nullptr, companion::kCommandSave));
    // Filled beforehand, so that a buffer left alone can be told from one that was emptied.
    char title[kTitleSize] = "kept";
    EXPECT_FALSE(CreateCaptionTitle(nullptr, title, sizeof(title)));
    EXPECT_STREQ(title, "kept");
    CompanionShutdown(nullptr);
    CResponder responder;
    responder.m_bDirty = true;
    EXPECT_FALSE(CompanionCloseCheck(nullptr, responder)) << "unsaved settings still refuse";
    EXPECT_TRUE(responder.m_bAlive);
    EXPECT_TRUE(probe.Opcodes().empty());
}

// A refusal changes neither flag, so each further request finds the same state: three checks give
// three refusals and three times command 8.
TEST_F(CompanionCommands, CloseCheckWhileDirtyRefusesEveryTimeAndSendsTheUnsavedCommand)
{
    CResponder responder;
    responder.m_bDirty = true;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(CompanionCloseCheck(plugin, responder));
    EXPECT_TRUE(responder.m_bAlive);
    EXPECT_TRUE(responder.m_bDirty);
    EXPECT_EQ(CommandNumbers(), (std::vector<long>{8, 8, 8}));
}

TEST_F(CompanionCommands, CloseCheckWhileCleanAgreesAndLetsTheWindowGo)
{
    CResponder responder;
    EXPECT_TRUE(CompanionCloseCheck(plugin, responder));
    EXPECT_FALSE(responder.m_bAlive);
    EXPECT_TRUE(CompanionCloseCheck(plugin, responder)) << "asked again for the terminate request";
    EXPECT_TRUE(Commands().empty());
}

TEST_F(CompanionCommands, TerminateAfterTheWindowClosedGoesThroughWhateverIsReportedSince)
{
    // Dirty or clean when the terminate request comes, with the window closed or still open:
    // whether it goes through, and the unsaved-settings commands sent.
    const struct
    {
        bool dirty;
        bool windowClosed;
        bool terminates;
        // Counts vendor-specific commands of any number, so 0 means that no companion command was
        // sent at all.
        size_t unsavedCommands;
    } cases[] = {
        {true, true, true, 0},   // a dirty report after the close was agreed
        {false, true, true, 0},  // the ordinary close: the check is not asked twice
        {true, false, false, 1}, // no window closed: the close check decides
        {false, false, true, 0},
    };
    for (const auto& c : cases)
    {
        // One plug-in serves all rows; without this the command of the third row would be counted
        // again in the fourth.
        probe.ClearCalls();
        CResponder responder;
        responder.m_bDirty = c.dirty;
        EXPECT_EQ(CompanionTerminateCheck(plugin, responder, c.windowClosed), c.terminates)
            << c.dirty << c.windowClosed;
        EXPECT_EQ(Commands().size(), c.unsavedCommands) << c.dirty << c.windowClosed;
    }
}

TEST_F(CompanionCommands, ShutdownSendsSixThenSevenThenClosesTheEditor)
{
    CompanionShutdown(plugin);
    // The unfiltered opcodes are compared, since closing the editor is an opcode of its own and
    // has to come after both commands.
    ASSERT_EQ(probe.Opcodes(),
              (std::vector<int>{effVendorSpecific, effVendorSpecific, effEditClose}));
    EXPECT_EQ(CommandNumbers(), (std::vector<long>{6, 7}));
}

TEST_F(CompanionCommands, CaptionBecomesTheWindowTitle)
{
    // An empty caption drops the colon as well, percent signs are taken as text and not as a
    // format, valid UTF-8 passes unchanged, and a byte that is not valid UTF-8 becomes a question
    // mark.
    const struct
    {
        const char* caption;
        const char* title;
    } cases[] = {
        {"Preset A", "NUV2 Mic KEM Control: Preset A"},
        {"", "NUV2 Mic KEM Control"},
        {"%s%n%d", "NUV2 Mic KEM Control: %s%n%d"},
        {"caf\xC3\xA9", "NUV2 Mic KEM Control: caf\xC3\xA9"},
        {"bad \xFF byte", "NUV2 Mic KEM Control: bad ? byte"},
    };
    for (const auto& c : cases)
    {
        nuvtest::SetText(probe.Script().vendorCaption, sizeof(probe.Script().vendorCaption),
                         c.caption);
        probe.ClearCalls();
        char title[kTitleSize];
        ASSERT_TRUE(CreateCaptionTitle(plugin, title, sizeof(title)));
        EXPECT_STREQ(title, c.title);
        const auto commands = Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0]->index, companion::kCommandCaption);
        EXPECT_STREQ(commands[0]->text, "") << "the caption buffer is emptied before the call";
    }
}

TEST_F(CompanionCommands, APluginThatIgnoresTheCaptionGivesThePlainTitle)
{
    probe.Script().vendorCaption[0] = 0; // the probe then writes nothing into the buffer
    char title[kTitleSize];
    ASSERT_TRUE(CreateCaptionTitle(plugin, title, sizeof(title)));
    EXPECT_STREQ(title, "NUV2 Mic KEM Control");
}

TEST_F(CompanionCommands, AnUnterminatedCaptionFillingTheBufferIsCutWithinTheTitle)
{
    // The probe copies at most 1024 bytes: the whole buffer, with no terminator in it.
    memset(probe.Script().vendorCaption, 'c', 1099);
    // The script's own text stays terminated after 1099 characters; only the copy, cut at 1024
    // bytes, arrives without a terminator.
    probe.Script().vendorCaption[1099] = 0;
    // Sixteen bytes more than the size passed on, so that a write past the end lands on a '#' and
    // shows.
    char title[kTitleSize + 16];
    memset(title, '#', sizeof(title));
    ASSERT_TRUE(CreateCaptionTitle(plugin, title, kTitleSize));
    EXPECT_EQ(strlen(title), kTitleSize - 1);
    EXPECT_EQ(std::string(title, 22), "NUV2 Mic KEM Control: ");
    EXPECT_EQ(title[kTitleSize], '#') << "nothing written past the title buffer";
}
