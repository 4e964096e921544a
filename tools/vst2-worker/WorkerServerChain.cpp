// The worker's calls for the plug-ins of one chain: their load, the member the control calls
// address, and their initialisation with one shared region for the chain's block.
#include "WorkerServer.h"

#include "IsolationPlatform.h"

#include <unistd.h>

#include <algorithm>
#include <string>

using nuv::iso::CMessageReader;
using nuv::iso::CMessageWriter;
using nuv::iso::ECall;

// Loads a chain of plug-ins, lets the host pick the member that later calls address, and
// initializes them all around one audio region. The load fills m_chain and maps the progress page;
// the select moves m_plugin and m_selected within m_chain; the initialize needs a non-empty
// m_chain and hands it, with the page, to the audio side. Before a load or initialize call enters
// a member, its index goes to the page, so the page names the member being called even if that
// call doesn't return.
void CWorkerServer::NoteMember(long member)
{
    // Null until a chain load has mapped the page, so this does nothing for a single plug-in.
    if (m_progress)
        __atomic_store_n(&m_progress->controlMember, static_cast<int32_t>(member),
                         __ATOMIC_RELEASE);
}

bool CWorkerServer::HandleLoadChain(CMessageReader& request)
{
    // The progress page comes with the request, whatever it holds.
    const int fd = m_received.empty() ? -1 : m_received.front();
    // Taken off the queue before any check, so a refused request can't leave its descriptor for
    // the next call to pick up.
    if (fd >= 0) m_received.pop_front();
    int32_t protocol = 0, count = 0;
    std::vector<std::string> paths;
    // The count is bounded before the loop below relies on it.
    bool read = request.GetI32(protocol) && request.GetI32(count) && count >= 1 &&
                count <= nuv::iso::kMaxChainMembers;
    for (int32_t i = 0; read && i < count; ++i)
    {
        paths.emplace_back();
        read = request.GetText(paths.back()) && !paths.back().empty();
    }
    double rate = 0.0;
    // The rate is optional: a request that ends after the paths leaves it at 0 and the host's
    // sample rate untouched. NaN fails the first comparison, infinity the second.
    if (read && !request.Done())
        read = request.GetF64(rate) && request.Done() && rate > 0.0 && rate <= 1.0e7;
    void* page = nullptr;
    if (read && fd >= 0 && nuv::iso::RegionSize(fd) >= nuv::iso::kChainProgressBytes)
        page = nuv::iso::MapRegion(fd, nuv::iso::kChainProgressBytes);
    // The mapping outlives its descriptor. A page is mapped only for a request that read well, so
    // the next refusal has nothing to unmap, unlike the two after it.
    if (fd >= 0) close(fd);
    if (!read || !page) return Refuse(ECall::kLoadChain, "a malformed request");
    if (protocol != static_cast<int32_t>(nuv::iso::kProtocolVersion))
    {
        nuv::iso::UnmapRegion(page, nuv::iso::kChainProgressBytes);
        return Refuse(ECall::kLoadChain, std::string("the worker speaks protocol ") +
                                             std::to_string(nuv::iso::kProtocolVersion) +
                                             ", the host " + std::to_string(protocol));
    }
    if (m_plugin || m_progress)
    {
        nuv::iso::UnmapRegion(page, nuv::iso::kChainProgressBytes);
        return Refuse(ECall::kLoadChain, "a plug-in is loaded already");
    }
    m_progress = static_cast<nuv::iso::SChainProgress*>(page);
    if (rate > 0.0) m_host.SetSampleRate(static_cast<float>(rate));
    std::vector<CVst2Plugin*> members;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        NoteMember(static_cast<long>(i));
        CVst2Plugin* plugin = m_host.LoadPlugin(paths[i].c_str());
        if (!plugin)
        {
            const char* reason = m_host.GetLoadError();
            return Refuse(ECall::kLoadChain,
                          reason && *reason ? reason : "the plug-in could not be loaded");
        }
        members.push_back(plugin);
    }
    // Set only once every member has loaded, so a partial chain can't be selected from.
    m_chain = members;
    m_selected = 0;
    m_plugin = m_chain[0];
    NoteMember(0);
    CMessageWriter reply = Reply(ECall::kLoadChain);
    for (CVst2Plugin* plugin : m_chain)
        PutInfo(reply, *plugin);
    return Done(reply);
}

bool CWorkerServer::HandleSelect(CMessageReader& request)
{
    int32_t member = -1;
    if (!request.GetI32(member) || !request.Done())
        return Refuse(ECall::kSelectMember, "a malformed request");
    // With three members, 0 to 2 pass; with no chain, every index is refused.
    if (member < 0 || size_t(member) >= m_chain.size())
        return Refuse(ECall::kSelectMember, "no such member of a chain");
    m_selected = member;
    m_plugin = m_chain[size_t(member)];
    NoteMember(member);
    CMessageWriter reply = Reply(ECall::kSelectMember);
    return Done(reply);
}

bool CWorkerServer::HandleInitializeChain(CMessageReader& request)
{
    double rate = 0.0;
    int32_t blockSize = 0;
    int fd = -1;
    std::string problem;
    if (!TakeInitialize(request, rate, blockSize, fd, problem))
        return Refuse(ECall::kInitialize, problem);
    for (size_t i = 0; i < m_chain.size(); ++i)
    {
        CVst2Plugin& plugin = *m_chain[i];
        NoteMember(static_cast<long>(i));
        // Copied before Initialize, as the plug-in may change them during the call.
        const long inputs = plugin.m_lNumInputs, outputs = plugin.m_lNumOutputs;
        if (!plugin.Initialize(blockSize, static_cast<float>(rate)))
        {
            // The descriptor belongs to this method until Attach, so each earlier refusal closes
            // it.
            close(fd);
            const char* reason = plugin.GetInitializeError();
            return Refuse(ECall::kInitialize,
                          reason && *reason ? reason : "the plug-in refused it");
        }
        // The host made the region, and this side the buffers between the members, for the
        // counts of the load.
        if (plugin.m_lNumInputs != inputs || plugin.m_lNumOutputs != outputs)
        {
            close(fd);
            return Refuse(ECall::kInitialize, "the plug-in changed its channel counts");
        }
    }
    // The loop left the last member on the page; this puts back the selected one.
    NoteMember(m_selected);
    std::unique_ptr<nuv::iso::CMappedRegion> region(new nuv::iso::CMappedRegion);
    std::string error;
    // The region carries only the chain's ends: a member with 1 input and 2 outputs before one
    // with 2 and 6 gives 1 input and 6 outputs. Negative counts become 0.
    const long inputs = std::max(m_chain.front()->m_lNumInputs, 0L);
    const long outputs = std::max(m_chain.back()->m_lNumOutputs, 0L);
    if (!region->Attach(fd, static_cast<int32_t>(inputs), static_cast<int32_t>(outputs), blockSize,
                        error))
        return Refuse(ECall::kInitialize, error);
    region->CloseDescriptor();
    std::unique_ptr<CWorkerChain> chain(new CWorkerChain(m_chain, m_progress));
    m_audio.reset(new CWorkerAudio(m_host, *m_chain.front(), m_parent, std::move(chain)));
    m_audio->Start(std::move(region));
    long latency = 0;
    // Members run in series, so their delays add up, a negative one counting as 0: 64, -1 and 128
    // give 192. The sum is capped before it is narrowed to 32 bits.
    for (CVst2Plugin* plugin : m_chain)
        latency += std::max(plugin->GetLatency(), 0L);
    CMessageWriter reply = Reply(ECall::kInitialize);
    reply.PutI32(static_cast<int32_t>(std::min<long>(latency, nuv::iso::kMaxLatency)));
    return Done(reply);
}
