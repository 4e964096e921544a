#include "CheckRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr size_t kOutputKept = 4000;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pipe whose ends are closed in the programs this process starts (the child process takes
// its own ends over on purpose).
bool CloseOnExecPipe(int fds[2])
{
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; false at the end of the stream.
bool ReadAvailable(int fd, std::string& into)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0)
        {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EINTR;
    }
}

std::string EndOfProcess(int status)
{
    if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    if (WIFEXITED(status))
        return "the process ended with status " + std::to_string(WEXITSTATUS(status));
    return "the process ended";
}
} // namespace

struct CCheckRunner::SChild
{
    pid_t pid = -1;
    size_t plugin = 0;
    int reportFd = -1;
    int outputFd = -1;
    std::string report;
    std::string output;
    bool first = true;         // the plug-in's first child, whose load step counts
    int firstStep = kStepLoad; // the first step after loading that this child runs
    int current = -1;          // the step begun and not ended
    int next = kStepLoad;      // the step the child comes to next; -1 when none is left
    int lastEnded = -1;
    Clock::time_point deadline;
    Clock::time_point stepStart;
};

bool CCheckRunner::Spawn(size_t plugin, int firstStep, SChild& child)
{
    int report[2], output[2];
    if (!CloseOnExecPipe(report)) return false;
    if (!CloseOnExecPipe(output))
    {
        close(report[0]);
        close(report[1]);
        return false;
    }
    std::string steps;
    for (int s = firstStep; s < kStepCount; ++s)
        if (m_config.bSteps[s]) steps += std::string(steps.empty() ? "" : ",") + StepName(s);
    std::vector<std::string> args = {m_config.strSelf, "--check-child",
                                     "--report-fd",    "3",
                                     "--steps",        steps.empty() ? std::string("load") : steps,
                                     "--step-seconds", std::to_string(m_config.dStepSeconds)};
    if (!m_config.strShotsDir.empty())
    {
        args.push_back("--shots");
        args.push_back(m_config.strShotsDir);
    }
    args.push_back("--");
    args.push_back(m_vctOutcomes[plugin].strPath);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
    {
        for (int fd : {report[0], report[1], output[0], output[1]})
            close(fd);
        return false;
    }
    if (pid == 0)
    {
        // A process group of its own, so that whatever the plug-in starts is ended with it.
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        dup2(report[1], 3);
        if (report[1] == 3) fcntl(3, F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(report[1]);
    close(output[1]);
    SetNonBlocking(report[0]);
    SetNonBlocking(output[0]);
    child.pid = pid;
    child.plugin = plugin;
    child.reportFd = report[0];
    child.outputFd = output[0];
    child.first = firstStep == kStepLoad;
    child.firstStep = firstStep;
    child.next = kStepLoad;
    child.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(m_config.dStepSeconds));
    child.stepStart = Clock::now();
    return true;
}

void CCheckRunner::HandleLine(SChild& child, const std::string& line)
{
    SPluginOutcome& outcome = m_vctOutcomes[child.plugin];
    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_config.dStepSeconds));
    if (line.compare(0, 5, "name ") == 0)
    {
        if (outcome.strName.empty()) outcome.strName = line.substr(5);
        return;
    }
    if (line.compare(0, 6, "begin ") == 0)
    {
        child.current = StepByName(line.substr(6));
        child.stepStart = Clock::now();
        child.deadline = child.stepStart + limit;
        return;
    }
    if (line.compare(0, 4, "end ") != 0) return;
    const size_t space = line.find(' ', 4);
    const size_t tab = line.find('\t');
    if (space == std::string::npos || tab == std::string::npos) return;
    const int step = StepByName(line.substr(4, space - 4));
    EResult result;
    if (step < 0 || !ResultByWord(line.substr(space + 1, tab - space - 1), result)) return;
    const size_t tab2 = line.find('\t', tab + 1);
    const std::string note =
        line.substr(tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1);
    const std::string facts = tab2 == std::string::npos ? "{}" : line.substr(tab2 + 1);

    child.current = -1;
    child.lastEnded = step;
    child.next = -1;
    for (int s = std::max(step + 1, child.firstStep); s < kStepCount; ++s)
        if (m_config.bSteps[s])
        {
            child.next = s;
            break;
        }
    child.deadline = Clock::now() + limit;

    if (step == kStepLoad && !child.first)
    {
        // A child that goes on after a crash loads the plug-in again; its first load counted.
        if (result == EResult::Pass) return;
        for (int s = m_vctPending[child.plugin]; s < kStepCount; ++s)
            if (m_config.bSteps[s] && !outcome.steps[s].bRun)
                outcome.steps[s].strNote = "not run: the plug-in did not load again";
        child.next = -1;
        return;
    }
    SStepOutcome& stepOutcome = outcome.steps[step];
    stepOutcome.eResult = result;
    stepOutcome.bRun = true;
    stepOutcome.strNote = note;
    stepOutcome.strFacts = facts.empty() ? "{}" : facts;
    stepOutcome.dSeconds = SecondsSince(child.stepStart);
    if (step == kStepLoad && result != EResult::Pass)
    {
        for (int s = kStepLoad + 1; s < kStepCount; ++s)
            if (m_config.bSteps[s]) outcome.steps[s].strNote = "not run: the plug-in did not load";
        child.next = -1;
    }
}

void CCheckRunner::Finish(SChild& child, int status, bool killed)
{
    SPluginOutcome& outcome = m_vctOutcomes[child.plugin];
    int& pending = m_vctPending[child.plugin];
    pending = kStepCount;
    const bool normal = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    int blamed = child.current >= 0 ? child.current : child.next;
    if (blamed < 0 && !normal && m_config.bSteps[kStepUnload]) blamed = kStepUnload;
    if (blamed < 0 || (normal && child.current < 0 && child.next < 0)) return;
    if (!child.first && blamed == kStepLoad)
    {
        // The plug-in died while loaded again: what was left is not run.
        for (int s = kStepLoad + 1; s < kStepCount; ++s)
            if (m_config.bSteps[s] && !outcome.steps[s].bRun)
                outcome.steps[s].strNote = "not run: the plug-in ended while loaded again";
        return;
    }
    SStepOutcome& stepOutcome = outcome.steps[blamed];
    const bool afterUnload = blamed == kStepUnload && child.lastEnded == kStepUnload;
    stepOutcome.bRun = true;
    stepOutcome.dSeconds = SecondsSince(child.stepStart);
    if (killed)
    {
        stepOutcome.eResult = EResult::Hang;
        char note[120];
        snprintf(note, sizeof(note), "%sno answer within %.0f s; the process was killed",
                 afterUnload ? "after unload, " : "", m_config.dStepSeconds);
        stepOutcome.strNote = note;
    }
    else
    {
        stepOutcome.eResult = EResult::Crash;
        stepOutcome.strNote = (afterUnload ? "after unload, " : "") + EndOfProcess(status);
    }
    stepOutcome.strFacts = "{}";
    outcome.strOutput = child.output;
    if (blamed == kStepLoad)
    {
        for (int s = kStepLoad + 1; s < kStepCount; ++s)
            if (m_config.bSteps[s]) outcome.steps[s].strNote = "not run: the plug-in did not load";
        return;
    }
    // The steps after the one that failed so go on in a new child.
    for (int s = blamed + 1; s < kStepCount; ++s)
        if (m_config.bSteps[s])
        {
            pending = s;
            break;
        }
}

void CCheckRunner::Run(const std::vector<std::string>& paths,
                       const std::function<void(const SPluginOutcome&)>& finished)
{
    m_vctOutcomes.assign(paths.size(), SPluginOutcome());
    m_vctPending.assign(paths.size(), kStepLoad);
    for (size_t i = 0; i < paths.size(); ++i)
        m_vctOutcomes[i].strPath = paths[i];
    std::vector<bool> done(paths.size(), false), running(paths.size(), false);
    std::deque<size_t> queue;
    for (size_t i = 0; i < paths.size(); ++i)
        queue.push_back(i);
    std::vector<std::unique_ptr<SChild>> children;
    size_t reported = 0;
    const int jobs = std::max(1, m_config.iJobs);

    while (reported < paths.size())
    {
        while (static_cast<int>(children.size()) < jobs && !queue.empty())
        {
            const size_t plugin = queue.front();
            queue.pop_front();
            std::unique_ptr<SChild> child(new SChild);
            if (!Spawn(plugin, m_vctPending[plugin], *child))
            {
                SStepOutcome& load = m_vctOutcomes[plugin].steps[kStepLoad];
                load.eResult = EResult::Fail;
                load.bRun = true;
                load.strNote = std::string("no child process: ") + strerror(errno);
                done[plugin] = true;
                continue;
            }
            running[plugin] = true;
            children.push_back(std::move(child));
        }

        std::vector<pollfd> fds;
        for (const auto& child : children)
            for (int fd : {child->reportFd, child->outputFd})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 50);

        for (size_t c = 0; c < children.size();)
        {
            SChild& child = *children[c];
            if (child.outputFd >= 0 && !ReadAvailable(child.outputFd, child.output))
            {
                close(child.outputFd);
                child.outputFd = -1;
            }
            if (child.output.size() > kOutputKept)
                child.output.erase(0, child.output.size() - kOutputKept);
            bool reportOpen = child.reportFd >= 0 && ReadAvailable(child.reportFd, child.report);
            size_t newline;
            while ((newline = child.report.find('\n')) != std::string::npos)
            {
                HandleLine(child, child.report.substr(0, newline));
                child.report.erase(0, newline + 1);
            }
            if (!reportOpen && child.reportFd >= 0)
            {
                close(child.reportFd);
                child.reportFd = -1;
            }

            // An ended child is looked at without being reaped: until it is, its process group
            // cannot be taken by another process, and what the plug-in started is ended with it.
            siginfo_t info{};
            const bool ended = waitid(P_PID, static_cast<id_t>(child.pid), &info,
                                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == child.pid;
            const bool killed = !ended && Clock::now() > child.deadline;
            if (!ended && !killed)
            {
                ++c;
                continue;
            }
            kill(-child.pid, SIGKILL);
            int status = 0;
            waitpid(child.pid, &status, 0);
            // Whatever the child wrote before it ended is still in the pipes.
            if (child.reportFd >= 0)
            {
                ReadAvailable(child.reportFd, child.report);
                while ((newline = child.report.find('\n')) != std::string::npos)
                {
                    HandleLine(child, child.report.substr(0, newline));
                    child.report.erase(0, newline + 1);
                }
            }
            if (child.outputFd >= 0) ReadAvailable(child.outputFd, child.output);
            if (child.output.size() > kOutputKept)
                child.output.erase(0, child.output.size() - kOutputKept);
            for (int fd : {child.reportFd, child.outputFd})
                if (fd >= 0) close(fd);
            Finish(child, status, killed);
            const size_t plugin = child.plugin;
            running[plugin] = false;
            if (m_vctPending[plugin] < kStepCount)
                queue.push_front(plugin);
            else
                done[plugin] = true;
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(c));
        }

        while (reported < paths.size() && done[reported])
            finished(m_vctOutcomes[reported++]);
    }
}
