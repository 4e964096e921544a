#include "PluginPrints.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{
// Never in a plug-in's text: escape characters around a name of our own.
const char kSyncMarker[] = "\x1bnuv-prints-sync\x1b";
constexpr size_t kSyncLength = sizeof(kSyncMarker) - 1;
} // namespace

CPluginPrints::~CPluginPrints()
{
    End();
    for (FILE* file : {m_pOut, m_pErr})
        if (file) fclose(file);
}

bool CPluginPrints::Begin(std::string& error)
{
    if (m_iReadFd >= 0) return true;
    fflush(stdout);
    fflush(stderr);
    int fds[2];
    m_iSavedOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
    m_iSavedErr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (m_iSavedOut < 0 || m_iSavedErr < 0 || pipe(fds) != 0)
    {
        error = strerror(errno);
        for (int* fd : {&m_iSavedOut, &m_iSavedErr})
            if (*fd >= 0) close(*fd), *fd = -1;
        return false;
    }
    // Line by line from now on, as on a terminal, so that a plug-in's lines on the two streams
    // keep their order.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_bStop = false;
    m_pOut = fdopen(dup(m_iSavedOut), "w");
    m_pErr = fdopen(dup(m_iSavedErr), "w");
    if (m_pErr) setvbuf(m_pErr, nullptr, _IOLBF, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    m_iReadFd = fds[0];
    m_thread = std::thread(&CPluginPrints::Forward, this);
    return true;
}

void CPluginPrints::SetSource(const std::string& name)
{
    // What was printed under the last name is attributed to it: written out, and taken by the
    // reader, before the name changes.
    fflush(stdout);
    fflush(stderr);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_iReadFd >= 0)
    {
        const long wanted = ++m_lSyncSent;
        lock.unlock();
        const bool sent = write(1, kSyncMarker, kSyncLength) == static_cast<ssize_t>(kSyncLength);
        lock.lock();
        if (sent)
            m_synced.wait_for(lock, std::chrono::seconds(2),
                              [this, wanted] { return m_lSyncSeen >= wanted; });
    }
    m_strSource = name;
}

void CPluginPrints::Take(std::string& pending)
{
    for (;;)
    {
        const size_t marker = pending.find(kSyncMarker);
        const size_t newline = pending.find('\n');
        if (marker != std::string::npos && (newline == std::string::npos || marker < newline))
        {
            // Text before the marker without its line end was printed under the old name.
            if (marker > 0) WriteLine(pending.substr(0, marker));
            pending.erase(0, marker + kSyncLength);
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_lSyncSeen;
            m_synced.notify_all();
            continue;
        }
        if (newline == std::string::npos) return;
        WriteLine(pending.substr(0, newline));
        pending.erase(0, newline + 1);
    }
}

void CPluginPrints::WriteLine(const std::string& line)
{
    std::string source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        source = m_strSource;
    }
    const std::string text =
        "[" + (source.empty() ? std::string("plug-in") : source) + "] " + line + "\n";
    FILE* err = m_pErr ? m_pErr : stderr;
    fputs(text.c_str(), err);
    fflush(err);
}

void CPluginPrints::Forward()
{
    std::string pending;
    char buffer[4096];
    for (;;)
    {
        // Once told to stop, what is there is read and no more waited for: a program that a
        // plug-in started may hold the pipe open for good.
        const bool stopping = m_bStop;
        pollfd fd{m_iReadFd, POLLIN, 0};
        if (!stopping) poll(&fd, 1, 100);
        const ssize_t n = read(m_iReadFd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !stopping) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        Take(pending);
    }
    if (!pending.empty()) WriteLine(pending);
}

void CPluginPrints::End()
{
    if (m_iReadFd < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(m_iSavedOut, 1);
    dup2(m_iSavedErr, 2);
    close(m_iSavedOut);
    close(m_iSavedErr);
    m_iSavedOut = m_iSavedErr = -1;
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_iReadFd);
    m_iReadFd = -1;
    if (m_pOut) fflush(m_pOut);
    if (m_pErr) fflush(m_pErr);
}
