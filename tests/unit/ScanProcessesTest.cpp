// The scan's child processes, with a shell script standing in for the examiner: a finding on
// descriptor 3, a crash, a hang, an end without a finding, and a finding given before the child
// would end by itself.
#include "ExamineProcesses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nuv;

namespace
{
// The examiner's argument is the "path": it says what the child does.
const char kScript[] = R"(case "$1" in
  fine) printf 'path=ignored\tstatus=ok\tname=Fine\tinputs=2\n' >&3 ;;
  segv) kill -SEGV $$ ;;
  hang) sleep 60 ;;
  silent) exit 3 ;;
  noisy) echo "first"; echo "the last words"; exit 4 ;;
  early) printf 'path=x\tstatus=ok\tname=Early\n' >&3; sleep 60 ;;
  garbage) printf 'no fields here\n' >&3; sleep 60 ;;
  failed) printf 'path=x\tstatus=failed\treason=no entry point\n' >&3 ;;
esac)";
} // namespace

TEST(ScanProcesses, EachEndIsRecordedInTheOrderOfThePaths)
{
    SExamineSettings settings;
    settings.vctCommand = {"/bin/sh", "-c", kScript, "sh"};
    settings.iJobs = 3;
    settings.dSeconds = 2.0; // the hanging child waits it out; the others end at once
    const std::vector<std::string> paths = {"fine",  "segv",  "hang",    "silent",
                                            "noisy", "early", "garbage", "failed"};
    std::vector<std::string> done;
    const std::vector<SScanEntry> entries = ExamineInChildren(
        paths, settings, [&done](const SScanEntry& entry) { done.push_back(entry.strPath); });
    ASSERT_EQ(entries.size(), paths.size());
    EXPECT_EQ(done.size(), paths.size());
    struct SWant
    {
        EScanStatus status;
        const char* reason; // a part of it
        const char* name;
    };
    const SWant want[] = {
        {EScanStatus::Ok, "", "Fine"},
        {EScanStatus::Crashed, "killed by signal 11", ""},
        {EScanStatus::Hung, "time limit", ""},
        {EScanStatus::Crashed, "ended with status 3 without a finding", ""},
        {EScanStatus::Crashed, "it printed: the last words", ""},
        // Taken as soon as the line was complete: not left to hang into its time limit.
        {EScanStatus::Ok, "", "Early"},
        {EScanStatus::Crashed, "a finding that does not read: no fields here", ""},
        {EScanStatus::Failed, "no entry point", ""},
    };
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const SScanEntry& e = entries[i];
        EXPECT_EQ(e.strPath, paths[i]) << "the caller's path, not the child's";
        EXPECT_EQ(e.eStatus, want[i].status) << paths[i] << ": " << e.strReason;
        EXPECT_NE(e.strReason.find(want[i].reason), std::string::npos)
            << paths[i] << ": " << e.strReason;
        EXPECT_EQ(e.strName, want[i].name) << paths[i];
    }
    EXPECT_EQ(entries[0].lInputs, 2);
}

TEST(ScanProcesses, AProgramThatCannotRunGivesNoFinding)
{
    SExamineSettings settings;
    settings.vctCommand = {"/nonexistent/examiner"};
    const std::vector<SScanEntry> entries = ExamineInChildren({"a.so"}, settings, nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].Blocked());
    EXPECT_NE(entries[0].strReason.find("status 127"), std::string::npos) << entries[0].strReason;
}
