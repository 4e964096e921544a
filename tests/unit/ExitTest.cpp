// A process that ends with a plug-in still loaded: the probe is closed before its own exit
// handlers run, and nothing reaches it afterwards, from every storage of the host and every way
// of ending.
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
} // namespace

TEST(ExitWithAPluginLoaded, TheProbeIsClosedFirstAndHearsNothingAfterwards)
{
    for (const char* storage : {"global", "function", "member", "heap", "local"})
        for (const char* ending : {"return", "process-return", "exit-main", "exit-listener"})
        {
            const SRun run = RunExitHost(std::string(storage) + " " + ending + " " +
                                         NUV_PROBE_PATH + " " + NUV_PROBE_CODE_PATH);
            const std::string what = std::string(storage) + ", " + ending + ": " + run.output;
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_NE(run.output.find("probe: 1 closed, 0 live, 0 calls after"), std::string::npos)
                << what;
            if (std::string(ending) == "exit-listener")
            {
                EXPECT_NE(run.output.find("exit from the listener"), std::string::npos) << what;
            }
        }
}
