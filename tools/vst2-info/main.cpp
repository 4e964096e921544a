// vst2-info: loads VST2 plug-ins through the hosting library and prints what the host learned;
// with --check, runs a battery of checks on each plug-in in a child process of its own.
#include "CheckLevels.h"
#include "CheckReport.h"
#include "CheckRunner.h"
#include "CheckSteps.h"
#include "EditorWindow.h"
#include "Expectations.h"
#include "FileActions.h"
#include "InfoOptions.h"
#include "InfoOutput.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "OwnExecutable.h"
#include "PluginPrints.h"
#include "PluginFacts.h"
#include "ScanCommands.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "WindowSystemErrors.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The exit status once everything has gone to `out`: output that could not be written in full
// is a failure, whatever the plug-ins did.
int Written(FILE* out, int status)
{
    // Cleared so that the message names only an error of this flush, not one left by an earlier
    // call.
    errno = 0;
    const bool flushed = fflush(out) == 0;
    const int error = errno;
    // ferror also catches a write that failed earlier, even when the last flush succeeds. No
    // reason is then known, and the message goes without one.
    if (flushed && !ferror(out)) return status;
    fprintf(stderr, "vst2-info: cannot write the output%s%s\n", error ? ": " : "",
            error ? strerror(error) : "");
    // An earlier failure keeps its own status; only 0 turns into 1.
    return status ? status : 1;
}

int RunCheck(const SOptions& options, const char* argv0)
{
    CExpectations expectations;
    std::string error;
    if (!options.strExpect.empty() && !expectations.Load(options.strExpect, error))
    {
        fprintf(stderr, "vst2-info: %s\n", error.c_str());
        return 2;
    }
    if (!options.strShots.empty() && access(options.strShots.c_str(), W_OK) != 0)
    {
        fprintf(stderr, "vst2-info: %s: not a folder this tool can write into\n",
                options.strShots.c_str());
        return 2;
    }
    SRunnerConfig config;
    config.strSelf = OwnExecutable(argv0);
    std::copy(options.bSteps, options.bSteps + kStepCount, config.bSteps);
    config.dStepSeconds = options.dStepSeconds;
    config.iJobs = static_cast<int>(options.lJobs);
    config.strShotsDir = options.strShots;
    config.iLevel = options.iLevel;
    config.ulSeed = options.ulSeed;
    config.lRepeat = options.lRepeat;

    CCheckReport report(config.bSteps, expectations, !options.strExpect.empty(), options.bJson,
                        stdout);
    report.SetLevel(options.iLevel);
    if ((config.bSteps[kStepEditor] || config.bSteps[kStepEditorInit] ||
         config.bSteps[kStepEditorProcessing]) &&
        !CEditorWindow::DisplayNamed())
        report.SetEditorStepsNotRun("no X display");
    report.Begin();
    const auto start = std::chrono::steady_clock::now();
    CCheckRunner runner(config);
    runner.Run(options.vctPaths, [&report](const SPluginOutcome& outcome) { report.Add(outcome); });
    report.End(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return Written(stdout, report.ExitStatus());
}

int RunChild(const SOptions& options)
{
    if (options.iReportFd < 0 || options.vctPaths.size() != 1) return 2;
    SChildConfig config;
    std::copy(options.bSteps, options.bSteps + kStepCount, config.bSteps);
    config.dStepSeconds = options.dStepSeconds;
    config.strShotsDir = options.strShots;
    config.iReportFd = options.iReportFd;
    config.iLevel = options.iLevel;
    config.ulSeed = options.ulSeed;
    config.lRepeat = options.lRepeat;
    return RunCheckChild(options.vctPaths[0], config);
}

// The listing, as text or as one JSON document. What the plug-ins print goes to the error
// stream, each line under the plug-in's name, so that standard output holds ours alone.
int RunInfo(SOptions& options)
{
    CPluginPrints prints;
    std::string error;
    if (!prints.Begin(error))
    {
        fprintf(stderr, "vst2-info: cannot set up standard output: %s\n", error.c_str());
        return 1;
    }
    FILE* out = prints.Out();
    FILE* err = prints.Err();
    CJsonWriter json;
    json.BeginObject();
    json.Field("tool", "vst2-info");
    json.Field("version", NUV_VERSION);
    json.Key("plugins");
    json.BeginArray();

    int failures = 0;
    KeepWindowSystemErrorsNonFatal();
    CVst2Host host;
    // Known before each load: a plug-in that asks them at its open is answered these, and its
    // load initialises it, so that it is never made anew at a first Initialize (DPF's ZamVerb
    // builds its reverb twice otherwise).
    if (options.bInitialise)
    {
        host.SetBufferSize(kListingBlockSize);
        host.SetSampleRate(kListingSampleRate);
    }
    for (size_t i = 0; i < options.vctPaths.size(); ++i)
    {
        std::string& path = options.vctPaths[i];
        if (i > 0 && !options.bJson) fprintf(out, "\n");
        prints.SetSource(FileStem(path));
        const std::string& inside = options.vctShellPlugins[i];
        CVst2Plugin* plugin = inside.empty() ? host.LoadPlugin(path.c_str())
                                             : host.LoadPluginNamed(path.c_str(), inside.c_str());
        KeepWindowSystemErrorsNonFatal();
        json.BeginObject();
        json.Field("path", path);
        json.Field("loaded", plugin != nullptr);
        if (!plugin)
        {
            const std::string reason = LoadFailureReason(host);
            json.Field("error", reason);
            json.EndObject();
            if (!options.bJson) fprintf(err, "vst2-info: %s: %s\n", path.c_str(), reason.c_str());
            ++failures;
            continue;
        }
        SPluginFacts facts;
        GatherIdentity(path, *plugin, facts);
        facts.strShellPlugin = inside;
        GatherUse(*plugin, options.bInitialise, options.lMaxList, facts);
        // Closed as soon as everything is known, when no file action needs it, and with nothing
        // between the load and the close that waits (not even the change of the prints' name,
        // a round trip through the reader's thread): LSP's worker threads, started by the entry
        // point, sleep in steps of 100 ms once they have begun, and a close that comes after
        // that waits for the step. What the plug-in printed until then is under its file's name.
        if (options.vctFileActions.empty())
        {
            host.ClosePlugin(plugin);
            plugin = nullptr;
        }
        if (!facts.strName.empty()) prints.SetSource(facts.strName);
        KeepWindowSystemErrorsNonFatal();
        if (options.bJson)
            WriteFacts(json, facts);
        else
            PrintFacts(out, facts);
        json.Key("file_actions");
        json.BeginArray();
        for (const SFileAction& action : options.vctFileActions)
        {
            const SFileActionResult result = RunFileAction(*plugin, action);
            json.BeginObject();
            json.Field("action", action.strOption.substr(2));
            json.Field("file", action.strFile);
            json.Field("done", result.bDone);
            json.Field("message", result.strMessage);
            if (result.lBytes >= 0) json.Field("bytes", result.lBytes);
            // After a load, the values it set.
            SPluginFacts after;
            const bool loaded = result.bDone && action.strOption.compare(0, 7, "--load-") == 0;
            if (loaded) GatherParameters(*plugin, options.lMaxList, after);
            if (loaded) WriteParameters(json, after, "parameters_after");
            json.EndObject();
            if (!options.bJson)
            {
                if (result.bDone)
                    fprintf(out, "%s\n", result.strMessage.c_str());
                else
                    fprintf(err, "vst2-info: %s\n", result.strMessage.c_str());
                if (loaded) PrintParameters(out, after, "  parameters after the load");
            }
            if (result.bDone) continue;
            ++failures;
            break;
        }
        json.EndArray();
        json.EndObject();
        if (plugin) host.ClosePlugin(plugin);
        KeepWindowSystemErrorsNonFatal();
        prints.SetSource(FileStem(path));
    }
    json.EndArray();
    json.EndObject();
    const int status = failures ? 1 : 0;
    if (options.bJson) fputs(json.Text().c_str(), out);
    // What the plug-ins still hold is printed before the status is known.
    prints.End();
    return Written(out, status);
}
} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    const int status = ParseOptions(argc, argv, options);
    if (status >= 0) return status;
    if (options.bChild) return RunChild(options);
    if (options.scan.bScanOne) return RunScanOne(options.vctPaths);
    if (WantsScanCommand(options.scan))
        return RunScanCommand(options.scan, options.vctPaths, options.bJson, argv[0]);
    if (!ResolvePluginArguments(options.vctPaths, options.vctShellPlugins, options.scan, argv[0]))
        return 1;
    for (const std::string& inside : options.vctShellPlugins)
        if (options.bCheck && !inside.empty())
        {
            fprintf(stderr, "vst2-info: --check takes a shell whole, not one of its plug-ins "
                            "(PATH@NAME)\n");
            return 2;
        }
    if (options.bCheck) return RunCheck(options, argv[0]);
    return RunInfo(options);
}
