// A job in a child process: how it ended (exit status, signal, overrun time limit) is told
// apart, its output and report lines reach the parent, and it inherits no descriptor but its
// standard ones and the report pipe.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
struct EndCase
{
    const char* what;
    const char* script;
    bool exited;
    int code;
    int signal;
    bool killed;
    const char* description;
};

TEST(ChildProcess, TellsHowAJobEnded)
{
    const EndCase cases[] = {
        {"exit 0", "exit 0", true, 0, 0, false, "the process ended with status 0"},
        {"exit 3", "exit 3", true, 3, 0, false, "the process ended with status 3"},
        {"crash", "kill -SEGV $$", false, -1, SIGSEGV, false, "killed by signal 11"},
        {"abort", "kill -ABRT $$", false, -1, SIGABRT, false, "killed by signal 6"},
        {"hang", "while :; do :; done", false, -1, 0, true, "no answer within the time limit"},
    };
    for (const EndCase& c : cases)
    {
        std::string output;
        const SChildEnd end = RunChild({"/bin/sh", "-c", c.script}, 1.0, &output);
        EXPECT_TRUE(end.bStarted) << c.what;
        EXPECT_EQ(end.Exited(), c.exited) << c.what;
        EXPECT_EQ(end.ExitCode(), c.code) << c.what;
        EXPECT_EQ(end.Signal(), c.signal) << c.what;
        EXPECT_EQ(end.bKilled, c.killed) << c.what;
        EXPECT_EQ(end.Describe().rfind(c.description, 0), 0u) << c.what << ": " << end.Describe();
    }
}

TEST(ChildProcess, AProgramThatCannotStartEndsWithStatus127)
{
    const SChildEnd end = RunChild({"/nonexistent/program"}, 5.0, nullptr);
    EXPECT_TRUE(end.bStarted);
    EXPECT_EQ(end.ExitCode(), 127);
}

TEST(ChildProcess, OutputAndReportLinesAreKeptApart)
{
    std::string output;
    std::vector<std::string> lines;
    const SChildEnd end = RunChild(
        {"/bin/sh", "-c", "echo out; echo err >&2; echo 'begin one' >&3; printf 'end' >&3"}, 10.0,
        &output, &lines);
    EXPECT_EQ(end.ExitCode(), 0);
    EXPECT_NE(output.find("out\n"), std::string::npos);
    EXPECT_NE(output.find("err\n"), std::string::npos);
    EXPECT_EQ(output.find("begin"), std::string::npos);
    // Only complete lines are report lines.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "begin one");
}

TEST(ChildProcess, KeepsOnlyTheEndOfALongOutput)
{
    CChildProcess child(100);
    std::string error;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "seq 1 2000"}, -1, 10.0, error)) << error;
    while (!child.HasEnded())
    {
        WaitForChildren({&child}, 50);
        child.Read();
    }
    const SChildEnd end = child.Finish(false);
    EXPECT_EQ(end.ExitCode(), 0);
    EXPECT_LE(child.Output().size(), 100u);
    EXPECT_NE(child.Output().find("2000\n"), std::string::npos);
}

// The job sees its standard input (/dev/null), output and error, the report pipe and nothing
// of the parent's: not a second /dev/null, not a file the parent holds open.
TEST(ChildProcess, TheJobInheritsNoOtherDescriptor)
{
    const int parentFile = open("/dev/null", O_RDONLY); // not close-on-exec, as a plug-in's may be
    ASSERT_GE(parentFile, 0);
    std::string output;
    std::vector<std::string> lines;
    // A shell's own descriptors (ls's of the folder) are told apart by their number: the
    // shell is replaced by ls, which opens only the folder, above every inherited one.
    const SChildEnd end =
        RunChild({"/bin/sh", "-c", "exec ls -l /proc/self/fd/ >&3"}, 10.0, &output, &lines);
    close(parentFile);
    ASSERT_EQ(end.ExitCode(), 0) << output;
    std::vector<std::string> targets;
    int devNull = 0;
    for (const std::string& line : lines)
    {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const size_t nameStart = line.rfind(' ', arrow - 1) + 1;
        const std::string fd = line.substr(nameStart, arrow - nameStart);
        const std::string target = line.substr(arrow + 4);
        if (target.find("/proc/") != std::string::npos) continue; // ls's own folder
        targets.push_back(fd + " -> " + target);
        if (target == "/dev/null") ++devNull;
    }
    EXPECT_EQ(devNull, 1) << testing::PrintToString(targets);
    EXPECT_EQ(targets.size(), 4u) << testing::PrintToString(targets);
}
} // namespace
