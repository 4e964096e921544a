// The isolated plug-in's life: its worker, the control calls over the socket and how a lost
// worker is told.
#include "IsolatedPlugin.h"

#include "IsolationPlatform.h"
#include "IsolationRegion.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef NUV_WORKER_INSTALL_PATH
// Used last by ResolveWorkerPath; a build that defines the macro itself keeps its own path.
#define NUV_WORKER_INSTALL_PATH "/usr/libexec/nuvvsthost/vst2-worker"
#endif

namespace nuv
{
namespace
{
// A static inside a function is built at its first use, so the setter also works while other
// statics are still being constructed. Every object shares the one string.
std::string& DefaultWorkerPath()
{
    static std::string path;
    return path;
}

double Now()
{
    // The steady clock does not jump when the system time is set, so a deadline made from it keeps
    // its length.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What is left of the time to `until`, in milliseconds for poll (at least 0).
int MillisecondsTo(double until)
{
    const double left = (until - Now()) * 1000.0;
    // A deadline already past gives 0, with which poll still reports a socket that is ready now
    // but does not wait.
    if (left <= 0.0) return 0;
    // Rounded up, so that a rest below one millisecond still sleeps instead of polling with 0 in a
    // loop: 0.4 ms gives 1, 2.5 ms gives 3. The cap keeps the cast within int.
    return left > 1e9 ? 1000000000 : static_cast<int>(left) + 1;
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

CIsolatedPlugin::CIsolatedPlugin()
    : m_midiOut(iso::kMaxMidiOut), m_midiOutSysEx(iso::kMaxBlockSysExBytes)
{
}

CIsolatedPlugin::~CIsolatedPlugin()
{
    // May wait for the worker to close the plug-in, so destroying an object can take time.
    Unload();
}

void CIsolatedPlugin::SetDefaultWorkerPath(const std::string& path)
{
    DefaultWorkerPath() = path;
}
void CIsolatedPlugin::SetWorkerPath(const std::string& path)
{
    m_workerPath = path;
}

void CIsolatedPlugin::SetControlTimeout(double seconds)
{
    if (seconds > 0.0) m_controlSeconds = seconds;
}

void CIsolatedPlugin::SetProcessTimeout(double blocks, double minimumSeconds)
{
    // Each limit is judged by itself: a refused one keeps its former value while the other is
    // still taken. A minimum of 0 is allowed, 0 blocks is not.
    if (blocks > 0.0) m_processBlocks = blocks;
    if (minimumSeconds >= 0.0) m_processMinimum = minimumSeconds;
}

std::string CIsolatedPlugin::ResolveWorkerPath() const
{
    if (!m_workerPath.empty()) return m_workerPath;
    if (!DefaultWorkerPath().empty()) return DefaultWorkerPath();
    const char* fromEnvironment = getenv("NUV_VST2_WORKER");
    // A variable that is set but empty counts as not set.
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    return NUV_WORKER_INSTALL_PATH;
}

long CIsolatedPlugin::GetWorkerPid() const
{
    return m_worker.Running() ? static_cast<long>(m_worker.Pid()) : -1;
}

const char* CIsolatedPlugin::GetName() const
{
    return m_info.name[0] ? m_info.name : "";
}

std::string CIsolatedPlugin::Named() const
{
    // Until a load reply has filled m_info, the file's name stands in, so errors of a failed load
    // still name something.
    std::string name = m_info.name[0] ? m_info.name : FileName(m_path);
    std::string named = "plug-in \"" + name + "\"";
    // A chain's members may share a name: its place tells which one.
    if (m_namedMember >= 0 && !m_chainPaths.empty())
        named += " (" + std::to_string(m_namedMember + 1) + " of " +
                 std::to_string(m_chainPaths.size()) + " in the chain)";
    return named;
}

bool CIsolatedPlugin::Load(const char* path)
{
    // Before the fault is cleared, as Unload reads it to decide whether the old worker can still
    // be asked to close. Unload leaves m_fault and m_error as they are, hence the resets here.
    Unload();
    m_fault = EFault::kNone;
    m_error.clear();
    m_info = iso::SPluginInfo{};
    m_path = path ? path : "";
    if (m_path.empty())
    {
        m_error = "no plug-in path given";
        return false;
    }
    iso::CMessageWriter request(iso::ECall::kLoad);
    request.PutI32(static_cast<int32_t>(iso::kProtocolVersion));
    request.PutText(m_path.c_str());
    // The optional fields are told apart by their place: a shell name comes after the rate, so the
    // rate is sent with it even when it is 0.
    if (m_loadRate > 0.0 || !m_loadShellPlugin.empty()) request.PutF64(m_loadRate);
    if (!m_loadShellPlugin.empty()) request.PutText(m_loadShellPlugin.c_str());
    std::vector<uint8_t> reply;
    if (!StartAndLoad(request, reply, -1)) return false;
    iso::CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    iso::SPluginInfo info{};
    if (!CheckParsed(iso::ECall::kLoad, iso::ParseLoadReply(reader, info, problem), problem))
    {
        m_loaded = false;
        return false;
    }
    m_info = info;
    // Gives GetNodeLatency an answer before any block has run.
    m_blockLatency = info.latency;
    return true;
}

bool CIsolatedPlugin::StartAndLoad(iso::CMessageWriter& request, std::vector<uint8_t>& reply,
                                   int fd)
{
    m_workerInUse = ResolveWorkerPath();
    // Checked ahead of the start so that a missing or non-executable worker is reported with its
    // path.
    if (access(m_workerInUse.c_str(), X_OK) != 0)
    {
        m_error = Named() + " not loaded: no worker program at " + m_workerInUse;
        return false;
    }
    std::vector<std::string> args = {"--socket", std::to_string(iso::CWorkerProcess::kWorkerSocket),
                                     "--parent", std::to_string(getpid())};
    // The kernel's tie is to the starting thread, which only the main thread outlives nothing
    // with; from other threads the worker ends when its socket closes.
    if (iso::OnMainThread()) args.push_back("--die-with-parent");
    std::string error;
    if (!m_worker.Start(m_workerInUse, args, error))
    {
        m_error = Named() + " not loaded: " + error;
        return false;
    }
    // Bytes left over from an earlier worker would otherwise be taken as the start of this one's
    // first reply.
    m_framer.Clear();
    m_loaded = true; // for Call; undone below when the load fails
    const iso::ECall call = fd >= 0 ? iso::ECall::kLoadChain : iso::ECall::kLoad;
    if (!Call(call, request, reply, fd))
    {
        const std::string reason = m_error;
        m_loaded = false;
        // A load the plug-in merely refused leaves its worker running, so it is ended here; after
        // a crash or hang it has already been ended.
        m_worker.Kill();
        m_error = reason;
        return false;
    }
    return true;
}

void CIsolatedPlugin::Unload()
{
    if (m_worker.Running())
    {
        // Only a worker that still serves is asked to close; one whose load failed or that was
        // lost is not called again.
        if (m_fault == EFault::kNone && m_loaded)
        {
            // A close that crashes or hangs ends the worker as well; the plug-in goes anyway.
            const double saved = m_controlSeconds;
            // Unloading should not wait out a long control limit: 5 s becomes 2 s here, while 0.5
            // s stays 0.5 s.
            m_controlSeconds = std::min(m_controlSeconds, 2.0);
            // Call clears m_error when it works and sets the fault when the worker is lost; both
            // are put back so that unloading does not change what was last reported.
            const std::string error = m_error;
            const EFault fault = m_fault;
            iso::CMessageWriter request(iso::ECall::kClose);
            std::vector<uint8_t> reply;
            Call(iso::ECall::kClose, request, reply);
            m_controlSeconds = saved;
            m_error = error;
            m_fault = fault;
        }
        m_worker.Finish(1.0);
    }
    // The shared memory is let go only after the worker has been finished.
    m_region.reset();
    ReleaseProgress();
    m_members.clear();
    m_chainPaths.clear();
    m_parameterBase.clear();
    m_namedMember = -1;
    m_selected = 0;
    m_loaded = false;
    m_initialized = false;
    m_midiOutCount = 0;
}

bool CIsolatedPlugin::Usable(iso::ECall call)
{
    if (m_fault != EFault::kNone) return false; // m_error keeps how it was lost
    if (!m_loaded || !m_worker.Running())
    {
        m_error = std::string("no plug-in loaded for ") + iso::CallName(call);
        return false;
    }
    return true;
}

bool CIsolatedPlugin::CheckIndex(iso::ECall call, long index, long count)
{
    // First, so that the error of a lost plug-in is not replaced by one about the index.
    if (!Usable(call)) return false;
    // With a count of 0 every index is refused.
    if (index >= 0 && index < count) return true;
    m_error = Named() + ": " + iso::CallName(call) + ": index " + std::to_string(index) +
              " out of range (" + std::to_string(count) + ")";
    return false;
}

// For a call the plug-in answered with a refusal: m_fault is untouched, so the worker stays and
// later calls go on.
void CIsolatedPlugin::Fail(iso::ECall call, const std::string& reason)
{
    BlameMember(call);
    m_error = Named() + ": " + iso::CallName(call) + " failed: " + reason;
}

void CIsolatedPlugin::LoseWorker(iso::ECall call, EFault fault, const std::string& detail)
{
    m_worker.Kill();
    // After the kill, when the worker can no longer change its progress word, and before
    // ReleaseProgress gives up the page that word is read from. Named below then uses the member
    // found. m_loaded stays true; m_fault is what stops later calls.
    BlameMember(call);
    ReleaseProgress();
    m_region.reset();
    m_fault = fault;
    m_initialized = false;
    const char* what = fault == EFault::kHung ? " hung in " : " failed in ";
    m_error = Named() + what + iso::CallName(call) + ": " + detail;
}

void CIsolatedPlugin::WorkerEnded(iso::ECall call)
{
    // Collects how the worker ended, which becomes the text of the error.
    const std::string end = m_worker.Finish(2.0);
    BlameMember(call);
    ReleaseProgress();
    m_region.reset();
    m_fault = EFault::kCrashed;
    m_initialized = false;
    std::string how = end.empty() ? "closed its connection and was stopped" : end;
    // Makes the sentence read on: an end that starts with "killed " becomes "the worker was killed
    // ...".
    if (how.compare(0, 7, "killed ") == 0) how = "was " + how;
    m_error = Named() + " crashed in " + iso::CallName(call) + ": the worker " + how;
}

bool CIsolatedPlugin::CheckParsed(iso::ECall call, bool parsed, const std::string& problem)
{
    if (parsed) return true;
    LoseWorker(call, EFault::kMalformed,
               "its worker sent a malformed reply (" + problem + "); the worker was stopped");
    return false;
}

bool CIsolatedPlugin::Send(iso::ECall call, const std::vector<uint8_t>& bytes, int fd, double until)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        pollfd ready = {m_worker.Socket(), POLLOUT, 0};
        // The wait is worked out anew on each pass, so interruptions and partial writes do not
        // extend the deadline.
        const int waited = poll(&ready, 1, MillisecondsTo(until));
        if (waited < 0 && errno == EINTR) continue;
        if (waited == 0)
        {
            LoseWorker(call, EFault::kHung,
                       "no answer within " + iso::SecondsText(m_controlSeconds) +
                           "; the worker was killed");
            return false;
        }
        // iovec has no const form; sendmsg only reads the bytes.
        iovec part = {const_cast<uint8_t*>(bytes.data()) + sent, bytes.size() - sent};
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // The CMSG macros treat this buffer as a cmsghdr, so it needs that type's alignment.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor travels with the first bytes only. A send that has to be retried before
        // anything went out attaches it again; after a partial write it is not sent twice.
        if (fd >= 0 && sent == 0)
        {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(header), &fd, sizeof(int));
        }
        const ssize_t written = sendmsg(m_worker.Socket(), &message, iso::SendFlags());
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written <= 0)
        {
            WorkerEnded(call);
            return false;
        }
        // A stream socket may take less than was offered: of 100 bytes with 60 taken, the next
        // pass offers the last 40.
        sent += static_cast<size_t>(written);
    }
    return true;
}

bool CIsolatedPlugin::Receive(iso::ECall call, std::vector<uint8_t>& body, double until)
{
    std::vector<uint8_t> buffer(65536);
    for (;;)
    {
        uint32_t answered = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;
        // Asked before each read, so a message that is already complete is handed out without
        // waiting on the socket.
        if (m_framer.Next(answered, data, size))
        {
            // A reply has to name the call it answers; once the two sides are out of step, later
            // replies could not be matched to their requests.
            if (answered != static_cast<uint32_t>(call) || m_framer.Missing() != 4)
            {
                LoseWorker(call, EFault::kMalformed,
                           "its worker answered out of turn; the worker was stopped");
                return false;
            }
            body.assign(data, data + size);
            return true;
        }
        if (m_framer.Malformed())
        {
            LoseWorker(call, EFault::kMalformed,
                       "its worker sent a message of a length out of range; the worker was "
                       "stopped");
            return false;
        }
        pollfd ready = {m_worker.Socket(), POLLIN, 0};
        const int waited = poll(&ready, 1, MillisecondsTo(until));
        if (waited < 0 && errno == EINTR) continue;
        if (waited == 0)
        {
            LoseWorker(call, EFault::kHung,
                       "no answer within " + iso::SecondsText(m_controlSeconds) +
                           "; the worker was killed");
            return false;
        }
        // At most what the message still needs, so that nothing of a next one is read.
        const size_t wanted = std::min(buffer.size(), m_framer.Missing());
        const ssize_t got = recv(m_worker.Socket(), buffer.data(), wanted, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // 0 means the worker's end of the socket was closed; it is handled like a failed read.
        if (got <= 0)
        {
            WorkerEnded(call);
            return false;
        }
        m_framer.Append(buffer.data(), static_cast<size_t>(got));
    }
}

bool CIsolatedPlugin::Call(iso::ECall call, iso::CMessageWriter& request,
                           std::vector<uint8_t>& reply, int fd)
{
    if (!Usable(call)) return false;
    // One deadline covers sending and receiving together: with 5 s, a send that took 2 s leaves 3
    // s for the answer.
    const double until = Now() + m_controlSeconds;
    if (!Send(call, request.Bytes(), fd, until)) return false;
    std::vector<uint8_t> body;
    if (!Receive(call, body, until)) return false;
    iso::CMessageReader reader(body.data(), body.size());
    iso::SReplyHead head;
    if (!iso::ParseReplyHead(reader, head))
        return CheckParsed(call, false, "a reply without its status");
    // The worker is well and only the call was refused, so this goes to Fail and not to
    // LoseWorker; `reply` is left untouched.
    if (head.status != 0)
    {
        Fail(call, head.reason.empty() ? "the plug-in refused it" : head.reason);
        return false;
    }
    // The fields after the head, for the call's own parser.
    const size_t headBytes = sizeof(int32_t);
    // Only the status is cut off: a body of 12 bytes leaves 8 for the caller's parser.
    reply.assign(body.begin() + static_cast<std::ptrdiff_t>(headBytes), body.end());
    m_error.clear();
    return true;
}
} // namespace nuv
