// One job in a child process of its own, watched by its parent: the child's standard output
// and error go to one pipe the parent reads, an optional second pipe carries the child's report
// lines, and a time limit that the parent may move on. A child that does not end within the
// limit is killed with its whole process group; how it ended (exit status, signal, killed) is
// told apart. The tools run every plug-in they test or render in such a child, so that a
// plug-in that crashes or hangs ends only its own job.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <string>
#include <vector>

// How a child ended.
struct SChildEnd
{
    bool bStarted = false; // false when no process could be started (strError says why)
    bool bKilled = false;  // it overran its time limit and was killed
    int iStatus = 0;       // the status waitpid gave
    std::string strError;

    bool Exited() const;    // ended by itself through exit
    int ExitCode() const;   // its exit status when Exited(), else -1
    bool Signalled() const; // ended by a signal it did not send itself on our behalf
    int Signal() const;     // that signal, else 0
    // "killed by signal 11 (Segmentation fault)", "the process ended with status 3", ...
    std::string Describe() const;
};

class CChildProcess
{
public:
    // The child's output is kept up to `outputKept` bytes, its end; 0 keeps all of it.
    explicit CChildProcess(size_t outputKept = 4000) : m_outputKept(outputKept) {}
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the program at args[0] with `args`, in a process group of its own: standard input
    // reads /dev/null, standard output and error go into one pipe, and with reportFd >= 3 the
    // write end of a second pipe is that descriptor in the child. No other descriptor of this
    // process reaches the program. The time limit starts at `seconds`. False, with the reason
    // in `error`, when no process could be started.
    bool Start(const std::vector<std::string>& args, int reportFd, double seconds,
               std::string& error);

    // A new time limit, counted from now.
    void SetTimeLimit(double seconds);
    bool PastTimeLimit() const;
    // The seconds since Start or the last SetTimeLimit.
    double SecondsInLimit() const;

    // The descriptors that are still open, for a poll over several children.
    void AddPollFds(std::vector<pollfd>& fds) const;
    // Takes what the pipes hold now, without waiting.
    void Read();
    // The next complete report line, without its line end; false when none is there.
    bool TakeReportLine(std::string& line);
    // What the child wrote on its standard output and error, its end when long.
    const std::string& Output() const { return m_output; }
    void ClearOutput() { m_output.clear(); }

    // True once the process has ended (it stays unreaped until Finish).
    bool HasEnded() const;
    // Kills what is left of the process group, waits for the child and takes the rest of the
    // pipes; `killed` tells how it ended when it was ended for its time limit.
    SChildEnd Finish(bool killed);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    void CloseFds();
    void TrimOutput();

    pid_t m_pid = -1;
    int m_reportFd = -1;
    int m_outputFd = -1;
    size_t m_outputKept;
    std::string m_report;
    std::string m_output;
    double m_dLimit = 0.0;
    double m_dLimitStart = 0.0;
};

// Waits until one of `children` has something to read or `milliseconds` pass.
void WaitForChildren(const std::vector<CChildProcess*>& children, int milliseconds);

// Runs one job to its end within `seconds`: its output and report lines are handed back.
SChildEnd RunChild(const std::vector<std::string>& args, double seconds, std::string* output,
                   std::vector<std::string>* reportLines = nullptr, int reportFd = 3);
