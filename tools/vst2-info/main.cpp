// vst2-info: loads VST2 plug-ins through the hosting library and prints what the host learned;
// with --check, runs a battery of checks on each plug-in in a child process of its own.
#include "CheckLevels.h"
#include "CheckReport.h"
#include "CheckRunner.h"
#include "CheckSteps.h"
#include "EditorWindow.h"
#include "Expectations.h"
#include "FileActions.h"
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
constexpr long kDefaultMaxList = 128;
constexpr double kDefaultStepSeconds = 60.0;

struct SOptions
{
    bool bInitialise = true;
    long lMaxList = kDefaultMaxList;
    bool bJson = false;
    std::vector<SFileAction> vctFileActions;

    bool bCheck = false;
    bool bChild = false;
    bool bSteps[kStepCount];
    bool bStepsGiven = false;
    int iLevel = kDefaultLevel;
    unsigned long ulSeed = 1;
    long lRepeat = 1;
    long lJobs = 1;
    double dStepSeconds = kDefaultStepSeconds;
    std::string strExpect;
    std::string strShots;
    int iReportFd = -1;
    SScanCommand scan;

    std::vector<std::string> vctPaths;
    // For each path, the shell's plug-in that PATH@NAME names, or empty (after resolving).
    std::vector<std::string> vctShellPlugins;

    SOptions() { std::fill(bSteps, bSteps + kStepCount, true); }
};

void PrintUsage(FILE* out)
{
    fputs(
        "usage: vst2-info [--help] [--version] [--json] [--no-init] [--max-list N]\n"
        "                 [--save-fxp FILE] [--load-fxp FILE] [--save-fxb FILE] [--load-fxb FILE]\n"
        "                 PATH...\n"
        "       vst2-info --check [--json] [--level N] [--steps LIST] [--jobs N]\n"
        "                 [--timeout SECONDS] [--expect FILE] [--shots DIR]\n"
        "                 [--seed N] [--repeat N] PATH...\n"
        "       vst2-info --scan|--rescan [--jobs N] [--timeout SECONDS] [--cache FILE]\n"
        "                 [--json] [DIR...]\n"
        "       vst2-info --list [--json] [--cache FILE]\n"
        "Loads each VST2 plug-in (a shared object, or an X.vst bundle folder) and prints\n"
        "its names, IDs, counts, flags, ports, MIDI wish and editor; then initialises it\n"
        "(512 frames at 44100 Hz, told the host before the load; it switches it on) and lists\n"
        "its parameters (name, display, label, value), its programs, its latency (once\n"
        "processing has started) and tail, and its editor size.\n"
        "The editor size is what effEditGetRect reports without opening the editor, so no\n"
        "window is needed; a plug-in that reports it only while its editor is open shows\n"
        "it as not reported. On X11 the size is asked only when DISPLAY names a display.\n"
        "  -h, --help      show this text\n"
        "  -V, --version   show the tool's version\n"
        "  --json          write one JSON document instead of the text (see vst2-info(1))\n"
        "  --no-init       do not initialise: list what a host that never opens the plug-in\n"
        "                  learns (some plug-ins, DPF's among them, answer little then)\n"
        "  --max-list N    list at most N parameters and N programs (default 128)\n"
        "With one PATH, presets and banks (done in the order given, after the listing):\n"
        "  --save-fxp FILE   save the current program as a preset\n"
        "  --load-fxp FILE   load a preset into the current program\n"
        "  --save-fxb FILE   save all programs as a bank\n"
        "  --load-fxb FILE   load a bank\n"
        "Checking (each plug-in in a child process of its own, a time limit per step):\n"
        "  --check           run the steps of the level among load, editor, audio,\n"
        "                    latency, tail, midi-out, in-place, parameters, state, alloc,\n"
        "                    sweep, subnormals, fuzz, restore, threads,\n"
        "                    editor-while-processing, editor-init and unload; one line\n"
        "                    per plug-in with a word per step (pass, fail, crash, hang,\n"
        "                    n/a), then a summary\n"
        "  --level N         strictness 1 to 10 (default 5): the steps run when --steps\n"
        "                    is not given, and their thresholds (see vst2-info(1))\n"
        "  --steps LIST      only these steps, comma-separated (load always runs)\n"
        "  --seed N          the fuzz step's first random seed (default 1)\n"
        "  --repeat N        the fuzz step's rounds, each from the next seed (default 1)\n"
        "  --jobs N          check N plug-ins at a time (default 1)\n"
        "  --timeout SECONDS the time limit of each step (default 60)\n"
        "  --expect FILE     known faults: lines of PLUG-IN STEP RESULT REASON\n"
        "  --shots DIR       save a PNG screenshot of each editor into DIR\n"
        "Scanning (each file examined in a child process with a time limit):\n"
        "  --scan            examine the plug-ins of the folders given, or of VST_PATH,\n"
        "                    LXVST_PATH and the usual folders, into the cache; only files\n"
        "                    that changed since the last scan are examined again\n"
        "  --rescan          the same, examining every file again, blocklisted ones too\n"
        "  --list            print the cache: what is installed, and what is blocklisted\n"
        "                    (crashed, hung or failed to load) and why\n"
        "  --cache FILE      the cache file (default $XDG_CACHE_HOME/nuvvsthost/plugins.cache)\n"
        "  With --scan, --jobs defaults to the number of processors and --timeout to 30.\n"
        "A PATH may also be a plug-in's name or unique ID, found in the cache, and\n"
        "PATH@NAME one plug-in of a shell file, by its name or ID (PrS1, 0x50725331).\n"
        "Exit status: 0 when all went well, 1 when a plug-in did not load or a file action\n"
        "failed, or, with --check, when a step crashed, hung or failed and was not expected;\n"
        "2 for a usage error.\n",
        out);
}

// A whole non-negative number, or -1.
long ParseCount(const char* text)
{
    if (!text || !*text) return -1;
    long value = 0;
    for (const char* c = text; *c; ++c)
    {
        if (!isdigit(static_cast<unsigned char>(*c)) || value > 100000000L) return -1;
        value = value * 10 + (*c - '0');
    }
    return value;
}

bool ParseSteps(const std::string& list, bool steps[kStepCount])
{
    std::fill(steps, steps + kStepCount, false);
    steps[kStepLoad] = true;
    size_t start = 0;
    while (start <= list.size())
    {
        const size_t comma = list.find(',', start);
        const std::string name =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const int step = StepByName(name);
        if (step < 0) return false;
        steps[step] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

const char kShortUsage[] =
    "usage: vst2-info [OPTIONS] PATH...  |  vst2-info --check [OPTIONS] PATH...\n"
    "see vst2-info --help\n";

int UsageError(const std::string& message)
{
    fprintf(stderr, "vst2-info: %s\n", message.c_str());
    fputs(kShortUsage, stderr);
    return 2;
}

// Parses the command line; returns -1 to go on, or the exit status.
int ParseOptions(int argc, char** argv, SOptions& options)
{
    bool pathsOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // The short forms of the two options every command-line tool takes.
        if (!pathsOnly && arg == "-h") arg = "--help";
        if (!pathsOnly && arg == "-V") arg = "--version";
        if (!pathsOnly && arg.size() >= 2 && arg[0] == '-' && arg[1] != '-')
            return UsageError("unknown option " + arg +
                              " (a path that starts with - goes after --)");
        if (pathsOnly || arg.size() < 2 || arg.compare(0, 2, "--") != 0)
        {
            options.vctPaths.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            pathsOnly = true;
            continue;
        }
        if (IsFileOption(argv[i]))
        {
            if (!value)
            {
                fprintf(stderr, "vst2-info: %s needs a FILE\n", argv[i]);
                return 2;
            }
            options.vctFileActions.push_back({arg, value});
            ++i;
            continue;
        }
        if (arg == "--help")
        {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--version")
        {
            printf("vst2-info %s\n", NUV_VERSION);
            return 0;
        }
        if (arg == "--no-init")
            options.bInitialise = false;
        else if (arg == "--json")
            options.bJson = true;
        else if (arg == "--check")
            options.bCheck = true;
        else if (arg == "--check-child")
            options.bChild = true;
        else if (bool takesValue = false; IsScanOption(arg, takesValue))
        {
            if (!TakeScanOption(arg, value, options.scan)) return UsageError(arg + " needs a FILE");
            i += takesValue ? 1 : 0;
        }
        else if (arg == "--max-list" || arg == "--jobs" || arg == "--report-fd")
        {
            const long count = ParseCount(value);
            if (count < 0 || (arg == "--jobs" && count < 1))
                return UsageError(arg + " needs a whole number" +
                                  (arg == "--jobs" ? " from 1" : ""));
            if (arg == "--max-list") options.lMaxList = count;
            if (arg == "--jobs") options.lJobs = options.scan.lJobs = std::min(count, 256L);
            if (arg == "--report-fd") options.iReportFd = static_cast<int>(std::min(count, 1000L));
            ++i;
        }
        else if (arg == "--seed" || arg == "--repeat")
        {
            const long count = ParseCount(value);
            if (count < 0 || (arg == "--repeat" && (count < 1 || count > 10000)))
                return UsageError(arg + " needs a whole number" +
                                  (arg == "--repeat" ? " from 1 to 10000" : ""));
            if (arg == "--seed") options.ulSeed = static_cast<unsigned long>(count);
            if (arg == "--repeat") options.lRepeat = count;
            ++i;
        }
        else if (arg == "--level")
        {
            const long level = ParseCount(value);
            if (level < kLowestLevel || level > kHighestLevel)
                return UsageError("--level needs a whole number from 1 to 10");
            options.iLevel = static_cast<int>(level);
            ++i;
        }
        else if (arg == "--timeout" || arg == "--step-seconds")
        {
            double seconds = 0.0;
            if (!value || !ParseNumber(value, seconds) || !(seconds > 0.0) || seconds > 86400.0)
                return UsageError(arg + " needs a number of seconds");
            options.dStepSeconds = options.scan.dSeconds = seconds;
            ++i;
        }
        else if (arg == "--steps")
        {
            if (!value || !ParseSteps(value, options.bSteps))
                return UsageError("--steps needs a list of load, editor, audio, latency, tail, "
                                  "midi-out, in-place, parameters, state, alloc, sweep, "
                                  "subnormals, fuzz, restore, threads, editor-while-processing, "
                                  "editor-init, "
                                  "unload");
            options.bStepsGiven = true;
            ++i;
        }
        else if (arg == "--expect" || arg == "--shots")
        {
            if (!value) return UsageError(arg + " needs a " + (arg == "--expect" ? "FILE" : "DIR"));
            (arg == "--expect" ? options.strExpect : options.strShots) = value;
            ++i;
        }
        else
            return UsageError("unknown option " + arg);
    }
    // Without a list of steps, the level chooses them; a child is always given its list.
    if (!options.bStepsGiven && !options.bChild)
        for (int s = 0; s < kStepCount; ++s)
            options.bSteps[s] = StepAtLevel(s, options.iLevel);
    if (options.vctPaths.empty() && !WantsScanCommand(options.scan))
    {
        fputs(kShortUsage, stderr);
        return 2;
    }
    if (!options.vctFileActions.empty() && options.vctPaths.size() != 1)
    {
        fprintf(stderr, "vst2-info: presets and banks work on exactly one plug-in\n");
        return 2;
    }
    if (options.bCheck && !options.vctFileActions.empty())
        return UsageError("--check takes no preset or bank options");
    return -1;
}

// The exit status once everything has gone to `out`: output that could not be written in full
// is a failure, whatever the plug-ins did.
int Written(FILE* out, int status)
{
    errno = 0;
    const bool flushed = fflush(out) == 0;
    const int error = errno;
    if (flushed && !ferror(out)) return status;
    fprintf(stderr, "vst2-info: cannot write the output%s%s\n", error ? ": " : "",
            error ? strerror(error) : "");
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
