// The demo companion without a window: its settings file, its answers to the companion
// commands, its dirty and quit reports, and what a click in its editor means.
#include "CompanionProtocol.h"
#include "DemoCompanion.h"
#include "DemoLayout.h"
#include "DemoSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Gives each test its own folder and an empty report list, so no saved file or report carries over
// from one test to the next.
class DemoCompanion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nuv-demo-XXXXXX";
        folder = mkdtemp(pattern);
        // Only the name is set; the file does not exist until a test saves or writes it.
        path = folder + "/.nuv_voz2_demo.conf";
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Caption(CDemoCompanion& c)
    {
        char caption[companion::kCaptionSize];
        // If the command writes nothing, the caller gets an empty text instead of whatever was in
        // the buffer.
        caption[0] = 0;
        EXPECT_EQ(c.Command(companion::kCommandCaption, companion::kCommandGuard, caption), 1);
        return caption;
    }

    // The path is handed over at this moment, so a test that wants another one must change it
    // before calling. The callback captures the fixture, which outlives the companions because
    // they are locals of the test body.
    CDemoCompanion Make()
    {
        return CDemoCompanion(path,
                              [this](long index, float value) {
                                  reports.push_back({index, value});
                              });
    }

    // Reports are kept in the order they arrive, from every companion the test makes; tests clear
    // the list to look at one step alone.
    std::string folder, path;
    std::vector<std::pair<long, float>> reports;
};
} // namespace

TEST(DemoSettings, SavedTextReadsBackAndBadTextChangesNothing)
{
    CDemoSettings changed;
    changed.Cycle(0);
    changed.Cycle(2);
    changed.Cycle(2);
    CDemoSettings read;
    ASSERT_TRUE(read.Parse(changed.Serialise()));
    EXPECT_TRUE(read == changed);

    const std::string good = changed.Serialise();
    // The texts without a remark fail because pattern appears twice and gain not at all, although
    // there are four lines; because of an unknown extra key; because letters follow a number; and
    // because the header line ends in another number.
    const std::string bad[] = {
        "",
        "pattern=1\ngain=1\nlowcut=0\npad=0\n",                            // no header
        "NUV_VOZ2 demo settings 1\npattern=1\ngain=1\nlowcut=0\n",         // one missing
        "NUV_VOZ2 demo settings 1\npattern=9\ngain=1\nlowcut=0\npad=0\n",  // out of range
        "NUV_VOZ2 demo settings 1\npattern=-1\ngain=1\nlowcut=0\npad=0\n", // negative
        "NUV_VOZ2 demo settings 1\npattern=1\npattern=1\nlowcut=0\npad=0\n",
        "NUV_VOZ2 demo settings 1\npattern=1\ngain=1\nlowcut=0\npad=0\nvolume=3\n",
        "NUV_VOZ2 demo settings 1\npattern=1x\ngain=1\nlowcut=0\npad=0\n",
        "NUV_VOZ2 demo settings 2\npattern=1\ngain=1\nlowcut=0\npad=0\n",
    };
    for (const std::string& text : bad)
    {
        // Parse must check the whole text before storing anything. In the text without pad, three
        // good values come first, and storing them while reading would leave a half-changed
        // object.
        CDemoSettings kept = changed;
        EXPECT_FALSE(kept.Parse(text)) << text;
        EXPECT_TRUE(kept == changed) << text;
    }
}

TEST(DemoSettings, CycleWrapsAroundAndRefusesUnknownSettings)
{
    CDemoSettings s;
    const int start = s.Value(0);
    // Setting 0 has four values, so the fourth step lands on the first again. Starting from 0 the
    // values run 1, 2, 3, 0.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(s.Cycle(0));
    EXPECT_EQ(s.Value(0), start) << "four polar patterns";
    // One below and one above the valid range are both refused. For such an index Name gives null
    // and Value gives -1, which cannot be mistaken for a setting, as Parse refuses negative
    // values.
    EXPECT_FALSE(s.Cycle(-1));
    EXPECT_FALSE(s.Cycle(CDemoSettings::kNumSettings));
    EXPECT_EQ(s.Name(CDemoSettings::kNumSettings), nullptr);
    EXPECT_EQ(s.Value(-1), -1);
}

TEST_F(DemoCompanion, AClickChangesASettingAndReportsUnsavedChanges)
{
    CDemoCompanion c = Make();
    const int before = c.Settings().Value(1);
    c.ChangeSetting(1);
    EXPECT_NE(c.Settings().Value(1), before);
    EXPECT_TRUE(c.Dirty());
    // The companion is already dirty here, yet the second click reports again: reports follow
    // clicks, not changes of the dirty state.
    c.ChangeSetting(1);
    EXPECT_EQ(reports, (std::vector<std::pair<long, float>>{{companion::kDirtyStateIndex, 1.0f},
                                                            {companion::kDirtyStateIndex, 1.0f}}));
}

TEST_F(DemoCompanion, SaveLoadAndNewActOnTheSettings)
{
    CDemoCompanion c = Make();
    EXPECT_EQ(Caption(c), "Untitled");
    c.ChangeSetting(0);
    EXPECT_EQ(c.Command(companion::kCommandSave, companion::kCommandGuard, nullptr), 1);
    EXPECT_FALSE(c.Dirty());
    // The caption is the file name without its folder and without the leading dot.
    EXPECT_EQ(Caption(c), "nuv_voz2_demo.conf");
    // One click has moved this value away from the default, so the checks below can tell settings
    // that were loaded from settings that were reset.
    const int saved = c.Settings().Value(0);

    // New goes back to the defaults and to the untitled caption but leaves the saved file alone,
    // which is why the load that follows finds the old value.
    c.Command(companion::kCommandNew, companion::kCommandGuard, nullptr);
    EXPECT_EQ(c.Settings().Value(0), CDemoSettings().Value(0));
    EXPECT_EQ(Caption(c), "Untitled");
    c.Command(companion::kCommandLoad, companion::kCommandGuard, nullptr);
    EXPECT_EQ(c.Settings().Value(0), saved);
    EXPECT_FALSE(c.Dirty());

    // Unlike plain New this keeps the current values. They now belong to a document without a
    // save, so it is dirty at once and reports that.
    c.Command(companion::kCommandNewKeep, companion::kCommandGuard, nullptr);
    EXPECT_EQ(c.Settings().Value(0), saved);
    EXPECT_TRUE(c.Dirty()) << "the new document is not saved yet";
    EXPECT_EQ(reports.back(), (std::pair<long, float>{companion::kDirtyStateIndex, 1.0f}));
}

TEST_F(DemoCompanion, LoadWithoutASavedFileKeepsTheSettingsAndSaysSo)
{
    CDemoCompanion c = Make();
    // Without this change the companion would be clean anyway, and the checks could not show that
    // a failed load leaves the unsaved state alone.
    c.ChangeSetting(2);
    c.Command(companion::kCommandLoad, companion::kCommandGuard, nullptr);
    EXPECT_TRUE(c.Dirty());
    EXPECT_FALSE(c.Notice().empty());
    {
        // The inner block closes the stream, which puts the text on disk before the load reads it.
        // This time the file exists and its content is what gets refused.
        std::ofstream broken(path);
        broken << "not a settings file\n";
    }
    c.Command(companion::kCommandLoad, companion::kCommandGuard, nullptr);
    EXPECT_TRUE(c.Dirty());
}

TEST_F(DemoCompanion, CallsWithoutTheGuardAreNoCommands)
{
    CDemoCompanion c = Make();
    c.ChangeSetting(0);
    // Removes the report of the click above, so the empty list at the end proves that the refused
    // calls reported nothing.
    reports.clear();
    char caption[companion::kCaptionSize] = "untouched";
    // The guard must match exactly: one more than it is refused just like 0 and -1. A refused call
    // returns 0 and leaves the caption buffer, the prompt and the file untouched.
    for (intptr_t value : {intptr_t(0), intptr_t(companion::kCommandGuard + 1), intptr_t(-1)})
    {
        EXPECT_EQ(c.Command(companion::kCommandCaption, value, caption), 0);
        EXPECT_EQ(c.Command(companion::kCommandSave, value, nullptr), 0);
        EXPECT_EQ(c.Command(companion::kCommandUnsaved, value, nullptr), 0);
    }
    // Here the guard is right and the command number is one past the last, so the range is checked
    // on its own.
    EXPECT_EQ(c.Command(companion::kNumCommands, companion::kCommandGuard, nullptr), 0);
    EXPECT_STREQ(caption, "untouched");
    EXPECT_TRUE(c.Dirty());
    EXPECT_FALSE(c.PromptShown());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DemoCompanion, TheUnsavedCommandPromptsAndItsAnswersEndTheApplication)
{
    const struct
    {
        EPromptAnswer answer;
        bool quits;
        bool saves;
    } cases[] = {
        {EPromptAnswer::kSave, true, true},
        {EPromptAnswer::kDiscard, true, false},
        {EPromptAnswer::kCancel, false, false},
    };
    for (const auto& k : cases)
    {
        // The save case leaves a file behind, which would make the later cases look as if they had
        // saved too.
        fs::remove(path);
        reports.clear();
        CDemoCompanion c = Make();
        c.ChangeSetting(3);
        // The command only opens the prompt; whether the application ends is decided by the
        // answer.
        c.Command(companion::kCommandUnsaved, companion::kCommandGuard, nullptr);
        EXPECT_TRUE(c.PromptShown());
        reports.clear();
        c.AnswerPrompt(k.answer);
        EXPECT_FALSE(c.PromptShown());
        // The empty check has to come first, since back() on an empty vector is undefined, and
        // cancelling may leave the list empty.
        const bool quit = !reports.empty() && reports.back().first == companion::kQuitIndex;
        EXPECT_EQ(quit, k.quits);
        EXPECT_EQ(fs::exists(path), k.saves);
        if (k.saves)
        {
            // The saved state is reported before the quit, so the edited mark is gone by the time
            // the application is asked to end.
            EXPECT_EQ(reports,
                      (std::vector<std::pair<long, float>>{{companion::kDirtyStateIndex, 0.0f},
                                                           {companion::kQuitIndex, 0.0f}}))
                << "clean first, then quit";
        }
    }
}

TEST_F(DemoCompanion, AFailedSaveInThePromptKeepsTheApplicationRunning)
{
    // The parent folder is never made, so opening the file for writing fails whatever the user's
    // rights are.
    path = folder + "/missing-folder/settings.conf";
    CDemoCompanion c = Make();
    c.ChangeSetting(0);
    c.Command(companion::kCommandUnsaved, companion::kCommandGuard, nullptr);
    reports.clear();
    c.AnswerPrompt(EPromptAnswer::kSave);
    // A failed save must send neither the clean report nor the quit. The changes stay unsaved and
    // the notice tells the user, who can try again.
    EXPECT_TRUE(reports.empty()) << "no quit after a failed save";
    EXPECT_TRUE(c.Dirty());
    EXPECT_FALSE(c.Notice().empty());
}

TEST(DemoLayout, ClicksMeanWhatIsShown)
{
    const int n = CDemoSettings::kNumSettings;
    for (int i = 0; i < n; ++i)
    {
        const SDemoBox row = CDemoLayout::SettingRow(i);
        // One unit inside the corner must already hit the row. The last two arguments say whether
        // the prompt and the notice are shown.
        const SDemoHit hit = CDemoLayout::HitTest(row.x + 1, row.y + 1, n, false, false);
        EXPECT_EQ(hit.target, EDemoTarget::kSetting);
        EXPECT_EQ(hit.setting, i);
        // Checked for each row, so adding a setting that no longer fits the editor's height fails
        // here.
        EXPECT_LE(row.y + row.height, CDemoLayout::kHeight);
    }
    EXPECT_EQ(CDemoLayout::HitTest(2, 2, n, false, false).target, EDemoTarget::kNothing);
    // The same point outside the rows means nothing until a notice is shown; then the click
    // belongs to the notice.
    EXPECT_EQ(CDemoLayout::HitTest(2, 2, n, false, true).target, EDemoTarget::kNotice);

    const SDemoBox row = CDemoLayout::SettingRow(1);
    EXPECT_EQ(CDemoLayout::HitTest(row.x + 1, row.y + 1, n, true, false).target,
              EDemoTarget::kNothing)
        << "the prompt takes every click";
    const struct
    {
        EPromptAnswer answer;
        EDemoTarget target;
    } buttons[] = {{EPromptAnswer::kSave, EDemoTarget::kPromptSave},
                   {EPromptAnswer::kDiscard, EDemoTarget::kPromptDiscard},
                   {EPromptAnswer::kCancel, EDemoTarget::kPromptCancel}};
    for (const auto& b : buttons)
    {
        const SDemoBox box = CDemoLayout::PromptButton(b.answer);
        // Prompt and notice are both shown here, and the middle of each button still gives its own
        // answer: the prompt comes before the notice as well as before the rows.
        EXPECT_EQ(CDemoLayout::HitTest(box.x + box.width / 2, box.y + box.height / 2, n, true, true)
                      .target,
                  b.target);
    }
}
