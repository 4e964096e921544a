// vst2-render's command line.
#include "RenderOptions.h"

#include "NumberText.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// The length is tested first because the subtraction is unsigned and would wrap for a text shorter
// than its ending. Case matters here, so OutputFormat lowers the path before asking.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Changes only the ASCII letters A to Z, whatever the locale, and leaves other bytes alone, such
// as those of UTF-8 names. It works on its own copy, so the caller's string is untouched.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist
// gives false, which is why a folder still to be made has to be named with a slash at its end.
bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The name of a path without its folder.
std::string BaseName(const std::string& path)
{
    // "/in/take.wav" gives "take.wav", and a path that ends in a slash gives an empty name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the text as a decimal number and then asks that it has no fraction, so "1e3" is 1000 and
// "2.0" is 2, while "2.5" is refused. Both bounds are included. On failure `value` is left as it
// was, so an option keeps its default.
bool ParseWhole(const std::string& text, long low, long high, long& value)
{
    double number;
    if (!ParseDecimal(text, number) || number != static_cast<double>(static_cast<long>(number)))
        return false;
    if (number < static_cast<double>(low) || number > static_cast<double>(high)) return false;
    value = static_cast<long>(number);
    return true;
}

// KEY=VALUE split at its first "=", both sides present.
bool SplitAssignment(const std::string& text, std::pair<std::string, std::string>& parts)
{
    const size_t equals = text.find('=');
    // Refuses a text with no "=", an empty key or an empty value: "=0.5" and "gain=" both fail.
    // Later equals signs stay in the value, so "gain=a=b" splits into "gain" and "a=b".
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) return false;
    parts = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}
} // namespace

// Walks over the text to check its form before ParseNumber converts it: an optional sign, digits
// with an optional fraction, and an optional exponent. Spaces, hexadecimal and words such as "inf"
// or "nan" fail this check. `value` is not touched until the whole text has passed.
bool ParseDecimal(const std::string& text, double& value)
{
    size_t at = 0;
    // Moves `at` past a run of digits and returns how many there were. 0 means none, which the
    // callers below treat as an error or not by where they stand.
    auto digits = [&]()
    {
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t whole = at;
    const size_t wholeDigits = digits();
    // No leading zeros: "007" and "00.5" are refused, while "0" and "0.5" have a single digit
    // before the point and pass.
    if (wholeDigits > 1 && text[whole] == '0') return false;
    size_t fractionDigits = 0;
    if (at < text.size() && text[at] == '.')
    {
        ++at;
        fractionDigits = digits();
    }
    // Digits on one side of the point are enough, so ".5" and "5." pass; a lone "." or "+" has
    // none and fails.
    if (wholeDigits + fractionDigits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        // An exponent needs digits after its optional sign: "1e-3" passes, "1e" and "1e+" do not.
        if (digits() == 0) return false;
    }
    // Anything left over fails the text: for "5s" the walk stops at 1 while the size is 2.
    return at == text.size() && ParseNumber(text, value);
}

// Goes by the ending alone, in any case: "Mix.WAV" gives "wav". An empty result means no known
// format. RenderFile refuses an output for it, while PlanJobs asks about input names to see
// whether their ending can be kept.
std::string OutputFormat(const std::string& path)
{
    const std::string lower = Lower(path);
    if (EndsWith(lower, ".wav")) return "wav";
    if (EndsWith(lower, ".w64")) return "w64";
    if (EndsWith(lower, ".flac")) return "flac";
    return "";
}

// One pass over the arguments from left to right, then checks on the whole. The first error ends
// it with false and a message, leaving `options` partly filled. It does not reset `options`, so
// the caller passes a new one. --help and --version return true at once without the final checks,
// so the caller must look at those flags before using anything else.
bool ParseRenderOptions(const std::vector<std::string>& args, SRenderOptions& options, bool& help,
                        bool& version, std::string& error)
{
    help = version = false;
    // The plug-in that following options belong to, null until the first is named. It points into
    // options.vctPlugins and is taken anew after each addition, since growing the vector can move
    // its elements.
    SPluginOptions* plugin = nullptr;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // Takes the next argument as this option's value and moves the loop's own index, so that
        // the value is not read again as an option or a plug-in. A value may begin with a dash: it
        // is taken as it is.
        auto value = [&](std::string& out) -> bool
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](double low, double high, double& out) -> bool
        {
            std::string text;
            if (!value(text)) return false;
            double parsed;
            // Both bounds are included. `out` is written only after the test, so a refused value
            // leaves the option at what it was.
            if (!ParseDecimal(text, parsed) || !(parsed >= low && parsed <= high))
            {
                error = arg + " " + text + ": not a number from " + FormatNumber("%g", low) +
                        " to " + FormatNumber("%g", high);
                return false;
            }
            out = parsed;
            return true;
        };
        auto whole = [&](long low, long high, long& out) -> bool
        {
            std::string text;
            if (!value(text)) return false;
            if (!ParseWhole(text, low, high, out))
            {
                error = arg + " " + text + ": not a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high);
                return false;
            }
            return true;
        };
        std::string text;

        if (arg == "--help" || arg == "-h")
        {
            help = true;
            return true;
        }
        if (arg == "--version")
        {
            version = true;
            return true;
        }
        // The options of the plug-in before them.
        if (arg == "--fxp" || arg == "--fxb" || arg == "--program" || arg == "--state" ||
            arg == "--param" || arg == "--automate" || arg == "--io")
        {
            // Order matters on this command line: in "a.so --program 3 b.so --program 5", 3 goes
            // to a.so and 5 to b.so. Before the first plug-in there is nothing to set.
            if (!plugin)
            {
                error = arg + " belongs after the plug-in it sets";
                return false;
            }
            // `arg` matches at most one of these tests, and the value is fetched only behind the
            // match, so one value is consumed per option.
            if (arg == "--fxp" && !value(plugin->strFxp)) return false;
            if (arg == "--fxb" && !value(plugin->strFxb)) return false;
            if (arg == "--state" && !value(plugin->strState)) return false;
            if (arg == "--program" && !whole(0, 65535, plugin->lProgram)) return false;
            if (arg == "--io")
            {
                if (!value(text)) return false;
                const size_t colon = text.find(':');
                // "16:2" sets 16 inputs and 2 outputs. A missing side, as in "16:", becomes an
                // empty text, which ParseWhole refuses. The inputs may already be stored when the
                // outputs fail, but the parse ends there.
                if (colon == std::string::npos ||
                    !ParseWhole(text.substr(0, colon), 0, 1024, plugin->lInputs) ||
                    !ParseWhole(text.substr(colon + 1), 0, 1024, plugin->lOutputs))
                {
                    error =
                        "--io " + text + ": expected INPUTS:OUTPUTS, whole numbers from 0 to 1024";
                    return false;
                }
            }
            if (arg == "--param" || arg == "--automate")
            {
                // The pair is kept as text, because a key may be a parameter's name, which cannot
                // be looked up until the plug-in is loaded. Repeated options add up in the order
                // given.
                if (!value(text)) return false;
                std::pair<std::string, std::string> parts;
                if (!SplitAssignment(text, parts))
                {
                    error = arg + " " + text +
                            ": expected INDEX=" + (arg == "--param" ? "VALUE" : "TIME:VALUE,...") +
                            " or NAME=...";
                    return false;
                }
                (arg == "--param" ? plugin->vctParams : plugin->vctAutomations).push_back(parts);
            }
            // Without this the argument would go on to the render's own options below and end as
            // an unknown one.
            continue;
        }
        if (arg == "-i" || arg == "--input")
        {
            // Each -i adds an input, and PlanJobs makes one job of each.
            if (!value(text)) return false;
            options.vctInputs.push_back(text);
        }
        else if (arg == "--midi")
        {
            if (!value(text)) return false;
            options.vctMidi.push_back(text);
        }
        else if (arg == "-o" || arg == "--output")
        {
            // Inputs may repeat but the output may not: a batch names one folder, not a file per
            // input.
            if (!options.strOutput.empty())
            {
                error = "-o is given twice";
                return false;
            }
            if (!value(options.strOutput)) return false;
        }
        else if (arg == "--rate")
        {
            long rate;
            // Only whole rates are taken. OpenFiles compares the rate exactly with that of the
            // audio file, and whole numbers in this range are exact as a double.
            if (!whole(8000, 768000, rate)) return false;
            options.dRate = static_cast<double>(rate);
        }
        else if (arg == "--block")
        {
            // DPF-built plug-ins assert blocks of at least 2 frames.
            if (!whole(2, 65536, options.lBlock)) return false;
        }
        else if (arg == "--tail")
        {
            if (!value(text)) return false;
            double seconds;
            // Three forms share one option. "auto" leaves the seconds alone, a zero in any
            // spelling such as "0" or "0.0" means no tail, and "2.5" means a fixed tail of 2.5 s.
            if (text == "auto")
                options.eTail = ETail::kAuto;
            else if (ParseDecimal(text, seconds) && seconds >= 0 && seconds <= 3600)
            {
                options.eTail = seconds == 0 ? ETail::kNone : ETail::kFixed;
                options.dTailSeconds = seconds;
            }
            else
            {
                error = "--tail " + text + ": expected auto, 0 or SECONDS up to 3600";
                return false;
            }
        }
        else if (arg == "--max-tail")
        {
            if (!number(0, 3600, options.dMaxTail)) return false;
        }
        else if (arg == "--pcm")
        {
            long bits;
            if (!whole(16, 24, bits)) return false;
            // The range above also lets 17 to 23 through, so these are refused here: "20" is a
            // whole number in range but not a width that can be chosen.
            if (bits != 16 && bits != 24)
            {
                error = "--pcm " + std::to_string(bits) + ": expected 16 or 24";
                return false;
            }
            options.iPcm = static_cast<int>(bits);
        }
        else if (arg == "--channels")
        {
            if (!whole(1, 4096, options.lChannels)) return false;
        }
        else if (arg == "--tempo")
        {
            if (!number(1, 1000, options.dTempo)) return false;
        }
        else if (arg == "--time-signature")
        {
            if (!value(text)) return false;
            const size_t slash = text.find('/');
            long beats = 0, unit = 0;
            // The last test accepts powers of two only, as unit & (unit - 1) clears the lowest set
            // bit: 8 & 7 is 0, but 6 & 5 is 4, so 4/6 is refused. It runs after the range check,
            // which keeps out 0, the one other number that would pass it.
            if (slash == std::string::npos || !ParseWhole(text.substr(0, slash), 1, 64, beats) ||
                !ParseWhole(text.substr(slash + 1), 1, 64, unit) || (unit & (unit - 1)) != 0)
            {
                error = "--time-signature " + text +
                        ": expected BEATS/UNIT, BEATS from 1 to 64, UNIT 1, 2, 4 ... 64";
                return false;
            }
            options.iBeats = static_cast<int>(beats);
            options.iBeatUnit = static_cast<int>(unit);
        }
        else if (arg == "--mix-down")
            options.bMixDown = true;
        else if (arg == "--sidechain")
        {
            if (!value(options.strSidechain)) return false;
        }
        else if (arg == "--midi-out")
        {
            if (!value(options.strMidiOut)) return false;
        }
        else if (arg == "--max-length")
        {
            if (!number(0, 1.0e9, options.dMaxLength)) return false;
            // The range of number() includes its lower end, so 0 gets this far and needs its own
            // refusal. The upper end, a billion seconds, is about 31.7 years.
            if (options.dMaxLength <= 0)
            {
                error = "--max-length must be more than 0 seconds";
                return false;
            }
        }
        else if (arg == "--allow-non-finite")
            options.bAllowNonFinite = true;
        else if (arg == "--isolate")
            options.bIsolate = true;
        else if (arg == "--jobs")
        {
            if (!whole(1, 256, options.lJobs)) return false;
        }
        else if (arg == "--timeout")
        {
            if (!number(1, 1e6, options.dTimeout)) return false;
        }
        else if (arg == "--json")
        {
            if (!value(options.strJson)) return false;
        }
        else if (arg == "--quiet" || arg == "-q")
            options.bQuiet = true;
        else if (arg == "--job")
        {
            // The upper end is 1073741824. This option and --report-fd are accepted here but do
            // not appear in the usage text.
            if (!whole(0, 1L << 30, options.lJob)) return false;
        }
        else if (arg == "--report-fd")
        {
            long fd;
            // Starts at 3 because 0, 1 and 2 are standard input, output and error.
            if (!whole(3, 1024, fd)) return false;
            options.iReportFd = static_cast<int>(fd);
        }
        else if (!arg.empty() && arg[0] == '-')
        {
            // Comes after the known options, so whatever else starts with a dash is an error and
            // not a plug-in. A plug-in file with such a name can be given as "./-name".
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
        else
        {
            // Anything that is no option names a plug-in. The order in which they are added is the
            // order of the chain, and the new one receives the plug-in options that follow.
            options.vctPlugins.emplace_back();
            plugin = &options.vctPlugins.back();
            plugin->strPath = arg;
        }
    }
    // These checks wait for the end of the pass because inputs, output and plug-ins may come in
    // any order. Each sets the message and returns false in one statement through the comma
    // operator.
    if (options.vctInputs.empty() && options.vctMidi.empty())
        return (error = "no input: give -i FILE or --midi FILE (see --help)"), false;
    if (options.strOutput.empty()) return (error = "no output: give -o FILE"), false;
    if (options.vctPlugins.empty()) return (error = "no plug-in to render through"), false;
    // A value above 0 is the sign that the option was given.
    if (!options.vctMidi.empty() && (options.dTempo > 0 || options.iBeats > 0))
        return (error = "--tempo and --time-signature are for renders without --midi (a MIDI "
                        "file's own tempo map sets its transport)"),
               false;
    // PlanJobs pairs the first MIDI file with every audio input, so a second one would go unused.
    // Without audio inputs several are welcome, one job for each.
    if (!options.vctInputs.empty() && options.vctMidi.size() > 1)
        return (error = "with audio inputs, give at most one --midi file (it plays with each)"),
               false;
    return true;
}

namespace
{
// --midi-out: the file of one job, or in a folder each job's output name with .mid.
bool PlanMidiOutputs(const SRenderOptions& options, std::vector<SRenderJob>& jobs,
                     std::string& error)
{
    const std::string& midiOut = options.strMidiOut;
    if (midiOut.empty()) return true;
    // A slash at the end makes it a folder whether or not it exists yet; without one it has to
    // exist already.
    const bool folder = EndsWith(midiOut, "/") || IsFolder(midiOut);
    if (!folder)
    {
        // Stricter than -o, which PlanJobs takes as a folder as soon as there are several jobs:
        // here a batch must be given a folder that can be told as one.
        if (jobs.size() > 1)
            return (error = "--midi-out " + midiOut +
                            ": a batch writes one MIDI file per output: name a folder (ending "
                            "in /)"),
                   false;
        jobs[0].strMidiOut = midiOut;
        return true;
    }
    const std::string prefix = EndsWith(midiOut, "/") ? midiOut : midiOut + "/";
    for (SRenderJob& job : jobs)
    {
        // Only the last ending is replaced: "take.1.wav" becomes "take.1.mid". A name without a
        // dot, or with its only dot in front, is kept whole, so ".wav" gives ".wav.mid".
        const std::string name = BaseName(job.strOutput);
        const size_t dot = name.find_last_of('.');
        job.strMidiOut =
            prefix + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".mid";
    }
    return true;
}
} // namespace

// Turns the inputs into jobs and then gives each its output names. It needs at least one input,
// which ParseRenderOptions has made sure of, because the single-file case uses jobs[0] without a
// check. After a failure `jobs` may still hold a partial plan that is not to be rendered.
bool PlanJobs(const SRenderOptions& options, std::vector<SRenderJob>& jobs, std::string& error)
{
    jobs.clear();
    // Audio inputs decide the number of jobs when there are any: three of them with one MIDI file
    // make three jobs that each play it. Otherwise each MIDI file is a job with an empty audio
    // input, which is how RenderFile tells the two apart.
    if (!options.vctInputs.empty())
        for (const std::string& input : options.vctInputs)
            jobs.push_back({input, options.vctMidi.empty() ? "" : options.vctMidi[0], ""});
    else
        for (const std::string& midi : options.vctMidi)
            jobs.push_back({"", midi, ""});

    const std::string& output = options.strOutput;
    // Several jobs make the output a folder even without a slash at its end or a folder on disk:
    // two inputs with "-o out" are written to "out/".
    const bool folder = jobs.size() > 1 || EndsWith(output, "/") || IsFolder(output);
    if (!folder)
    {
        // The name is taken as given. Its ending is not checked here but in OpenFiles, when the
        // render starts.
        jobs[0].strOutput = output;
        return PlanMidiOutputs(options, jobs, error);
    }
    const std::string prefix = EndsWith(output, "/") ? output : output + "/";
    for (SRenderJob& job : jobs)
    {
        std::string name = BaseName(job.strInput.empty() ? job.strMidi : job.strInput);
        // An input's name is kept when its ending is also an output format, so "a.flac" stays
        // "a.flac". Others get .wav in place of their last ending: "a.aiff" becomes "a.wav" and
        // "take.2.ogg" becomes "take.2.wav".
        if (OutputFormat(name).empty())
        {
            const size_t dot = name.find_last_of('.');
            name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".wav";
        }
        // The folders of the inputs are not kept, so "x/a.wav" and "y/a.wav" both come to the same
        // output, as do "a.aiff" and "a.ogg". The check below turns such a pair down.
        job.strOutput = prefix + name;
    }
    // Two inputs of one name would write one file.
    for (size_t a = 0; a < jobs.size(); ++a)
        for (size_t b = a + 1; b < jobs.size(); ++b)
            if (jobs[a].strOutput == jobs[b].strOutput)
                return (error = jobs[a].strOutput + ": written by two inputs (" +
                                (jobs[a].strInput.empty() ? jobs[a].strMidi : jobs[a].strInput) +
                                " and " +
                                (jobs[b].strInput.empty() ? jobs[b].strMidi : jobs[b].strInput) +
                                ")"),
                       false;
    // Last, because the MIDI names are made from the output names just set.
    return PlanMidiOutputs(options, jobs, error);
}

// Writes the whole help text to the stream the caller picks. The ranges and the forms of the
// options are written out by hand here, such as "2 to 65536" for --block, so a change in
// ParseRenderOptions has to be made in this text as well.
void PrintRenderUsage(FILE* out)
{
    fputs("usage: vst2-render [OPTIONS] -i INPUT... [--midi FILE] -o OUTPUT\n"
          "                   PLUGIN [PLUGIN-OPTIONS]...\n"
          "       vst2-render [OPTIONS] --midi FILE... -o OUTPUT PLUGIN [PLUGIN-OPTIONS]...\n"
          "Renders audio files (WAV, FLAC, AIFF, OGG, ...) and MIDI files (format 0 and 1)\n"
          "offline through a chain of VST2 plug-ins, in the order given, and writes WAV,\n"
          "W64 or FLAC by the output's extension. Numbers are decimal.\n"
          "  -i, --input FILE   an audio input; several make a batch\n"
          "  --midi FILE        a MIDI file played into the first plug-in (with audio\n"
          "                     inputs: one, played with each; without: one job per file)\n"
          "  -o, --output PATH  the output file (.wav: RIFF, RF64 past 4 GiB; .w64; .flac);\n"
          "                     a folder (ending in / or existing) for a batch, where each\n"
          "                     output takes its input's name (.wav unless the input is\n"
          "                     .wav, .w64 or .flac)\n"
          "  --rate HZ          the sample rate: for MIDI alone (default 44100); an audio\n"
          "                     input must already be at this rate (no resampling)\n"
          "  --block N          frames per processing call, 2 to 65536 (default 512)\n"
          "  --tail auto|SECONDS|0\n"
          "                     after the input: until the output stays below -96 dBFS for\n"
          "                     200 ms (auto, the default), a fixed time, or nothing (the\n"
          "                     input's length: --automate points past it are ignored)\n"
          "  --max-tail SECONDS the longest auto tail (default 30)\n"
          "  --pcm 16|24        integer samples (default 32-bit float; FLAC: 24)\n"
          "  --channels N       write only the first N of the last plug-in's outputs\n"
          "  --tempo BPM        the transport's tempo without --midi (default 120)\n"
          "  --time-signature BEATS/UNIT\n"
          "                     the transport's time signature without --midi (default 4/4)\n"
          "  --mix-down         mix an input of more channels than the first plug-in's\n"
          "                     inputs down to them: channel c into input c mod N, averaged\n"
          "  --midi-out PATH    the MIDI the plug-ins send out, as a Standard MIDI File\n"
          "                     (format 0, the render's tempo map, a tick at most a frame);\n"
          "                     a folder (ending in / or existing) for a batch, where each\n"
          "                     file takes its output's name with .mid\n"
          "  --sidechain FILE   a key signal: FILE feeds the first plug-in's inputs after\n"
          "                     its main ones (as many main inputs as it has outputs; LSP's\n"
          "                     sc-* plug-ins take the key on inputs 3-4); silence after\n"
          "                     its end; a mono key feeds every key input, more channels\n"
          "                     are averaged onto them\n"
          "  --max-length SECONDS\n"
          "                     refuse a render longer than this, its tail included\n"
          "                     (default 86400: 24 hours)\n"
          "  --allow-non-finite keep an output with NaN or infinite samples (by default\n"
          "                     such a render fails and writes no file)\n"
          "  --isolate          host the plug-ins out of process (a chain in one worker):\n"
          "                     a plug-in that crashes or hangs fails only its render\n"
          "  --jobs N           render N inputs at once, each in a child process\n"
          "  --timeout SECONDS  stop a child of a batch that writes nothing for this long\n"
          "                     (a hang; default 600); a slow render goes on\n"
          "  --json FILE        a report: per file frames, tail, peak and RMS per channel,\n"
          "                     CPU seconds, x real time and warnings; per plug-in name,\n"
          "                     latency and whether it crashed\n"
          "  -q, --quiet        no progress bar and summary line (only on a terminal)\n"
          "  --help, --version\n"
          "PLUGIN@NAME: one plug-in of a shell file, by its name or ID (PrS1, 0x50725331)\n"
          "After each PLUGIN, its own options:\n"
          "  --fxp FILE         load a preset (also those other hosts write)\n"
          "  --fxb FILE         load a bank; with --program N, then switch to program N\n"
          "  --program N        switch to program N\n"
          "  --state FILE       load a state file the library saved\n"
          "  --param KEY=VALUE  set a parameter (0..1); KEY is its index or its name\n"
          "  --io IN:OUT        run it with IN input and OUT output channels, offered to it\n"
          "                     as its speaker arrangements (IEM's Ambisonic plug-ins at\n"
          "                     order 3: 16); by default its own counts are offered\n"
          "  --automate KEY=T:V,T:V,...\n"
          "                     set the parameter to V at T seconds, at the exact frame\n"
          "Channels: a mono input into a plug-in with two or more inputs feeds all of them;\n"
          "inputs of the plug-in beyond the file's channels get silence; a file with more\n"
          "channels than the first plug-in's inputs is an error unless --mix-down is given.\n"
          "The output has the last plug-in's output count (or --channels N). No output may\n"
          "be an input, a plug-in, a preset, bank, state or MIDI file, or another output.\n"
          "Each is written beside its target and renamed at the end: a failed render leaves\n"
          "no file (or the old one); a symbolic link stays, the file it names is replaced.\n",
          out);
}
