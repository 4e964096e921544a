#include "ExamineProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace nuv
{
namespace
{
constexpr size_t kOutputKept = 2000; // the end of what a child printed, for a crash's reason
constexpr size_t kReportMax = 1 << 20;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct SRunning
{
    size_t index = 0;
    pid_t pid = -1;
    int reportFd = -1;
    int outputFd = -1;
    double started = 0.0;
    std::string report;
    std::string output;
};

// Closes every descriptor from `first` on, in the child before exec.
void CloseFrom(int first)
{
#if defined(__linux__) && defined(SYS_close_range)
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0) == 0) return;
#endif
    rlimit limit{};
    long highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest = static_cast<long>(limit.rlim_cur);
    for (long fd = first; fd < highest; ++fd)
        close(static_cast<int>(fd));
}

void CloseFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Starts one child; false with the reason when no process could be made.
bool Start(const std::vector<std::string>& command, const std::string& path, SRunning& child,
           std::string& error)
{
    int report[2], output[2];
    if (pipe(report) != 0) return (error = strerror(errno)), false;
    if (pipe(output) != 0)
    {
        error = strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    std::vector<std::string> args = command;
    args.push_back(path);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
    {
        error = strerror(errno);
        for (int fd : {report[0], report[1], output[0], output[1]})
            close(fd);
        return false;
    }
    if (pid == 0)
    {
        // A process group of its own, so that what the plug-in starts is killed with it.
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        // Out of the way of 0 to 3 first, as the pipes may sit there.
        const int reportWrite = fcntl(report[1], F_DUPFD, 10);
        const int outputWrite = fcntl(output[1], F_DUPFD, 10);
        dup2(null, 0);
        dup2(outputWrite, 1);
        dup2(outputWrite, 2);
        dup2(reportWrite, kExamineReportFd);
        CloseFrom(kExamineReportFd + 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(report[1]);
    close(output[1]);
    for (int fd : {report[0], output[0]})
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    child.pid = pid;
    child.reportFd = report[0];
    child.outputFd = output[0];
    child.started = Now();
    return true;
}

// Takes what the descriptor holds; closes it at its end.
void Drain(int& fd, std::string& into, size_t keep, bool keepEnd)
{
    char buffer[4096];
    while (fd >= 0)
    {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0)
        {
            into.append(buffer, static_cast<size_t>(n));
            if (into.size() > keep && keepEnd) into.erase(0, into.size() - keep);
            if (into.size() > keep) into.resize(keep);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) CloseFd(fd);
        return;
    }
}

// The last line of what the child printed, short, for a reason.
std::string LastLine(const std::string& output)
{
    size_t end = output.find_last_not_of("\r\n \t");
    if (end == std::string::npos) return "";
    const size_t start = output.rfind('\n', end);
    std::string line = output.substr(start == std::string::npos ? 0 : start + 1,
                                     end + 1 - (start == std::string::npos ? 0 : start + 1));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

SScanEntry Outcome(const std::string& path, SRunning& child, bool killed, int status)
{
    SScanEntry entry;
    const bool answered = child.report.find('\n') != std::string::npos;
    std::string line = child.report.substr(0, child.report.find('\n'));
    const std::string printed = LastLine(child.output);
    const std::string tail = printed.empty() ? "" : "; it printed: " + printed;
    if (killed)
    {
        entry.eStatus = EScanStatus::Hung;
        entry.strReason = "no answer within the time limit; the examining process was killed";
    }
    else if (answered && ParseEntryLine(line, entry))
    {
        // The child's finding, however it ended after giving it (it may be killed as soon as
        // the line is complete: closing some plug-ins takes a tenth of a second).
    }
    else if (answered)
    {
        // Killed as soon as its line was complete: how it ended says nothing, the line does.
        entry = SScanEntry();
        entry.eStatus = EScanStatus::Crashed;
        entry.strReason = "the examining process wrote a finding that does not read: " +
                          LastLine(line.substr(0, 200));
    }
    else if (WIFSIGNALED(status))
    {
        entry.eStatus = EScanStatus::Crashed;
        entry.strReason = "the examining process was killed by signal " +
                          std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                          ")" + tail;
    }
    else
    {
        entry.eStatus = EScanStatus::Crashed;
        entry.strReason = "the examining process ended with status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                          " without a finding" + tail;
    }
    entry.strPath = path;
    entry.dSeconds = Now() - child.started;
    return entry;
}

SScanEntry Finish(const std::string& path, SRunning& child, bool killed)
{
    kill(-child.pid, SIGKILL); // what is left of its group, or all of it when it overran
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    Drain(child.reportFd, child.report, kReportMax, false);
    Drain(child.outputFd, child.output, kOutputKept, true);
    CloseFd(child.reportFd);
    CloseFd(child.outputFd);
    return Outcome(path, child, killed, status);
}

bool Ended(const SRunning& child)
{
    siginfo_t info{};
    // Looked at without reaping, so that the process group stays ours until Finish kills it.
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}
} // namespace

std::vector<SScanEntry> ExamineInChildren(const std::vector<std::string>& paths,
                                          const SExamineSettings& settings,
                                          const std::function<void(const SScanEntry&)>& done)
{
    std::vector<SScanEntry> entries(paths.size());
    std::vector<SRunning> running;
    size_t next = 0;
    const size_t jobs = static_cast<size_t>(std::max(settings.iJobs, 1));
    while (next < paths.size() || !running.empty())
    {
        while (next < paths.size() && running.size() < jobs)
        {
            SRunning child;
            child.index = next;
            std::string error;
            if (!Start(settings.vctCommand, paths[next], child, error))
            {
                SScanEntry& entry = entries[next];
                entry.strPath = paths[next];
                entry.eStatus = EScanStatus::Failed;
                entry.strReason = "no examining process could be started: " + error;
                if (done) done(entry);
            }
            else
                running.push_back(child);
            ++next;
        }
        std::vector<pollfd> fds;
        for (const SRunning& child : running)
            for (int fd : {child.reportFd, child.outputFd})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < running.size();)
        {
            SRunning& child = running[i];
            Drain(child.reportFd, child.report, kReportMax, false);
            Drain(child.outputFd, child.output, kOutputKept, true);
            const bool answered = child.report.find('\n') != std::string::npos;
            const bool ended = answered || Ended(child);
            const bool overran = !ended && Now() - child.started > settings.dSeconds;
            if (!ended && !overran)
            {
                ++i;
                continue;
            }
            SScanEntry& entry = entries[child.index];
            entry = Finish(paths[child.index], child, overran);
            if (done) done(entry);
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
    return entries;
}
} // namespace nuv
