// Debian's plug-ins left loaded when the process ends: a program whose host lives in static
// storage loads one and returns from main, or calls exit from inside a callback to its
// listener, or leaves a render thread processing when main returns, and ends with status 0.
// Before the library closed loaded plug-ins at exit, 191 of the 200 files crashed such a program
// with SIGSEGV; while it closed them from an exit handler, a render thread left running met
// freed memory.
#include "RealPlugins.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <sys/wait.h>

using nuvtest::RealPluginPath;

namespace
{
struct SExitCase
{
    const char* file;
    // The first callback that reaches a listener while the file loads, starts and processes
    // sound, or null: DPF-built plug-ins and amsynth make none of the forwarded callbacks.
    const char* listenerCallback;
    bool editor;
    // The first such callback once the editor opens, where the load and start made none.
    const char* editorCallback;
};

void PrintTo(const SExitCase& c, std::ostream* out)
{
    *out << c.file;
}

struct SRun
{
    int status; // the exit status, or 128 + signal
    std::string output;
};

SRun RunExitHost(const std::string& storage, const std::string& ending, const std::string& path,
                 const char* program = NUV_EXIT_HOST_PATH)
{
    const std::string command =
        std::string(program) + " " + storage + " " + ending + " '" + path + "' 2>&1";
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

class RealPluginExit : public testing::TestWithParam<SExitCase>
{
};

TEST_P(RealPluginExit, AStaticHostEndsCleanly)
{
    const std::string path = RealPluginPath(GetParam().file);
    if (path.empty()) GTEST_SKIP() << GetParam().file << " is not installed";
    for (const char* storage : {"global", "function", "member"})
    {
        // "thread-return": a render thread still processing the plug-in when main returns.
        for (const char* ending : {"return", "process-return", "thread-return"})
        {
            const SRun run = RunExitHost(storage, ending, path);
            EXPECT_EQ(run.status, 0) << storage << ", " << ending << ":\n" << run.output;
        }
        if (!GetParam().listenerCallback) continue;
        const SRun run = RunExitHost(storage, "exit-listener", path);
        EXPECT_EQ(run.status, 0) << storage << ", exit from the listener:\n" << run.output;
        EXPECT_NE(
            run.output.find(std::string("exit from the listener: ") + GetParam().listenerCallback),
            std::string::npos)
            << run.output;
    }
    // A host in main that never gets destroyed: exit called from main.
    const SRun run = RunExitHost("local", "exit-main", path);
    EXPECT_EQ(run.status, 0) << "local host, exit from main:\n" << run.output;
}

TEST_P(RealPluginExit, AStaticHostEndsCleanlyWithTheEditorOpen)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: run under xvfb-run";
    const std::string path = RealPluginPath(GetParam().file);
    if (path.empty()) GTEST_SKIP() << GetParam().file << " is not installed";
    if (!GetParam().editor) GTEST_SKIP() << GetParam().file << " has no editor";
    const SRun run = RunExitHost("global", "editor-return", path, NUV_EXIT_EDITOR_HOST_PATH);
    EXPECT_EQ(run.status, 0) << run.output;
    if (!GetParam().editorCallback) return;
    const SRun fromListener =
        RunExitHost("function", "editor-exit-listener", path, NUV_EXIT_EDITOR_HOST_PATH);
    EXPECT_EQ(fromListener.status, 0) << fromListener.output;
    EXPECT_NE(fromListener.output.find(std::string("exit from the listener: ") +
                                       GetParam().editorCallback),
              std::string::npos)
        << fromListener.output;
}

std::string Stem(const std::string& file)
{
    std::string name = file.substr(file.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    std::string stem;
    for (char c : name)
        if (isalnum(static_cast<unsigned char>(c))) stem += c;
    return stem;
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealPluginExit,
    testing::Values(
        SExitCase{"3BandEQ-vst.so", nullptr, true, nullptr},
        SExitCase{"MVerb-vst.so", nullptr, true, nullptr},
        SExitCase{"lsp-plugins/limiter-stereo.so", "audioMasterIOChanged", true, nullptr},
        SExitCase{"lsp-plugins/trigger-midi-stereo.so", "audioMasterProcessEvents", true, nullptr},
        SExitCase{"lsp-plugins/compressor-stereo.so", nullptr, true, "audioMasterSizeWindow"},
        SExitCase{"libStereoEncoder.so", "audioMasterGetCurrentProcessLevel", true, nullptr},
        SExitCase{"ZamComp-vst.so", nullptr, true, nullptr},
        SExitCase{"DragonflyRoomReverb-vst.so", nullptr, true, nullptr},
        SExitCase{"ZynAddSubFX.so", nullptr, false, nullptr},
        SExitCase{"ZynReverb.so", nullptr, false, nullptr},
        SExitCase{"amsynth_vst.so", nullptr, true, nullptr}),
    [](const testing::TestParamInfo<SExitCase>& info) { return Stem(info.param.file); });
} // namespace
