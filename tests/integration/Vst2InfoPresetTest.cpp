// vst2-info's preset and bank options on a real plug-in: what they print, what they write and
// how they fail.
#include "FileFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using nuvtest::TempDir;

namespace
{
// The second plug-in exists to produce well-formed preset and bank files that belong to a plug-in
// other than the first.
const char kPlugin[] = "/usr/lib/vst/MVerb-vst.so";
const char kOtherPlugin[] = "/usr/lib/vst/3BandEQ-vst.so";

struct SRun
{
    // The tool's exit code, or -1 when it could not be started or did not exit by itself.
    int status;
    std::string output; // standard output and standard error
};

// Runs the tool with fixed arguments of this test (no outside text reaches the command), after
// the shell commands of `before`.
SRun RunTool(const std::string& arguments, const std::string& before = "")
{
    // The shell splits this text, so paths in `arguments` must hold no spaces, and `before` must
    // end in a separator such as "; ". With exec the tool takes the shell's place, so the status
    // collected below is the tool's own.
    const std::string command =
        before + "exec " + std::string(NUV_VST2_INFO_PATH) + " " + arguments + " 2>&1";
    SRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    size_t n;
    // Reads to the end of the output before pclose, as a tool that fills the pipe would otherwise
    // stall while the test waits for its exit.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // A tool ended by a signal has no exit code; -1 matches none of the statuses the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST(Vst2InfoPresets, SavesAndLoadsPresetsAndBanks)
{
    if (!nuvtest::FileExists(kPlugin)) GTEST_SKIP() << "dpf-plugins-vst is not installed";
    TempDir dir;
    const std::string fxp = dir.Path("tool.fxp"), fxb = dir.Path("tool.fxb");
    // Neither file exists yet, so the two loads can only succeed if the tool carries out its
    // actions in the order given, saves first.
    const SRun run = RunTool("--save-fxp " + fxp + " --save-fxb " + fxb + " --load-fxp " + fxp +
                             " --load-fxb " + fxb + " " + kPlugin);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "saved preset of program 0")) << run.output;
    EXPECT_TRUE(Contains(run.output, "(parameter values, 92 bytes) to " + fxp)) << run.output;
    EXPECT_TRUE(Contains(run.output, "saved bank of 1 program (parameter values) to " + fxb))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "loaded preset " + fxp + " into program 0")) << run.output;
    EXPECT_TRUE(Contains(run.output, "loaded bank " + fxb)) << run.output;
    // Each load is followed by the values it set.
    EXPECT_TRUE(Contains(run.output, "into program 0 \"Default\"\n  parameters after the load "
                                     "(name = display label, value):\n    0: \"Damping\" = "))
        << run.output;
    // A second process loads the preset, so the values must come from the file and not from what
    // the first run still held.
    const SRun loaded = RunTool("--json --max-list 2 --load-fxp " + fxp + " " + kPlugin);
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_TRUE(Contains(loaded.output, "\"parameters_after\": [")) << loaded.output;
    EXPECT_EQ(nuvtest::ReadBytes(fxp.c_str()).size(), 92u); // 56 + 4 x 9 parameters
    // The bank is a 156-byte header followed by one whole preset for its single program: 156 + 92
    // = 248 bytes.
    EXPECT_EQ(nuvtest::ReadBytes(fxb.c_str()).size(), 156u + 92u);
}

TEST(Vst2InfoPresets, FailuresAreReportedWithNonZeroExit)
{
    if (!nuvtest::FileExists(kPlugin) || !nuvtest::FileExists(kOtherPlugin))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    TempDir dir;
    const std::string fxp = dir.Path("other.fxp"), fxb = dir.Path("other.fxb");
    // An assertion, because the cases below need both files: without them the loads would fail for
    // the wrong reason.
    ASSERT_EQ(RunTool("--save-fxp " + fxp + " --save-fxb " + fxb + " " + kOtherPlugin).status, 0);

    // Status 1 stands for an action that failed, 2 for a command line that was refused. The third
    // case gives a bank to the preset option of the very plug-in that saved it, so only the kind
    // of file is wrong. The path `fxp` + "/x.fxp" uses a regular file as a folder, which the
    // system reports as "Not a directory".
    struct Case
    {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--load-fxp " + fxp + " " + kPlugin, 1, "not a preset of this plug-in"},
        {"--load-fxb " + fxb + " " + kPlugin, 1, "not a bank of this plug-in"},
        {"--load-fxp " + fxb + " " + kOtherPlugin, 1, "not a preset of this plug-in"},
        {"--load-fxp " + dir.root + "/missing.fxp " + kPlugin, 1, "cannot open the file"},
        {"--save-fxp " + dir.root + "/no-folder/x.fxp " + kPlugin, 1,
         "preset not saved: No such file or directory; the file is left as it was"},
        {"--save-fxb " + dir.root + "/no-folder/x.fxb " + kPlugin, 1,
         "bank not saved: No such file or directory; the file is left as it was"},
        {"--save-fxp " + fxp + "/x.fxp " + kPlugin, 1, "preset not saved: Not a directory"},
        {"--save-fxp " + fxp + " " + kPlugin + " " + kOtherPlugin, 2, "exactly one plug-in"},
        {std::string(kPlugin) + " --load-fxb", 2, "--load-fxb needs a FILE"},
    };
    for (const Case& c : cases)
    {
        const SRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, c.message)) << c.arguments << "\n" << run.output;
    }
    // A failed action stops the ones after it.
    const SRun stopped =
        RunTool("--load-fxp " + fxp + " --save-fxb " + dir.root + "/after.fxb " + kPlugin);
    // The preset belongs to the other plug-in, so the load fails and the bank save behind it must
    // leave no file.
    EXPECT_EQ(stopped.status, 1);
    EXPECT_FALSE(nuvtest::FileExists((dir.root + "/after.fxb").c_str()));
}

TEST(Vst2InfoPresets, FailedSaveKeepsTheOldFile)
{
    if (!nuvtest::FileExists(kPlugin)) GTEST_SKIP() << "dpf-plugins-vst is not installed";
    TempDir dir;
    const std::string fxp = dir.Path("old.fxp"), fxb = dir.Path("old.fxb");
    // The old files come from the other plug-in, so a save by kPlugin that got through would show
    // up as different bytes.
    ASSERT_EQ(RunTool("--save-fxp " + fxp + " --save-fxb " + fxb + " " + kOtherPlugin).status, 0);
    const nuvtest::Bytes oldPreset = nuvtest::ReadBytes(fxp.c_str());
    const nuvtest::Bytes oldBank = nuvtest::ReadBytes(fxb.c_str());

    // No file of the tool may grow past 0 bytes: every save falls short of the disk.
    const std::string noRoom = "trap '' XFSZ; ulimit -f 0; ";
    // `old` is a reference to one of the two byte vectors above, which outlive the table.
    struct Case
    {
        std::string option, file, message;
        const nuvtest::Bytes& old;
    } cases[] = {
        {"--save-fxp", fxp, "preset not saved: File too large; the file is left as it was",
         oldPreset},
        {"--save-fxb", fxb, "bank not saved: File too large; the file is left as it was", oldBank},
    };
    for (const Case& c : cases)
    {
        // The limit is set in the command's own shell and inherited by the tool, so this process
        // can still write files. The ignored signal is inherited too, which turns an oversized
        // write into the error "File too large" instead of ending the tool. Output to the pipe is
        // not subject to the limit.
        const SRun run = RunTool(c.option + " " + c.file + " " + kPlugin, noRoom);
        EXPECT_EQ(run.status, 1) << c.option << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, "vst2-info: " + c.file + ": " + c.message))
            << c.option << "\n"
            << run.output;
        EXPECT_EQ(nuvtest::ReadBytes(c.file.c_str()), c.old) << c.option;
    }
    // The kept preset is also still usable by the plug-in that saved it.
    EXPECT_EQ(RunTool("--load-fxp " + fxp + " " + kOtherPlugin).status, 0);
}

TEST(Vst2InfoPresets, APipeIsRefusedWithoutWaitingForAWriter)
{
    if (!nuvtest::FileExists(kPlugin)) GTEST_SKIP() << "dpf-plugins-vst is not installed";
    TempDir dir;
    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* option : {"--load-fxp", "--load-fxb"})
    {
        // Should the tool wait for a writer, one comes after a generous limit and closes at
        // once, so that the tool goes on and the test can say what happened.
        std::mutex lock;
        // `lock` guards both flags while the two threads run.
        std::condition_variable finished;
        bool done = false, unblocked = false;
        std::thread watchdog(
            [&]
            {
                std::unique_lock<std::mutex> hold(lock);
                // The predicate covers a notification sent before the wait began as well as
                // spurious wakeups. The result is false only when 60 seconds pass with `done`
                // still unset.
                if (finished.wait_for(hold, std::chrono::seconds(60), [&] { return done; })) return;
                unblocked = true;
                hold.unlock();
                // Without O_NONBLOCK this open would itself wait if the tool had just gone and no
                // reader was left; with it, the call fails at once. If the tool is waiting, the
                // open releases it and the close gives it end of file.
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) close(writer);
            });
        const SRun run = RunTool(std::string(option) + " " + fifo + " " + kPlugin);
        {
            // Setting the flag under the lock keeps it from slipping in between the watchdog's
            // check and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        finished.notify_one();
        // After the join `unblocked` can be read without the lock, and the locals the thread
        // refers to may go out of scope.
        watchdog.join();
        EXPECT_FALSE(unblocked) << option << ": the tool waited for a writer";
        EXPECT_EQ(run.status, 1) << option << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, "vst2-info: " + fifo + ": ")) << option << "\n"
                                                                       << run.output;
    }
}
