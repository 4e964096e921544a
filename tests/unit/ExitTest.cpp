// A process that ends with a plug-in still loaded, from every storage of the host and every way
// of ending: nothing reaches the probe after it was closed, after its own exit handler ran, or
// after the static it builds at its first processing call was destroyed, and the process exits
// with status 0, also under AddressSanitizer, whose leak check then runs as well: what exit
// leaves open stays reachable. Exit from the main thread closes the probe first; exit from
// another thread leaves it open.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{
struct SRun
{
    int status; // the exit status, or 128 + signal
    std::string output;
};

SRun RunExitHost(const std::string& arguments)
{
    const std::string command = std::string(NUV_EXIT_HOST_PATH) + " " + arguments + " 2>&1";
    SRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe))
        run.output += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

struct SExitCase
{
    const char* ending;
    const char* probeLine; // for a host holding one probe; "late-function" holds two
    const char* lateFunctionLine;
    bool fromListener;
};

const SExitCase kExitCases[] = {
    {"return", "probe: 1 closed, 0 live, 0 calls after", "probe: 2 closed, 0 live, 0 calls after",
     false},
    {"process-return", "probe: 1 closed, 0 live, 0 calls after",
     "probe: 2 closed, 0 live, 0 calls after", false},
    {"exit-main", "probe: 1 closed, 0 live, 0 calls after",
     "probe: 2 closed, 0 live, 0 calls after", false},
    {"exit-listener", "probe: 1 closed, 0 live, 0 calls after",
     "probe: 2 closed, 0 live, 0 calls after", true},
    // A render thread still processing when main returns: it is waited for, then refused.
    {"thread-return", "probe: 1 closed, 0 live, 0 calls after",
     "probe: 2 closed, 0 live, 0 calls after", false},
    // Exit from a render thread: the probe's processing static is gone before any host's
    // destructor runs, so nothing is closed.
    {"thread-exit-listener", "probe: 0 closed, 1 live, 0 calls after",
     "probe: 0 closed, 2 live, 0 calls after", true},
};

const char* const kStorages[] = {"global", "function", "member", "heap", "local", "late-function"};
} // namespace

TEST(ExitWithAPluginLoaded, NothingReachesTheProbeAfterItWasClosedOrItsStaticsWereDestroyed)
{
    for (const SExitCase& c : kExitCases)
        for (const char* storage : kStorages)
        {
            const std::string late = "late-function";
            const SRun run = RunExitHost(std::string(storage) + " " + c.ending + " " +
                                         NUV_PROBE_PATH + " " + NUV_PROBE_CODE_PATH);
            const std::string what = std::string(storage) + ", " + c.ending + ": " + run.output;
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_NE(run.output.find(storage == late ? c.lateFunctionLine : c.probeLine),
                      std::string::npos)
                << what;
            if (c.fromListener)
            {
                EXPECT_NE(run.output.find("exit from the listener"), std::string::npos) << what;
            }
        }
}

TEST(ExitWithAPluginLoaded, AProbeMadeAnewAtItsFirstInitializeIsClosedFirstToo)
{
    // Told 0 for its rate and block size at the load's open, the probe is closed and made anew
    // by the first Initialize: at exit both instances are closed, the new one at exit, and
    // nothing reaches either after its close or after the probe's exit handler.
    for (const char* storage : {"global", "function", "member", "heap", "local"})
        for (const char* ending : {"process-return", "exit-listener", "thread-return"})
        {
            const SRun run =
                RunExitHost(std::string(storage) + " " + ending + " " + NUV_PROBE_PATH + " " +
                            NUV_PROBE_CODE_PATH + " ask-at-open");
            const std::string what = std::string(storage) + ", " + ending + ": " + run.output;
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_NE(run.output.find("probe: 2 closed, 0 live, 0 calls after"), std::string::npos)
                << what;
        }
}
