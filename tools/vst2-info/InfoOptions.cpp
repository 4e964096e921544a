// The command line of vst2-info: the usage text and the parsing of the options.
#include "InfoOptions.h"

#include "NumberText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Written to the stream given: --help sends it to stdout, while errors print the short usage to
// stderr. The defaults and step names in the text are typed by hand, and the step names appear
// again in the --steps error below, so a new step or default has to be changed in each place.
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
    // Callers pass the next argument unchecked, which is null when the option came last. A missing
    // value and a malformed one therefore give the same -1.
    if (!text || !*text) return -1;
    long value = 0;
    for (const char* c = text; *c; ++c)
    {
        // Only digits pass, so "-3", "+3", "1e3" and " 5" are all refused. The size is tested
        // before the multiplication: the largest number accepted is 1000000009, which still fits a
        // 32-bit long. The cast is needed because isdigit is undefined for a negative char.
        if (!isdigit(static_cast<unsigned char>(*c)) || value > 100000000L) return -1;
        value = value * 10 + (*c - '0');
    }
    return value;
}

// Replaces the whole selection, with load always on. On an unknown name it returns false with the
// array partly filled, so the caller must not go on to use it.
bool ParseSteps(const std::string& list, bool steps[kStepCount])
{
    std::fill(steps, steps + kStepCount, false);
    steps[kStepLoad] = true;
    size_t start = 0;
    // The end itself is included, so a trailing comma leads to one more lookup, of an empty name,
    // instead of being dropped silently. For "audio,tail" the comma is at 5, the first name is
    // characters 0 to 4, and the second starts at 6 and ends the loop. Spaces are not trimmed:
    // "audio, tail" looks up " tail".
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

// Returns the exit status for a usage error, so that a caller can print the message and leave in
// one statement.
int UsageError(const std::string& message)
{
    fprintf(stderr, "vst2-info: %s\n", message.c_str());
    fputs(kShortUsage, stderr);
    return 2;
}
} // namespace

// Returns -1 when the program should carry on with `options`, or else the exit status to end with:
// 0 after --help or --version, 2 after a usage error. Arguments are taken from left to right, so a
// repeated option overrides its earlier value, and --help ends the parsing before any later
// mistake is noticed. After a 2, `options` may be half filled.
int ParseOptions(int argc, char** argv, SOptions& options)
{
    bool pathsOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Only a look ahead: a branch that uses the value must also advance i, or the value would
        // be parsed again as an argument of its own. It is taken as it stands, even when it starts
        // with dashes.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // The short forms of the two options every command-line tool takes.
        if (!pathsOnly && arg == "-h") arg = "--help";
        if (!pathsOnly && arg == "-V") arg = "--version";
        // Must come after -h and -V have been rewritten to their long forms, or it would refuse
        // them. A lone "-" is too short to match and counts as a path.
        if (!pathsOnly && arg.size() >= 2 && arg[0] == '-' && arg[1] != '-')
            return UsageError("unknown option " + arg +
                              " (a path that starts with - goes after --)");
        // After "--" everything is a path, even a name such as "--json".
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
            // Kept in the order given, since a load followed by a save does something else than a
            // save followed by a load.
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
        // --check-child, --report-fd and --step-seconds are accepted here but not listed in the
        // usage text.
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
            // IsScanOption sets takesValue, and the next argument is skipped only when the option
            // used it. The variable is declared in the condition, so it exists only from there to
            // the end of this if chain.
            if (!TakeScanOption(arg, value, options.scan)) return UsageError(arg + " needs a FILE");
            i += takesValue ? 1 : 0;
        }
        else if (arg == "--max-list" || arg == "--jobs" || arg == "--report-fd")
        {
            const long count = ParseCount(value);
            // ParseCount's -1 covers a missing value as well. Zero is allowed for --max-list,
            // which then lists nothing, but not for --jobs.
            if (count < 0 || (arg == "--jobs" && count < 1))
                return UsageError(arg + " needs a whole number" +
                                  (arg == "--jobs" ? " from 1" : ""));
            if (arg == "--max-list") options.lMaxList = count;
            // Stored for both checking and scanning, because the option that chooses between them
            // may still follow. Too large a number is lowered, not refused: --jobs 1000 gives 256.
            if (arg == "--jobs") options.lJobs = options.scan.lJobs = std::min(count, 256L);
            if (arg == "--report-fd") options.iReportFd = static_cast<int>(std::min(count, 1000L));
            ++i;
        }
        else if (arg == "--seed" || arg == "--repeat")
        {
            const long count = ParseCount(value);
            // Seed 0 is valid, but at least one round is required. Unlike --jobs, a --repeat above
            // its limit is refused, not lowered.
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
            // A missing or malformed value comes back as -1, which is below the lowest level, so
            // this one range test catches it too.
            if (level < kLowestLevel || level > kHighestLevel)
                return UsageError("--level needs a whole number from 1 to 10");
            // Only stored here. The steps are chosen after the loop, so --level and --steps may
            // come in either order.
            options.iLevel = static_cast<int>(level);
            ++i;
        }
        else if (arg == "--timeout" || arg == "--step-seconds")
        {
            double seconds = 0.0;
            // Written as !(seconds > 0.0) so that a NaN, which fails every comparison, is refused
            // along with zero and negative numbers. The upper limit is one day.
            if (!value || !ParseNumber(value, seconds) || !(seconds > 0.0) || seconds > 86400.0)
                return UsageError(arg + " needs a number of seconds");
            // Sets both limits, as the command may turn out to be a check or a scan. Without the
            // option each keeps its own default, 60 and 30 seconds according to the usage text.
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
            // Keeps the level from overwriting the list after the loop.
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
    // Scan commands can do without paths, as they have folders of their own to fall back on.
    if (options.vctPaths.empty() && !WantsScanCommand(options.scan))
    {
        fputs(kShortUsage, stderr);
        return 2;
    }
    // The files belong to one plug-in, so several paths would leave it open which one to save from
    // or load into. A scan command without paths gets past the test above but is stopped here if
    // it has file options.
    if (!options.vctFileActions.empty() && options.vctPaths.size() != 1)
    {
        fprintf(stderr, "vst2-info: presets and banks work on exactly one plug-in\n");
        return 2;
    }
    if (options.bCheck && !options.vctFileActions.empty())
        return UsageError("--check takes no preset or bank options");
    // No exit status yet: the caller goes on with the filled options.
    return -1;
}
