#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A pipe whose ends are closed in the programs this process starts (the child takes its own
// ends over on purpose, by dup2, which clears the flag on the copy).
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

// Puts `from` at `to` in the child, open across exec.
void Place(int from, int to)
{
    if (from == to)
        fcntl(to, F_SETFD, 0);
    else
        dup2(from, to);
}
// Closes the descriptors from `first` to `last` in the child before exec: also those this
// process inherited itself without close-on-exec, or that plug-in code opened without it.
void CloseRange(int first, int last)
{
    if (first > last) return;
#if defined(__linux__) && defined(SYS_close_range)
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
#endif
    // Elsewhere (macOS), or on a kernel without close_range: one by one, up to the limit.
    rlimit limit{};
    long highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest = static_cast<long>(limit.rlim_cur);
    for (long fd = first; fd <= last && fd < highest; ++fd)
        close(static_cast<int>(fd));
}
} // namespace

bool SChildEnd::Exited() const
{
    return bStarted && !bKilled && WIFEXITED(iStatus);
}

int SChildEnd::ExitCode() const
{
    return Exited() ? WEXITSTATUS(iStatus) : -1;
}

bool SChildEnd::Signalled() const
{
    return bStarted && !bKilled && WIFSIGNALED(iStatus);
}

int SChildEnd::Signal() const
{
    return Signalled() ? WTERMSIG(iStatus) : 0;
}

std::string SChildEnd::Describe() const
{
    if (!bStarted) return "no child process: " + strError;
    if (bKilled) return "no answer within the time limit; the process was killed";
    if (Signalled())
        return "killed by signal " + std::to_string(Signal()) + " (" + strsignal(Signal()) + ")";
    if (Exited()) return "the process ended with status " + std::to_string(ExitCode());
    return "the process ended";
}

CChildProcess::~CChildProcess()
{
    if (m_pid > 0) Finish(true);
    CloseFds();
}

void CChildProcess::CloseFds()
{
    for (int* fd : {&m_reportFd, &m_outputFd})
        if (*fd >= 0)
        {
            close(*fd);
            *fd = -1;
        }
}

bool CChildProcess::Start(const std::vector<std::string>& args, int reportFd, double seconds,
                          std::string& error)
{
    if (m_pid > 0 || args.empty())
    {
        error = m_pid > 0 ? "a child is still running" : "no program given";
        return false;
    }
    m_report.clear();
    m_output.clear();
    int report[2] = {-1, -1}, output[2] = {-1, -1};
    const bool withReport = reportFd >= 3;
    if (!CloseOnExecPipe(output) || (withReport && !CloseOnExecPipe(report)))
    {
        error = strerror(errno);
        for (int fd : {report[0], report[1], output[0], output[1]})
            if (fd >= 0) close(fd);
        return false;
    }
    // Opened here, close-on-exec, so that the program receives it only as its standard input.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& arg : copy)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
    {
        error = strerror(errno);
        for (int fd : {report[0], report[1], output[0], output[1], null})
            if (fd >= 0) close(fd);
        return false;
    }
    if (pid == 0)
    {
        // A process group of its own, so that whatever the job starts is ended with it.
        setpgid(0, 0);
        // The report pipe first: it may sit at 0, 1 or 2, which the next lines replace.
        int reportWrite = report[1];
        if (withReport && reportWrite < 3) reportWrite = fcntl(reportWrite, F_DUPFD_CLOEXEC, 3);
        if (null >= 0) Place(null, 0);
        Place(output[1], 1);
        Place(output[1], 2);
        if (withReport) Place(reportWrite, reportFd);
        const int kept = withReport ? reportFd : 2;
        CloseRange(3, kept - 1);
        CloseRange(kept + 1, 0x7fffffff);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    for (int fd : {report[1], output[1], null})
        if (fd >= 0) close(fd);
    m_reportFd = report[0];
    m_outputFd = output[0];
    if (m_reportFd >= 0) SetNonBlocking(m_reportFd);
    SetNonBlocking(m_outputFd);
    m_pid = pid;
    SetTimeLimit(seconds);
    return true;
}

void CChildProcess::SetTimeLimit(double seconds)
{
    m_dLimitStart = Now();
    m_dLimit = seconds;
}

bool CChildProcess::PastTimeLimit() const
{
    return SecondsInLimit() > m_dLimit;
}

double CChildProcess::SecondsInLimit() const
{
    return Now() - m_dLimitStart;
}

void CChildProcess::AddPollFds(std::vector<pollfd>& fds) const
{
    for (int fd : {m_reportFd, m_outputFd})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
}

void CChildProcess::TrimOutput()
{
    if (m_outputKept > 0 && m_output.size() > m_outputKept)
        m_output.erase(0, m_output.size() - m_outputKept);
}

void CChildProcess::Read()
{
    if (m_outputFd >= 0 && !ReadAvailable(m_outputFd, m_output))
    {
        close(m_outputFd);
        m_outputFd = -1;
    }
    TrimOutput();
    if (m_reportFd >= 0 && !ReadAvailable(m_reportFd, m_report))
    {
        close(m_reportFd);
        m_reportFd = -1;
    }
}

bool CChildProcess::TakeReportLine(std::string& line)
{
    const size_t newline = m_report.find('\n');
    if (newline == std::string::npos) return false;
    line = m_report.substr(0, newline);
    m_report.erase(0, newline + 1);
    return true;
}

bool CChildProcess::HasEnded() const
{
    if (m_pid <= 0) return true;
    // Looked at without being reaped: until it is, its process group cannot be taken by another
    // process, and what the job started is ended with it in Finish.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == m_pid;
}

SChildEnd CChildProcess::Finish(bool killed)
{
    SChildEnd end;
    if (m_pid <= 0) return end;
    kill(-m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
    // Whatever the child wrote before it ended is still in the pipes.
    if (m_reportFd >= 0) ReadAvailable(m_reportFd, m_report);
    if (m_outputFd >= 0) ReadAvailable(m_outputFd, m_output);
    TrimOutput();
    CloseFds();
    end.bStarted = true;
    end.bKilled = killed;
    end.iStatus = status;
    return end;
}

void WaitForChildren(const std::vector<CChildProcess*>& children, int milliseconds)
{
    std::vector<pollfd> fds;
    for (const CChildProcess* child : children)
        child->AddPollFds(fds);
    poll(fds.data(), fds.size(), milliseconds);
}

SChildEnd RunChild(const std::vector<std::string>& args, double seconds, std::string* output,
                   std::vector<std::string>* reportLines, int reportFd)
{
    CChildProcess child(0);
    SChildEnd end;
    if (!child.Start(args, reportLines ? reportFd : -1, seconds, end.strError)) return end;
    bool killed = false;
    std::string line;
    for (;;)
    {
        WaitForChildren({&child}, 50);
        child.Read();
        while (reportLines && child.TakeReportLine(line))
            reportLines->push_back(line);
        if (child.HasEnded()) break;
        if (child.PastTimeLimit())
        {
            killed = true;
            break;
        }
    }
    end = child.Finish(killed);
    while (reportLines && child.TakeReportLine(line))
        reportLines->push_back(line);
    if (output) *output = child.Output();
    return end;
}
