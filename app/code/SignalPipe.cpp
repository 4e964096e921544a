/*
 * Carries end signals out of the handler through a process-wide pipe and lets CSignalQuitGate
 * decide whether a request must wait for the launch. Install makes the pipe before it sets the
 * handler, so that the handler has a valid end to write to.
 */
#include "SignalPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace signalpipe
{
namespace
{
// Both stay -1 until MakePipe succeeds and are set together, so testing the reading end is enough.
int gPipe[2] = {-1, -1};

void OnEndSignal(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request: dropping this byte loses nothing.
    ssize_t written = write(gPipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

bool EndSignalSet(sigset_t& set)
{
    if (sigemptyset(&set) != 0) return false;
    for (int signal : kEndSignals)
        if (sigaddset(&set, signal) != 0) return false;
    return true;
}

bool MakePipe()
{
    if (gPipe[0] >= 0) return true;
    int ends[2];
    if (pipe(ends) != 0) return false;
    for (int fd : ends)
    {
        // Non-blocking ends let the handler's write and Drain's last read return at once instead
        // of waiting.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
            fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
    }
    // Stored only after both ends are configured, so a failed try leaves -1 and a later Install
    // starts afresh.
    gPipe[0] = ends[0];
    gPipe[1] = ends[1];
    return true;
}
} // namespace

bool BlockEndSignals()
{
    sigset_t set;
    return EndSignalSet(set) && pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool UnblockEndSignals()
{
    sigset_t set;
    return EndSignalSet(set) && pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

bool Install()
{
    if (!MakePipe()) return false;
    struct sigaction action = {};
    action.sa_handler = &OnEndSignal;
    action.sa_flags = SA_RESTART;
    // One end signal at a time: the others wait while the handler writes.
    if (!EndSignalSet(action.sa_mask)) return false;
    bool installed = true;
    // sigaction stands first in the expression, so one failure does not keep the remaining signals
    // from getting the handler.
    for (int signal : kEndSignals)
        installed = sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

bool Installed()
{
    for (int signal : kEndSignals)
    {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) != 0) return false;
        // With SA_SIGINFO the handler is held in sa_sigaction, so the flag is tested before
        // sa_handler is compared.
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != &OnEndSignal) return false;
    }
    return true;
}

int ReadEnd()
{
    return gPipe[0];
}

size_t Drain(int& lastSignal)
{
    if (gPipe[0] < 0) return 0;
    size_t taken = 0;
    unsigned char bytes[64];
    for (;;)
    {
        const ssize_t n = read(gPipe[0], bytes, sizeof(bytes));
        if (n > 0)
        {
            taken += static_cast<size_t>(n);
            // Bytes come out in the order written, so after SIGTERM and then SIGINT this ends as
            // SIGINT's number.
            lastSignal = bytes[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return taken; // empty (EAGAIN), closed or failed: nothing more to take now
    }
}
} // namespace signalpipe

bool CSignalQuitGate::OnSignal()
{
    if (m_bLaunched) return true;
    m_bPending = true;
    return false;
}

bool CSignalQuitGate::OnLaunched()
{
    m_bLaunched = true;
    // Cleared as it is handed over, so that a second call does not repeat the request.
    const bool pending = m_bPending;
    m_bPending = false;
    return pending;
}
