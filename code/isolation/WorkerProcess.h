// The host's side of one worker process: started in a process group of its own with nothing
// but its standard descriptors and its end of a new socket pair (descriptor 3), watched without
// being reaped, and ended with its whole group. How it ended is told in words.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nuv
{
namespace iso
{
class CWorkerProcess
{
public:
    // The descriptor the worker finds its socket at.
    static constexpr int kWorkerSocket = 3;

    CWorkerProcess() = default;
    ~CWorkerProcess();
    CWorkerProcess(const CWorkerProcess&) = delete;
    CWorkerProcess& operator=(const CWorkerProcess&) = delete;

    // Starts `program` with `args` (args[0] first). Standard input reads /dev/null, standard
    // output goes where this process's standard error goes, standard error stays. False, with
    // the reason in `error`, when no process could be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string& error);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // The host's end of the socket pair, or -1.
    int Socket() const { return m_socket; }

    // True once the process has ended; it stays unreaped (and its group reachable) until Finish.
    bool HasEnded() const;
    // Waits up to `seconds` for the process to end by itself, then kills it; kills what is left
    // of its group, reaps it and closes the socket. Returns how it ended: "killed by signal 11
    // (Segmentation fault)", "exited with status 0", or "" when it had to be killed here.
    std::string Finish(double seconds);
    // Kills the process group at once, then Finish.
    void Kill();

private:
    pid_t m_pid = -1;
    int m_socket = -1;
};

// "killed by signal 6 (Aborted)", "exited with status 3": a waitpid status in words.
std::string DescribeStatus(int status);
} // namespace iso
} // namespace nuv
