/*
 * Answers the host's calls on a socket, one after another. Run takes whole messages from the
 * framer, reading more bytes when none is complete, and Handle passes each to the method for its
 * call, which decodes it, asks the plug-in and sends one reply. Descriptors arrive beside the
 * bytes and wait in m_received until an initialize call claims one for its region. A load has to
 * come first, and initializing then starts the audio thread, which works beside this loop and is
 * stopped before what it uses goes away.
 */
#include "WorkerServer.h"

#include "IsolationPlatform.h"
#include "PluginText.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using nuv::iso::CMessageReader;
using nuv::iso::CMessageWriter;
using nuv::iso::ECall;

namespace
{
// A plug-in's text, copied bounded out of the library's text buffer.
std::string Text(const char* text, size_t capacity)
{
    // Text longer than this buffer is cut, and a null pointer gives an empty string. Returning a
    // string detaches the text from the source, which the next getter may overwrite.
    char copy[1024];
    nuv::CopyBounded(copy, sizeof(copy), text ? text : "", capacity);
    return copy;
}
} // namespace

bool CWorkerServer::CListener::ProcessLevel(CVst2Plugin*, VstIntPtr& level)
{
    // False leaves `level` as the caller set it; only an offline session gives an answer of its
    // own.
    if (!m_offline) return false;
    level = kVstProcessLevelOffline;
    return true;
}

CWorkerServer::CWorkerServer(int socket, pid_t parent) : m_socket(socket), m_parent(parent)
{
    // Registered before any load, so that the listener is in place when a plug-in first calls
    // back.
    m_host.SetExtensions(&m_listener);
}

CWorkerServer::~CWorkerServer()
{
    // The audio thread goes first: a chain notes its members in the progress page, and storing
    // there after the unmapping would crash.
    m_audio.reset();
    if (m_progress) nuv::iso::UnmapRegion(m_progress, nuv::iso::kChainProgressBytes);
    // These are the descriptors that no initialize call claimed; a claimed one has left the list.
    for (int fd : m_received)
        close(fd);
}

CMessageWriter CWorkerServer::Reply(ECall call)
{
    // A leading 0 means success and the results follow it; Refuse puts 1 there and a reason.
    CMessageWriter reply(call);
    reply.PutI32(0);
    return reply;
}

bool CWorkerServer::SendReply(CMessageWriter& reply)
{
    const std::vector<uint8_t>& bytes = reply.Bytes();
    size_t sent = 0;
    // A stream socket may take only a part: if 4096 of 10000 bytes went out, the next turn sends
    // from byte 4096. An interrupted call is repeated, any other failure ends the sending.
    while (sent < bytes.size())
    {
        const ssize_t written =
            send(m_socket, bytes.data() + sent, bytes.size() - sent, nuv::iso::SendFlags());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        sent += static_cast<size_t>(written);
    }
    return true;
}

// Handlers return this result, so a reply that cannot be sent makes Handle false and ends Run.
bool CWorkerServer::Done(CMessageWriter& reply)
{
    return SendReply(reply);
}

// A refusal that was sent returns true like a good reply: the worker stays and takes the next
// call.
bool CWorkerServer::Refuse(ECall call, const std::string& reason)
{
    CMessageWriter reply(call);
    reply.PutI32(1);
    reply.PutText(reason.c_str());
    return SendReply(reply);
}

bool CWorkerServer::ReadSocket()
{
    uint8_t buffer[65536];
    iovec part = {buffer, sizeof(buffer)};
    // Room for four descriptors in one read. The alignment is needed because the CMSG macros treat
    // the bytes as cmsghdr records.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got;
    do
    {
        got = recvmsg(m_socket, &message, 0);
    } while (got < 0 && errno == EINTR);
    // Zero is the other side's orderly close; it and an error both end the loop in Run.
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The length includes the record's header, so that is taken off first: 8 bytes of payload
        // are two 4-byte descriptors.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i)
        {
            int fd = -1;
            // Copied bytewise, as the payload need not be aligned for an int.
            memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (fd < 0) continue;
            // Keeps a program started from this process from inheriting the descriptor.
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            m_received.push_back(fd);
        }
    }
    // Comes after the descriptors are queued, so a message completed by these bytes finds its
    // descriptor waiting.
    m_framer.Append(buffer, static_cast<size_t>(got));
    return true;
}

// Returns the worker's exit code: 3 for a stream that cannot be framed, 0 when the host is gone, a
// reply failed or the worker was told to close.
int CWorkerServer::Run()
{
    for (;;)
    {
        uint32_t call = 0;
        const uint8_t* body = nullptr;
        size_t size = 0;
        // The framer is asked before the socket, since one read may have brought several messages.
        // Reading first would block while a complete one waits.
        while (!m_framer.Next(call, body, size))
        {
            if (m_framer.Malformed()) return 3;
            if (!ReadSocket()) return 0; // the host has gone
        }
        // The body lives in the framer until the next read; a call reads it before that.
        std::vector<uint8_t> copy(body, body + size);
        // The reader works on the copy, which stays in place for the whole call.
        CMessageReader request(copy.data(), copy.size());
        if (!Handle(static_cast<ECall>(call), request)) return 0;
    }
}

bool CWorkerServer::Handle(ECall call, CMessageReader& request)
{
    // The loads and the close come before the test for a plug-in, as the first two create it and a
    // close has to work without one.
    if (call == ECall::kLoad) return HandleLoad(request);
    if (call == ECall::kLoadChain) return HandleLoadChain(request);
    if (call == ECall::kClose)
    {
        CMessageWriter reply = Reply(call);
        // The thread calls into the plug-in and the host object, so it is joined before either is
        // reset.
        m_audio.reset();
        m_host.Reset();
        m_plugin = nullptr;
        m_chain.clear();
        // Sent after the teardown, so the host learns of the close when it is finished. Its
        // outcome does not matter, since false ends Run either way.
        SendReply(reply);
        return false;
    }
    if (!m_plugin) return Refuse(call, "no plug-in loaded");
    NoteMember(m_selected); // the member this call goes to, for a crash to be named by
    switch (call)
    {
    case ECall::kInitialize:
        // An empty chain list means that one plug-in was loaded by itself.
        return m_chain.empty() ? HandleInitialize(request) : HandleInitializeChain(request);
    case ECall::kSelectMember:
        return HandleSelect(request);
    case ECall::kGetParameter:
    case ECall::kSetParameter:
    case ECall::kParameterTexts:
        return HandleParameters(call, request);
    case ECall::kGetProgram:
    case ECall::kSetProgram:
    case ECall::kProgramName:
        return HandlePrograms(call, request);
    case ECall::kGetChunk:
    case ECall::kSetChunk:
    case ECall::kSavePreset:
    case ECall::kLoadPreset:
    case ECall::kSaveBank:
    case ECall::kLoadBank:
        return HandleState(call, request);
    case ECall::kParameterProperties:
    case ECall::kPinProperties:
    case ECall::kSpeakerArrangement:
    case ECall::kOfferLayout:
    case ECall::kMidiKeyNames:
        return HandleProperties(call, request);
    case ECall::kLatency:
    case ECall::kTailSize:
    {
        if (!request.Done()) return Refuse(call, "a malformed request");
        CMessageWriter reply = Reply(call);
        const long value =
            call == ECall::kLatency ? m_plugin->GetLatency() : m_plugin->GetTailSize();
        // Only the latency is limited: -20 is sent as 0 for a latency but as -20 for a tail size.
        reply.PutI32(static_cast<int32_t>(
            call == ECall::kLatency ? std::max(0L, std::min<long>(value, nuv::iso::kMaxLatency))
                                    : value));
        return Done(reply);
    }
    default:
        return Refuse(call, "an unknown call");
    }
}

// Decodes everything before touching the host object, so a malformed or mismatched request leaves
// the worker as it was.
bool CWorkerServer::HandleLoad(CMessageReader& request)
{
    char path[nuv::iso::kMaxTextBytes + 1];
    int32_t protocol = 0;
    if (!request.GetI32(protocol) || !request.GetText(path, sizeof(path)))
        return Refuse(ECall::kLoad, "a malformed request");
    // The sample rate the host answers from the plug-in's effOpen on: optional, 0 for none
    // when a shell's sub-plug-in follows. Then that sub-plug-in's name or ID: optional.
    double rate = 0.0;
    char shellPlugin[nuv::iso::kMaxTextBytes + 1] = {};
    // Each optional field is read only while bytes remain. The negated comparison also refuses a
    // NaN, which would pass a plain test for being below zero.
    if (!request.Done() && (!request.GetF64(rate) || !(rate >= 0.0) || rate > 1.0e7))
        return Refuse(ECall::kLoad, "a malformed request");
    // A name that is present must not be empty, since an empty buffer is how its absence is told
    // below.
    if (!request.Done() && (!request.GetText(shellPlugin, sizeof(shellPlugin)) || !shellPlugin[0]))
        return Refuse(ECall::kLoad, "a malformed request");
    if (!request.Done()) return Refuse(ECall::kLoad, "a malformed request");
    if (protocol != static_cast<int32_t>(nuv::iso::kProtocolVersion))
        return Refuse(ECall::kLoad, std::string("the worker speaks protocol ") +
                                        std::to_string(nuv::iso::kProtocolVersion) + ", the host " +
                                        std::to_string(protocol));
    // A second load is refused, not swapped in: the audio thread may be working with the first
    // plug-in.
    if (m_plugin) return Refuse(ECall::kLoad, "a plug-in is loaded already");
    // Set before the load, because a plug-in may ask for the rate while it is being opened. Zero
    // leaves the host object's own.
    if (rate > 0.0) m_host.SetSampleRate(static_cast<float>(rate));
    m_plugin = shellPlugin[0] ? m_host.LoadPluginNamed(path, shellPlugin)
                              : m_host.LoadPlugin(static_cast<const char*>(path));
    if (!m_plugin)
    {
        // May be null or empty, in which case a general reason is sent, so that the host has some
        // text to show.
        const char* reason = m_host.GetLoadError();
        return Refuse(ECall::kLoad, reason && *reason ? reason : "the plug-in could not be loaded");
    }
    CMessageWriter reply = Reply(ECall::kLoad);
    PutInfo(reply, *m_plugin);
    return Done(reply);
}

// The reader takes these fields by position, so their order and types are part of the protocol.
void CWorkerServer::PutInfo(CMessageWriter& reply, CVst2Plugin& plugin)
{
    reply.PutText(Text(plugin.m_szEffectName, sizeof(plugin.m_szEffectName)).c_str());
    reply.PutText(Text(plugin.m_szVendor, sizeof(plugin.m_szVendor)).c_str());
    reply.PutText(Text(plugin.m_szProduct, sizeof(plugin.m_szProduct)).c_str());
    reply.PutI32(static_cast<int32_t>(plugin.m_ulUniqueID));
    reply.PutI32(static_cast<int32_t>(plugin.m_ulVersion));
    reply.PutI32(static_cast<int32_t>(plugin.m_lNumParams));
    reply.PutI32(static_cast<int32_t>(plugin.m_lNumPrograms));
    reply.PutI32(static_cast<int32_t>(plugin.m_lNumInputs));
    reply.PutI32(static_cast<int32_t>(plugin.m_lNumOutputs));
    // Without an effect there are no flags to read and 0 is sent.
    reply.PutI32(plugin.m_pEffect ? plugin.m_pEffect->flags : 0);
    reply.PutI32(plugin.m_bWantsMidi ? 1 : 0);
    reply.PutI32(static_cast<int32_t>(
        std::max(0L, std::min<long>(plugin.GetLatency(), nuv::iso::kMaxLatency))));
}

// On success the caller owns `fd` and has to close it or hand it on; on failure `fd` is -1 and
// `problem` holds the reason.
bool CWorkerServer::TakeInitialize(CMessageReader& request, double& rate, int32_t& blockSize,
                                   int& fd, std::string& problem)
{
    int32_t offline = 0;
    fd = -1;
    // The descriptor must have arrived by now. A request refused here leaves audio that is running
    // undisturbed.
    if (!request.GetF64(rate) || !request.GetI32(blockSize) || !request.GetI32(offline) ||
        !request.Done() || m_received.empty())
    {
        problem = "a malformed request";
        return false;
    }
    fd = m_received.front();
    m_received.pop_front();
    // Stops the old thread before the plug-in is set up anew, as the two must not run in it
    // together. From here on even a refusal leaves the audio stopped.
    m_audio.reset();
    m_listener.m_offline = offline == 1;
    // Written as a negation so that a NaN rate is refused as well.
    if (!(rate > 0.0) || blockSize <= 0 || blockSize > nuv::iso::kMaxBlockSize)
    {
        // The descriptor has already left the queue, so nobody else would close it.
        close(fd);
        fd = -1;
        problem = "a sample rate or block size out of range";
        return false;
    }
    return true;
}

bool CWorkerServer::HandleInitialize(CMessageReader& request)
{
    double rate = 0.0;
    int32_t blockSize = 0;
    int fd = -1;
    std::string problem;
    if (!TakeInitialize(request, rate, blockSize, fd, problem))
        return Refuse(ECall::kInitialize, problem);
    // Kept from before the call, because Initialize runs the plug-in's code, which may alter them.
    const long inputs = m_plugin->m_lNumInputs, outputs = m_plugin->m_lNumOutputs;
    if (!m_plugin->Initialize(blockSize, static_cast<float>(rate)))
    {
        close(fd);
        const char* reason = m_plugin->GetInitializeError();
        return Refuse(ECall::kInitialize, reason && *reason ? reason : "the plug-in refused it");
    }
    // The host made the region for the counts of the load.
    if (m_plugin->m_lNumInputs != inputs || m_plugin->m_lNumOutputs != outputs)
    {
        // A region laid out for other counts would give the audio thread wrong channel addresses,
        // so the call fails here.
        close(fd);
        return Refuse(ECall::kInitialize, "the plug-in changed its channel counts");
    }
    std::unique_ptr<nuv::iso::CMappedRegion> region(new nuv::iso::CMappedRegion);
    std::string error;
    if (!region->Attach(fd, static_cast<int32_t>(inputs), static_cast<int32_t>(outputs), blockSize,
                        error))
        return Refuse(ECall::kInitialize, error);
    // A mapping stays valid after its descriptor is closed, so nothing need be held open for it.
    region->CloseDescriptor();
    m_audio.reset(new CWorkerAudio(m_host, *m_plugin, m_parent));
    // The region passes to the audio thread's object. The thread is started before the reply goes
    // out, so the host can send its first block as soon as it reads the answer.
    m_audio->Start(std::move(region));
    CMessageWriter reply = Reply(ECall::kInitialize);
    reply.PutI32(static_cast<int32_t>(
        std::max(0L, std::min<long>(m_plugin->GetLatency(), nuv::iso::kMaxLatency))));
    return Done(reply);
}

bool CWorkerServer::HandleParameters(ECall call, CMessageReader& request)
{
    int32_t index = -1;
    float value = 0.0f;
    // Only a set carries a value, and it is read only for that call; for the others a further
    // field would leave bytes over and be refused.
    if (!request.GetI32(index) || (call == ECall::kSetParameter && !request.GetF32(value)) ||
        !request.Done())
        return Refuse(call, "a malformed request");
    if (index < 0 || index >= m_plugin->m_lNumParams) return Refuse(call, "no such parameter");
    // A set adds nothing to this reply, whose leading 0 is its whole answer.
    CMessageWriter reply = Reply(call);
    if (call == ECall::kGetParameter)
        reply.PutF32(m_plugin->GetParameter(index));
    else if (call == ECall::kSetParameter)
        m_plugin->SetParameter(index, value);
    else
    {
        // The library's text getters share one buffer: each copied before the next.
        const std::string name = Text(m_plugin->GetParameterName(index), 256);
        const std::string label = Text(m_plugin->GetParameterLabel(index), 256);
        const std::string display = Text(m_plugin->GetParameterDisplay(index), 256);
        reply.PutText(name.c_str());
        reply.PutText(label.c_str());
        reply.PutText(display.c_str());
    }
    return Done(reply);
}

bool CWorkerServer::HandlePrograms(ECall call, CMessageReader& request)
{
    int32_t program = -1;
    // Asking for the current program carries no number, so neither the read nor the range test
    // applies to it.
    if ((call != ECall::kGetProgram && !request.GetI32(program)) || !request.Done())
        return Refuse(call, "a malformed request");
    if (call != ECall::kGetProgram && (program < 0 || program >= m_plugin->m_lNumPrograms))
        return Refuse(call, "no such program");
    CMessageWriter reply = Reply(call);
    if (call == ECall::kGetProgram)
        reply.PutI32(static_cast<int32_t>(m_plugin->GetProgram()));
    else if (call == ECall::kSetProgram)
        m_plugin->SetProgram(program);
    else
        reply.PutText(Text(m_plugin->GetProgramNameByIndex(program), 256).c_str());
    return Done(reply);
}

bool CWorkerServer::HandleState(ECall call, CMessageReader& request)
{
    if (call == ECall::kGetChunk)
    {
        if (!request.Done()) return Refuse(call, "a malformed request");
        const void* chunk = m_plugin->GetChunk();
        // Read after GetChunk, so that it belongs to the chunk just returned.
        const long size = m_plugin->m_lChunkSize;
        // Only a positive size without data is an error; a size of 0 or less is answered with an
        // empty chunk.
        if (size > 0 && !chunk) return Refuse(call, "the plug-in gave no chunk");
        if (size > long(nuv::iso::kMaxChunkBytes)) return Refuse(call, "a chunk too large");
        CMessageWriter reply = Reply(call);
        reply.PutBytes(chunk, size > 0 ? size_t(size) : 0);
        return Done(reply);
    }
    if (call == ECall::kSetChunk)
    {
        std::vector<uint8_t> chunk;
        if (!request.GetBytes(chunk, nuv::iso::kMaxChunkBytes) || !request.Done())
            return Refuse(call, "a malformed request");
        CMessageWriter reply = Reply(call);
        // The plug-in's own result goes into the reply after the 0, so a chunk it rejected still
        // counts as an answered call. An empty chunk is passed as null with length 0.
        reply.PutI32(static_cast<int32_t>(
            m_plugin->SetChunk(chunk.empty() ? nullptr : chunk.data(), long(chunk.size()))));
        return Done(reply);
    }
    char path[nuv::iso::kMaxTextBytes + 1];
    if (!request.GetText(path, sizeof(path)) || !request.Done() || !path[0])
        return Refuse(call, "a malformed request");
    bool done = false;
    // Cleared because library calls set it only when they fail; a value from earlier would be
    // reported as the cause.
    errno = 0;
    switch (call)
    {
    case ECall::kSavePreset:
        // Saving a preset reports failure by a negative number, so 0 counts as done, while the
        // other three return a bool.
        done = m_plugin->SavePreset(path, nullptr) >= 0;
        break;
    case ECall::kLoadPreset:
        done = m_plugin->ReadPreset(path, nullptr, 0);
        break;
    case ECall::kSaveBank:
        done = m_plugin->WriteBank(path);
        break;
    case ECall::kLoadBank:
        done = m_plugin->ReadBank(path);
        break;
    default:
        break;
    }
    if (!done)
    {
        // Saved at once, because building the message below allocates and may change errno. If it
        // is 0, the message ends at the path without a cause.
        const int error = errno;
        return Refuse(call, std::string("the library could not ") + nuv::iso::CallName(call) + " " +
                                path +
                                (error ? std::string(": ") + strerror(error) : std::string()));
    }
    CMessageWriter reply = Reply(call);
    return Done(reply);
}
