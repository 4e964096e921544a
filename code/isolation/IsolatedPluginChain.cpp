// The plug-ins of one chain in one worker: the load of every member, the member the control
// calls address, the progress page that names the member a crash or hang happened in, and the
// chain's tail.
#include "IsolatedPlugin.h"

#include "IsolationPlatform.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nuv
{
using iso::ECall;

// Loads the members in the order of `paths` through one request, then keeps one record for each.
// Whatever was loaded before is gone even if the new paths are refused, because Unload comes
// first.
bool CIsolatedPlugin::LoadChain(const std::vector<std::string>& paths)
{
    Unload();
    m_fault = EFault::kNone;
    m_error.clear();
    m_info = iso::SPluginInfo{};
    m_path = paths.empty() ? std::string() : paths[0];
    if (paths.empty() || paths.size() > size_t(iso::kMaxChainMembers))
    {
        m_error = "a chain of " + std::to_string(paths.size()) + " plug-ins (1 to " +
                  std::to_string(iso::kMaxChainMembers) + " are hosted in one worker)";
        return false;
    }
    for (const std::string& path : paths)
        if (path.empty())
        {
            m_error = "no plug-in path given for a member of the chain";
            return false;
        }
    m_chainPaths = paths;
    m_namedMember = 0;
    // The page the worker notes its progress in, made here and shared with the load.
    const int fd = iso::CreateRegion(iso::kChainProgressBytes);
    void* page = fd >= 0 ? iso::MapRegion(fd, iso::kChainProgressBytes) : nullptr;
    if (!page)
    {
        // The message is built before the close, which could change errno.
        m_error = Named() + " not loaded: no shared page for the chain: " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    m_progress = static_cast<iso::SChainProgress*>(page);
    // -1 says that no member is at work, which BlameMember relies on if the worker is lost before
    // it has noted one.
    m_progress->controlMember = -1;
    m_progress->audioMember = -1;
    iso::CMessageWriter request(ECall::kLoadChain);
    request.PutI32(static_cast<int32_t>(iso::kProtocolVersion));
    request.PutI32(static_cast<int32_t>(paths.size()));
    for (const std::string& path : paths)
        request.PutText(path.c_str());
    // Sent only when a rate is set; otherwise the request ends with the last path.
    if (m_loadRate > 0.0) request.PutF64(m_loadRate);
    std::vector<uint8_t> reply;
    const bool started = StartAndLoad(request, reply, fd);
    close(fd); // the worker has its own, or the load failed
    if (!started)
    {
        ReleaseProgress();
        return false;
    }
    iso::CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    std::vector<iso::SPluginInfo> members;
    if (!CheckParsed(ECall::kLoadChain,
                     iso::ParseChainReply(reader, paths.size(), members, problem), problem))
    {
        m_loaded = false;
        return false;
    }
    m_members = members;
    m_parameterBase.assign(members.size(), 0);
    long base = 0;
    for (size_t i = 0; i < members.size(); ++i)
    {
        // Each member's first place in a numbering that runs through the chain: with 10, 4 and 7
        // parameters the bases are 0, 10 and 14.
        m_parameterBase[i] = base;
        base += members[i].numParameters;
    }
    ShowMember(0);
    m_blockLatency = m_info.latency;
    return true;
}

// Makes m_info a blend: names, parameters and programs of the one member, but the inputs of the
// first, the outputs of the last and the latency of all. Index checks against m_info therefore
// follow the selection, while Process sees the same channels whichever member is shown.
void CIsolatedPlugin::ShowMember(long member)
{
    m_selected = member;
    m_namedMember = member;
    iso::SPluginInfo info = m_members[size_t(member)];
    info.numInputs = m_members.front().numInputs;
    info.numOutputs = m_members.back().numOutputs;
    long latency = 0;
    for (const iso::SPluginInfo& each : m_members)
        latency += each.latency;
    // Each latency is within the limit, but their sum may not be, so it is added up in a long and
    // capped.
    info.latency = static_cast<int32_t>(std::min<long>(latency, iso::kMaxLatency));
    m_info = info;
}

const iso::SPluginInfo& CIsolatedPlugin::GetMemberInfo(long member) const
{
    // Static, so that the reference returned for an index out of range stays valid.
    static const iso::SPluginInfo none{};
    if (member < 0 || member >= GetMemberCount()) return none;
    return m_members[size_t(member)];
}

long CIsolatedPlugin::GetMemberParameterBase(long member) const
{
    if (member < 0 || member >= GetMemberCount()) return 0;
    return m_parameterBase[size_t(member)];
}

bool CIsolatedPlugin::SelectMember(long member)
{
    if (!CheckIndex(ECall::kSelectMember, member, GetMemberCount())) return false;
    iso::CMessageWriter request(ECall::kSelectMember);
    request.PutI32(static_cast<int32_t>(member));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kSelectMember, request, reply)) return false;
    iso::CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    if (!CheckParsed(ECall::kSelectMember, iso::ParseEmptyReply(reader, problem), problem))
        return false;
    // Only after the worker has agreed, so that both sides address the same member.
    ShowMember(member);
    return true;
}

// Visits the members in turn by selecting them. Tails of 1, 4800 and 2400 give 7200; a single 0
// makes the whole unknown, thus 0; if all are 1, the result is 1.
bool CIsolatedPlugin::GetChainTailSize(long& frames)
{
    if (!IsChain()) return GetTailSize(frames);
    const long selected = m_selected;
    long total = 0;
    bool unknown = false, any = false;
    for (long member = 0; member < GetMemberCount(); ++member)
    {
        long tail = 0;
        if (!SelectMember(member) || !GetTailSize(tail)) return false;
        if (tail == 0) unknown = true;
        if (tail > 1)
        {
            any = true;
            total += tail;
        }
    }
    // Gives the control calls back the member they addressed before.
    if (!SelectMember(selected)) return false;
    frames = unknown ? 0 : any ? total : 1;
    return true;
}

void CIsolatedPlugin::BlameMember(ECall call)
{
    if (!m_progress) return;
    // Audio and control work are noted in separate words, as each may be in a different member;
    // the failed call decides which one counts.
    const int32_t* word =
        call == ECall::kProcess ? &m_progress->audioMember : &m_progress->controlMember;
    // The worker's to write: read once and checked.
    const int32_t member = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (member < 0) return;
    // A member with a record is shown in full; one known only by its path is named by that.
    if (member < GetMemberCount())
        ShowMember(member);
    else if (size_t(member) < m_chainPaths.size())
    {
        m_path = m_chainPaths[size_t(member)]; // lost while it loaded: named by its file
        m_namedMember = member;
    }
}

void CIsolatedPlugin::ReleaseProgress()
{
    if (m_progress) iso::UnmapRegion(m_progress, iso::kChainProgressBytes);
    m_progress = nullptr;
}
} // namespace nuv
