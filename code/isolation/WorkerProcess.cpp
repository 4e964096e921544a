/*
 * Forks a child, hands it one end of a socket pair and executes the worker program in it. A
 * positive m_pid marks a child not yet reaped. HasEnded only peeks at it; Finish alone reaps it
 * and closes the host's socket, and Kill, the destructor and a repeated Start all end there.
 */
#include "WorkerProcess.h"

#include "IsolationPlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace nuv
{
namespace iso
{
namespace
{
// In the child between fork and exec: signal-safe calls only.
[[noreturn]] void ExecWorker(int socket, int null, char* const* argv)
{
    setpgid(0, 0);
    // The signal mask survives exec, so signals blocked in the host's thread would stay blocked in
    // the worker.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 gives a copy without close-on-exec, but does nothing when both numbers are equal, so
    // the flag is then cleared by hand.
    if (socket == CWorkerProcess::kWorkerSocket)
        fcntl(socket, F_SETFD, 0);
    else if (dup2(socket, CWorkerProcess::kWorkerSocket) < 0)
        _exit(127);
    if (null >= 0) dup2(null, 0);
    dup2(2, 1);
    CloseDescriptorsFrom(CWorkerProcess::kWorkerSocket + 1);
    execv(argv[0], argv);
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the host.
    _exit(127);
}
} // namespace

std::string DescribeStatus(int status)
{
    if (WIFSIGNALED(status))
    {
        const int number = WTERMSIG(status);
        const char* name = strsignal(number);
        return "killed by signal " + std::to_string(number) + " (" + (name ? name : "unknown") +
               ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

CWorkerProcess::~CWorkerProcess()
{
    if (m_pid > 0) Kill();
}

bool CWorkerProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           std::string& error)
{
    if (m_pid > 0) Kill();
    int pair[2] = {-1, -1};
    if (!MakeSocketPair(pair))
    {
        error = std::string("no socket pair: ") + strerror(errno);
        return false;
    }
    PrepareSocket(pair[0]);
    PrepareSocket(pair[1]);
    // Everything the child needs, made before fork: it may allocate nothing after.
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), program);
    std::vector<char*> argv;
    // These pointers lead into the strings of `copy`, which must stay unchanged until the fork.
    for (std::string& arg : copy)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) ExecWorker(pair[1], null, argv.data());
    const int forkError = errno;
    if (null >= 0) close(null);
    // With this copy left open, the host would never see end of file when the worker dies.
    close(pair[1]);
    if (pid < 0)
    {
        close(pair[0]);
        error = std::string("no worker process: ") + strerror(forkError);
        return false;
    }
    // Also here, so that the group exists before this returns whatever the child has done yet.
    setpgid(pid, pid);
    m_pid = pid;
    m_socket = pair[0];
    return true;
}

bool CWorkerProcess::HasEnded() const
{
    if (m_pid <= 0) return true;
    siginfo_t info = {};
    // WNOWAIT leaves the child unreaped. With nothing ended, WNOHANG still returns 0 and si_pid
    // stays 0, so the comparison gives false.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == m_pid;
}

std::string CWorkerProcess::Finish(double seconds)
{
    if (m_pid <= 0) return "";
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!HasEnded() && std::chrono::steady_clock::now() < until)
        poll(nullptr, 0, 2);
    // Asked before the signals below, which would make any child look ended.
    const bool endedByItself = HasEnded();
    // The leader is a zombie or alive, so its group id is still its own: what the plug-in
    // started goes with it.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    return endedByItself ? DescribeStatus(status) : "";
}

void CWorkerProcess::Kill()
{
    if (m_pid <= 0) return;
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    // The child is already killed, so the five seconds are only an upper bound.
    Finish(5.0);
}
} // namespace iso
} // namespace nuv
