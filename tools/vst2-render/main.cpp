// vst2-render: renders audio and MIDI files through a chain of VST2 plug-ins, offline, and
// writes WAV or FLAC files; with several inputs, each in a child process of its own.
#include "Batch.h"
#include "FileBytes.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "OutputClashes.h"
#include "OwnExecutable.h"
#include "PluginNames.h"
#include "RenderFile.h"
#include "RenderOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Each entry of `files` must already be a complete JSON value, since it goes into the array
// unquoted through Raw. An empty list still gives a report, with an empty array.
bool WriteReport(const std::string& path, const std::vector<std::string>& files)
{
    CJsonWriter json;
    json.BeginObject();
    json.Field("tool", "vst2-render");
    json.Field("version", NUV_VERSION);
    json.Key("files");
    json.BeginArray();
    for (const std::string& file : files)
        json.Raw(file);
    json.EndArray();
    json.EndObject();
    const std::string text = json.Text() + "\n";
    return nuv::WriteFileBytes(path.c_str(), text.data(), static_cast<long>(text.size()));
}

void PrintWarnings(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
        fprintf(stderr, "vst2-render: warning: %s\n", warning.c_str());
}

// The line that stays on a terminal after the progress bar is erased: what was written, how
// long, how loud and how fast.
void PrintSummary(const SFileFigures& figures)
{
    // The loudest channel stands for the whole file, as a linear value until it is printed.
    double peak = 0;
    for (const SChannelFigures& channel : figures.vctChannels)
        peak = std::max(peak, channel.dPeak);
    // A rate that was never set counts as 1, so the divisions below cannot divide by zero.
    const double rate = figures.dRate > 0 ? figures.dRate : 1;
    // At 48000 Hz, 96000 frames print as 2.00 s. A linear peak of 0.5 prints as -6.0 dBFS, and a
    // silent file takes the "-inf" branch because zero has no logarithm.
    fprintf(stderr,
            "%s: %ld channels, %s s (%lld frames, tail %s s), peak %s dBFS, %sx real time\n",
            figures.strOutput.c_str(), figures.lOutputChannels,
            FormatNumber("%.2f", double(figures.Render.framesOut) / rate).c_str(),
            static_cast<long long>(figures.Render.framesOut),
            FormatNumber("%.2f", double(figures.Render.tailFrames) / rate).c_str(),
            peak > 0 ? FormatNumber("%.1f", 20 * std::log10(peak)).c_str() : "-inf",
            FormatNumber("%.1f", figures.dRealTime).c_str());
}
} // namespace

// Exit status 2 means the command line could not be turned into jobs; 1 means that a check of the
// outputs, a render or a report failed. A batch's child runs through the same parsing and planning
// as its parent before it branches off to its single job.
int main(int argc, char** argv)
{
    // Tested before the options are parsed, because a scan child is started with arguments of its
    // own and its result is the exit status.
    if (IsScanChild(argc, argv)) return RunScanChild(argv);
    // Kept as given, since RenderBatch needs the raw arguments as well as the parsed options.
    const std::vector<std::string> args(argv + 1, argv + argc);
    SRenderOptions options;
    bool help, version;
    std::string error;
    if (!ParseRenderOptions(args, options, help, version, error))
    {
        fprintf(stderr, "vst2-render: %s\n", error.c_str());
        return 2;
    }
    if (help)
    {
        PrintRenderUsage(stdout);
        return 0;
    }
    if (version)
    {
        printf("vst2-render %s\n", NUV_VERSION);
        return 0;
    }
    // Runs before the jobs are planned and may change `options`, so everything below sees the
    // resolved plug-ins.
    if (!ResolvePluginNames(options, argv[0], error))
    {
        fprintf(stderr, "vst2-render: %s\n", error.c_str());
        return 2;
    }
    std::vector<SRenderJob> jobs;
    if (!PlanJobs(options, jobs, error))
    {
        fprintf(stderr, "vst2-render: %s\n", error.c_str());
        return 2;
    }
    // With stderr redirected to a file or pipe there is no bar and no summary either; warnings and
    // errors are still printed.
    const bool progress = !options.bQuiet && isatty(STDERR_FILENO);
    // Nothing written replaces what is read, or another output.
    if (options.lJob < 0 && !CheckOutputs(options, jobs, error))
    {
        fprintf(stderr, "vst2-render: %s\n", error.c_str());
        return 1;
    }
    // A batch into a folder that is not there fails once, not once for every file.
    if (jobs.size() > 1 && options.lJob < 0)
    {
        // All outputs of a batch share one folder, so the first job's is enough. "out/a.wav" gives
        // "out/", the slash included.
        const std::string& first = jobs[0].strOutput;
        const std::string folder = first.substr(0, first.find_last_of('/') + 1);
        struct stat status;
        if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        {
            fprintf(stderr, "vst2-render: %s: the output folder does not exist\n", folder.c_str());
            return 1;
        }
    }

    // A child of a batch: one job, its result on the report descriptor.
    if (options.lJob >= 0)
    {
        // `lJob` counts from 0, so with 3 jobs the last valid one is 2. Without a report
        // descriptor the child could not hand back its result.
        if (options.lJob >= static_cast<long>(jobs.size()) || options.iReportFd < 0)
        {
            fprintf(stderr, "vst2-render: --job %ld is not one of the %zu jobs\n", options.lJob,
                    jobs.size());
            return 2;
        }
        SFileFigures figures;
        CProgressReporter reporter(options.iReportFd);
        // The watcher points at the local `reporter`, so it is set just for the render and cleared
        // before the result goes out on the same descriptor.
        SetOutputWatcher(&reporter);
        RenderFile(options, jobs[static_cast<size_t>(options.lJob)], false, figures);
        SetOutputWatcher(nullptr);
        // The result is sent for a failed render too, since it carries the reason to the parent. A
        // result that cannot be written makes the child fail even when its render succeeded.
        if (!WriteJobResult(options.iReportFd, figures)) return 1;
        return figures.bOk ? 0 : 1;
    }

    std::vector<std::string> reports;
    // Once set to 1 it is never reset, so one failed file decides the exit status even if later
    // ones succeed.
    int status = 0;
    if (jobs.size() == 1)
    {
        SFileFigures figures;
        RenderFile(options, jobs[0], progress, figures);
        PrintWarnings(figures.vctWarnings);
        if (!figures.bOk)
        {
            fprintf(stderr, "vst2-render: %s\n", figures.strError.c_str());
            status = 1;
        }
        else if (progress)
            PrintSummary(figures);
        CJsonWriter json(true); // one line per file, as a batch's children give them
        // Written after a failure as well, so the report has an entry for the file either way.
        WriteFileFigures(json, figures);
        reports.push_back(json.Text());
    }
    else
    {
        std::vector<SJobResult> results;
        // The children are started from this program's own executable, found with the help of
        // argv[0].
        RenderBatch(OwnExecutable(argv[0]), args, options, jobs, progress, results);
        // A failed file does not end the loop: every result gets its messages printed and its
        // entry in the report.
        for (const SJobResult& result : results)
        {
            PrintWarnings(result.vctWarnings);
            if (!result.bOk)
            {
                fprintf(stderr, "vst2-render: %s\n", result.strError.c_str());
                status = 1;
            }
            reports.push_back(result.strJson);
        }
        if (progress)
        {
            size_t rendered = 0;
            for (const SJobResult& result : results)
                rendered += result.bOk ? 1 : 0;
            fprintf(stderr, "%zu of %zu files rendered into %s\n", rendered, results.size(),
                    options.strOutput.c_str());
        }
    }
    // Comes last, when the audio is already written: a report that fails changes the exit status
    // but leaves the rendered files in place.
    if (!options.strJson.empty() && !WriteReport(options.strJson, reports))
    {
        fprintf(stderr, "vst2-render: %s: cannot write the report\n", options.strJson.c_str());
        status = 1;
    }
    return status;
}
