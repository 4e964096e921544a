// A batch of renders, each in a child process.
#include "Batch.h"

#include "AudioFiles.h"
#include "ChildProcess.h"
#include "JsonWriter.h"
#include "NumberText.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Set by an interrupt or a termination request: the batch stops its children (which run in
// process groups of their own, out of the terminal's reach) and ends.
volatile sig_atomic_t gStopSignal = 0;

// Only stores the number: the cleanup uses strings and stdio, which a signal handler must not
// touch. RenderBatch looks at it at the top of each round and does the work there.
extern "C" void StopBatch(int signal)
{
    gStopSignal = signal;
}

void CatchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = StopBatch;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// The result of a child that gave no report: how its process ended.
SJobResult Unreported(const SRenderJob& job, const SChildEnd& end, double timeout)
{
    // The figures carry only the names and the error, and go through the same WriteFileFigures as
    // a finished render, so that the report's object for this file has the same leading fields.
    SFileFigures figures;
    figures.strInput = job.strInput;
    figures.strMidi = job.strMidi;
    figures.strOutput = job.strOutput;
    const std::string& file = job.strInput.empty() ? job.strMidi : job.strInput;
    // A child that never started is told apart first: RenderBatch fills in nothing but the error
    // of its SChildEnd, so the other two branches would have no end to describe.
    if (!end.bStarted)
        figures.strError = file + ": no render process could be started: " + end.strError;
    else if (end.bKilled)
        figures.strError = file + ": the render made no progress for " +
                           FormatNumber("%g", timeout) + " s (a plug-in hangs?) and was stopped";
    else
        figures.strError =
            file + ": the render process " + end.Describe() + " (a plug-in crashed?)";
    CJsonWriter json(true);
    WriteFileFigures(json, figures);
    return {false, figures.strError, json.Text(), {}};
}

struct SRunning
{
    // Index into both `jobs` and `results`; it ties a child to its slot whatever order the
    // children end in.
    size_t job;
    std::unique_ptr<CChildProcess> child;
    // Lines without one of the tags below: the status line first, then the JSON object.
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    std::string temporary; // the output's temporary file, as the child told it
};

// The tags of the child's lines, written by CProgressReporter and WriteJobResult and matched by
// TakeLines. A result line starts with "ok", "failed" or the JSON object's brace, so it is not
// mistaken for a tagged one.
constexpr char kTemporaryLine[] = "temporary\t";
constexpr char kProgressLine[] = "progress\t";
constexpr char kWarningLine[] = "warning\t";

bool StartsWith(const std::string& text, const char* start)
{
    return text.compare(0, strlen(start), start) == 0;
}

// The report is read line by line: a line break inside a path or a message would split its record,
// and the remainder would be taken for a result line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// A write may take only part of the text, so it goes on from where the last one stopped. An
// interrupted call is repeated; any other failure gives false, with part of the text possibly
// sent.
bool WriteAll(int fd, const std::string& text)
{
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = write(fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Takes the lines the child has sent so far: its temporary file, progress (which moves its time
// limit on), warnings, and the lines of its result.
void TakeLines(SRunning& job, double timeout)
{
    std::string line;
    while (job.child->TakeReportLine(line))
    {
        if (StartsWith(line, kTemporaryLine))
            job.temporary = line.substr(strlen(kTemporaryLine));
        else if (StartsWith(line, kProgressLine))
            job.child->SetTimeLimit(timeout);
        else if (StartsWith(line, kWarningLine))
            job.warnings.push_back(line.substr(strlen(kWarningLine)));
        else
            job.lines.push_back(line);
    }
}

// Removes the temporary output of a child that could not remove it itself.
void RemoveTemporary(const SRunning& job)
{
    // Once the child has renamed its output over the target, the temporary name is gone, the check
    // fails and the finished file stays.
    if (!job.temporary.empty() && IsTemporaryFile(job.temporary)) unlink(job.temporary.c_str());
}
} // namespace

void CProgressReporter::Started(const std::string& temporary)
{
    WriteAll(m_iFd, kTemporaryLine + OneLine(temporary) + "\n");
}

void CProgressReporter::Wrote(int64_t frames)
{
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // The negative start value lets the first call through. With calls at 10.00, 10.15 and 10.25
    // s, the first and the last are sent. The steady clock keeps the interval right when the
    // system time is changed.
    if (m_dLast >= 0 && now - m_dLast < 0.2) return;
    m_dLast = now;
    WriteAll(m_iFd, kProgressLine + std::to_string(frames) + "\n");
}

bool WriteJobResult(int fd, const SFileFigures& figures)
{
    CJsonWriter json(true);
    WriteFileFigures(json, figures);
    std::string text;
    for (const std::string& warning : figures.vctWarnings)
        text += kWarningLine + OneLine(warning) + "\n";
    // These two lines must come in this order, after the warnings: the parent takes the first
    // untagged line as the status and the second as the JSON, whose text must therefore stay on
    // one line.
    text +=
        (figures.bOk ? "ok\t" : "failed\t") + OneLine(figures.strError) + "\n" + json.Text() + "\n";
    return WriteAll(fd, text);
}

void RenderBatch(const std::string& self, const std::vector<std::string>& args,
                 const SRenderOptions& options, const std::vector<SRenderJob>& jobs, bool progress,
                 std::vector<SJobResult>& results)
{
    constexpr int kReportFd = 3;
    // Every slot exists before the first child starts, so results can be filled in any order.
    results.assign(jobs.size(), SJobResult());
    std::vector<SRunning> running;
    size_t next = 0, done = 0;
    CatchStopSignals();
    while (next < jobs.size() || !running.empty())
    {
        if (gStopSignal != 0)
        {
            for (SRunning& job : running)
            {
                // Lines are taken before and after the child is ended, so that a temporary file it
                // told of late is still known when it comes to removing it.
                job.child->Read();
                TakeLines(job, options.dTimeout);
                job.child->Finish(true);
                TakeLines(job, options.dTimeout);
                RemoveTemporary(job);
            }
            if (progress) fputs("\r\033[K", stderr);
            fprintf(stderr, "vst2-render: stopped by signal %d after %zu of %zu files\n",
                    static_cast<int>(gStopSignal), done, jobs.size());
            // The signal's own default ends the process, with its status.
            signal(gStopSignal, SIG_DFL);
            raise(gStopSignal);
            // Reached only if the raised signal did not end the process; for SIGINT, number 2, the
            // status is then 130.
            _exit(128 + gStopSignal);
        }
        // A job that fails to start counts as done at once and takes no place among the running
        // ones. The job limit must be at least 1: with 0 nothing would start and the outer loop
        // would not end.
        while (running.size() < static_cast<size_t>(options.lJobs) && next < jobs.size())
        {
            std::vector<std::string> childArgs{self};
            childArgs.insert(childArgs.end(), args.begin(), args.end());
            childArgs.insert(childArgs.end(), {"--job", std::to_string(next), "--report-fd",
                                               std::to_string(kReportFd), "--quiet"});
            SRunning job{next, std::make_unique<CChildProcess>(), {}, {}, {}};
            std::string error;
            if (!job.child->Start(childArgs, kReportFd, options.dTimeout, error))
            {
                SChildEnd end;
                end.strError = error;
                results[next] = Unreported(jobs[next], end, options.dTimeout);
                ++done;
            }
            else
                running.push_back(std::move(job));
            ++next;
        }
        std::vector<CChildProcess*> children;
        for (SRunning& job : running)
            children.push_back(job.child.get());
        // Every start of this round may have failed, which leaves no child to wait for.
        if (!children.empty()) WaitForChildren(children, 100);
        for (size_t i = 0; i < running.size();)
        {
            SRunning& job = running[i];
            // Reading comes before the time check, so that progress already sent moves the limit
            // on before the child is judged to be overdue.
            job.child->Read();
            TakeLines(job, options.dTimeout);
            const bool ended = job.child->HasEnded();
            const bool overrun = !ended && job.child->PastTimeLimit();
            if (!ended && !overrun)
            {
                ++i;
                continue;
            }
            const SChildEnd end = job.child->Finish(overrun);
            TakeLines(job, options.dTimeout);
            SJobResult& result = results[job.job];
            // A result counts only from a child that exited by itself with both lines sent; one
            // that crashed after reporting is treated as unreported.
            if (!overrun && job.lines.size() >= 2 && end.Exited())
            {
                const std::string& status = job.lines[0];
                const size_t tab = status.find('\t');
                // Success needs both the word and exit code 0. For "failed", a tab and "a.wav:
                // read error", the tab is at 6, the compared part is "failed" and the error is the
                // text after it.
                result.bOk = status.compare(0, tab, "ok") == 0 && end.ExitCode() == 0;
                result.strError = tab == std::string::npos ? "" : status.substr(tab + 1);
                result.strJson = job.lines[1];
            }
            else
            {
                // A child that was killed could not remove its unfinished output.
                RemoveTemporary(job);
                result = Unreported(jobs[job.job], end, options.dTimeout);
            }
            // Set after both branches, since Unreported returns an empty list that would replace
            // the warnings sent before a crash.
            result.vctWarnings = job.warnings;
            ++done;
            if (progress)
            {
                fprintf(stderr, "\r\033[K%zu of %zu files rendered", done, jobs.size());
                fflush(stderr);
            }
            // The next child moves into place i, so i is not advanced; `job` must not be used
            // after this.
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
    if (progress) fputs("\r\033[K", stderr);
}
