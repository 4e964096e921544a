/*
 * Builds, keeps and runs the render engine for a chain whose nodes are in this process or
 * isolated. MixedNodes turns a Python list into checked nodes, and SharedChain finds out whether
 * they are the members of one worker. A CMixedEngine claims the in-process hosts, Choose takes up
 * the engine in the slot or has Make build one, and Render runs it. Choose holds the lifecycle
 * lock alone and Render shares it, so an engine can go between the two, and Render looks again
 * before it starts. Choose must have succeeded before Render or Engine, as both dereference m_use.
 */
#include "MixedEngine.h"

#include "GilRelease.h"
#include "SidechainInput.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// Numbers engines from 1 upwards. The increment is atomic, so two threads get different serials.
uint64_t NextSerial()
{
    static std::atomic<uint64_t> next{1};
    return next++;
}
} // namespace

std::string SMixedNode::Name() const
{
    // A member of a chain in one worker by its own name, whichever member is selected.
    if (isolated && isolated->Shared())
        return isolated->Plugin().GetMemberInfo(isolated->Member()).name;
    return isolated ? std::string(isolated->Plugin().GetName()) : inProcess->Name();
}

// The plug-in's own counts, not the run channels set on it: Make hands these to FeedKey and
// applies m_RunChannels separately through SetNodeChannels.
std::pair<long, long> SMixedNode::Counts() const
{
    if (isolated) return {isolated->Plugin().GetNumInputs(), isolated->Plugin().GetNumOutputs()};
    const CVst2Plugin& plugin = inProcess->Use("process");
    return {plugin.m_lNumInputs, plugin.m_lNumOutputs};
}

std::vector<SMixedNode> MixedNodes(const py::list& objects)
{
    std::vector<SMixedNode> nodes;
    for (const py::handle object : objects)
    {
        SMixedNode node;
        // One of the two members is set from here on, and the code below relies on it: a node
        // without inProcess is taken to be isolated.
        if (py::isinstance<CIsolatedHandle>(object))
            node.isolated = object.cast<IsolatedHandle>();
        else if (py::isinstance<CPluginHandle>(object))
            node.inProcess = object.cast<Handle>();
        else
            throw py::value_error("a plug-in of the chain is not a plug-in");
        if (!node.isolated && !node.inProcess)
            throw py::value_error("a plug-in of the chain is None");
        // Compares handles, so two separate loads of one file pass. Each side is tested for null
        // first, since two isolated nodes would otherwise match on their empty inProcess.
        for (const SMixedNode& other : nodes)
            if ((node.isolated && other.isolated == node.isolated) ||
                (node.inProcess && other.inProcess == node.inProcess))
                throw py::value_error("a plug-in appears twice in the chain");
        // Called for the refusal alone; what Use returns is dropped.
        if (node.isolated)
            node.isolated->Check("process");
        else
            node.inProcess->Use("process");
        nodes.push_back(std::move(node));
    }
    // Slot and Make take front() of this list, so an empty one must not get through.
    if (nodes.empty()) throw py::value_error("nothing to render: no plug-ins");
    return nodes;
}

// For a worker of three members, nodes 0, 1, 2 pass; 0, 2 fail on the count, and 1, 0, 2 fail at
// the first place, where member 1 stands instead of 0.
SSharedWorker* SharedChain(const std::vector<SMixedNode>& nodes)
{
    const SharedWorker* shared = nullptr;
    // The last such node decides which worker is meant. Any would do, as the loop below demands
    // the same worker of every node.
    for (const SMixedNode& node : nodes)
        if (node.isolated && node.isolated->Shared()) shared = &node.isolated->Shared();
    if (!shared) return nullptr;
    bool whole = static_cast<long>(nodes.size()) == (*shared)->plugin.GetMemberCount();
    for (size_t i = 0; whole && i < nodes.size(); ++i)
        whole = nodes[i].isolated && nodes[i].isolated->Shared() == *shared &&
                nodes[i].isolated->Member() == static_cast<long>(i);
    if (!whole)
        throw py::value_error("the plug-ins of a chain loaded into one worker (load_chain with "
                              "isolated=True) render together: all of them, in their order, "
                              "and nothing else in the chain");
    return shared->get();
}

// Keeps a reference to the caller's vector, which must outlive this object and stay unchanged.
CMixedEngine::CMixedEngine(const std::vector<SMixedNode>& nodes) : m_nodes(nodes)
{
    std::vector<const CHostGroup*> claimed;
    for (const SMixedNode& node : nodes)
    {
        if (!node.inProcess) continue;
        // Plug-ins in one host share one claim: two nodes in host A and one in host B make two
        // claims.
        if (std::find(claimed.begin(), claimed.end(), node.inProcess->Group()) != claimed.end())
            continue;
        m_claims.push_back(std::make_unique<CPluginHandle::CProcessingClaim>(*node.inProcess));
        claimed.push_back(node.inProcess->Group());
    }
}

CMixedEngine::~CMixedEngine()
{
    // The GIL goes before the wait for the lock, so that a thread holding the lock can still get
    // the GIL. The claims are members and go after this body, so the hosts stay claimed until the
    // engine is gone.
    CGilRelease released;
    std::unique_lock<std::shared_mutex> lock(LifecycleLock());
    m_whole.reset();
}

SEngineSlot& CMixedEngine::Slot() const
{
    for (const SMixedNode& node : m_nodes)
        if (node.inProcess) return node.inProcess->Engine();
    return m_nodes.front().isolated->m_Stream;
}

bool CMixedEngine::Matches(const SEngineSlot& slot, double rate, long block, bool keyed) const
{
    // The null test comes before any use of the engine, and the sizes are compared before the loop
    // indexes the lists.
    if (!slot.pEngine || slot.pEngine->Finished() || slot.dSampleRate != rate ||
        slot.lBlockSize != block || slot.bKeyed != keyed ||
        slot.vctNodes.size() != m_nodes.size() || slot.vctIsolatedIds.size() != m_nodes.size() ||
        slot.vctChannels.size() != m_nodes.size())
        return false;
    for (size_t i = 0; i < m_nodes.size(); ++i)
    {
        const SMixedNode& node = m_nodes[i];
        if (node.isolated)
        {
            // Keep stores null in vctNodes for an isolated node, so a pointer there means an
            // in-process plug-in stood at this place. Changed run channels also refuse the engine,
            // as Make applies them before Prepare.
            if (slot.vctNodes[i] || slot.vctIsolatedIds[i] != node.isolated->Id() ||
                node.isolated->m_engineSerial != slot.uSerial ||
                slot.vctChannels[i] != node.isolated->Plugin().GetRunChannels())
                return false;
        }
        else if (slot.vctNodes[i] != node.inProcess.get() ||
                 slot.vctChannels[i] != node.inProcess->m_RunChannels)
            return false;
    }
    return true;
}

// Drops the engines that hold these plug-ins, chains the nodes, sets channels, feeds the key and
// prepares, in that order. Choose calls it with the lifecycle lock held alone.
std::unique_ptr<nuv::CRenderEngine> CMixedEngine::Make(double rate, long block, bool keyed,
                                                       size_t capacity, std::string& error)
{
    std::vector<CVst2Plugin*> plugins(m_nodes.size(), nullptr);
    std::vector<std::pair<long, long>> counts;
    for (size_t i = 0; i < m_nodes.size(); ++i)
    {
        const SMixedNode& node = m_nodes[i];
        counts.push_back(node.Counts());
        if (!node.inProcess) continue;
        // A host serves one engine at a time: any kept for it goes.
        CHostGroup* group = node.inProcess->Group();
        group->DropEngine();
        if (group->m_pEngineOwner) group->m_pEngineOwner->DropEngine();
        plugins[i] = &node.inProcess->Use("process");
    }
    // The drops above go through hosts and do not reach an isolated plug-in's own slot.
    if (!m_nodes.front().inProcess) m_nodes.front().isolated->m_Stream.pEngine.reset();
    auto engine = std::make_unique<nuv::CRenderEngine>();
    bool chained = true;
    // A chain in one worker is one node, its members' parameters one after another.
    if (m_shared) chained = engine->AddPluginNode(&m_shared->plugin) == 0;
    for (size_t i = 0; i < m_nodes.size() && chained && !m_shared; ++i)
    {
        const int index = plugins[i] ? engine->AddNode(plugins[i])
                                     : engine->AddPluginNode(&m_nodes[i].isolated->Plugin());
        // An engine index must equal the position in m_nodes, because SetNodeChannels below is
        // given i. Three nodes are connected 0 to 1 and 1 to 2.
        chained = index == static_cast<int>(i) && (i == 0 || engine->Connect(index - 1, index));
    }
    bool prepared = false;
    if (!chained)
        error = "the plug-ins cannot be chained in this order";
    else
    {
        // The channel counts set on the in-process plug-ins (Plugin.channels).
        bool set = true;
        for (size_t i = 0; i < m_nodes.size() && set; ++i)
        {
            if (!m_nodes[i].inProcess) continue;
            const auto [inputs, outputs] = m_nodes[i].inProcess->m_RunChannels;
            // A negative count means none were set, and the node stays as it was added.
            if (inputs < 0) continue;
            set = engine->SetNodeChannels(static_cast<int>(i), inputs, outputs);
            if (!set)
                error = "the plug-in '" + m_nodes[i].Name() + "' cannot run with " +
                        std::to_string(inputs) + " inputs and " + std::to_string(outputs) +
                        " outputs";
        }
        if (m_shared) counts.resize(1); // the chain's one node
        // A refused channel count or key skips Prepare and leaves its own reason in error.
        if (set && (!keyed || FeedKey(*engine, counts, error)))
        {
            prepared = engine->Prepare(rate, block, capacity);
            if (!prepared) error = engine->GetError();
        }
    }
    // The connections live on in the engine's graph; the plug-ins keep none of them.
    for (size_t i = 0; i + 1 < plugins.size(); ++i)
        if (plugins[i] && plugins[i + 1]) plugins[i]->SetOutput(plugins[i + 1], -1.0f, nullptr);
    if (!prepared) return nullptr;
    return engine;
}

// Records beside the engine what Matches compares later, with index i of each list for node i.
// Choose adds the serial afterwards.
void CMixedEngine::Keep(std::unique_ptr<nuv::CRenderEngine> engine, double rate, long block,
                        bool keyed)
{
    SEngineSlot& slot = Slot();
    CHostGroup* owner = nullptr;
    std::vector<CHostGroup*> hosts;
    for (const SMixedNode& node : m_nodes)
    {
        if (!node.inProcess) continue;
        CHostGroup* group = node.inProcess->Group();
        if (!owner) owner = group;
        if (std::find(hosts.begin(), hosts.end(), group) == hosts.end()) hosts.push_back(group);
    }
    slot.pEngine = std::move(engine);
    slot.vctNodes.clear();
    slot.vctIsolatedIds.clear();
    slot.vctChannels.clear();
    for (const SMixedNode& node : m_nodes)
    {
        slot.vctNodes.push_back(node.inProcess.get());
        slot.vctIsolatedIds.push_back(node.isolated ? node.isolated->Id() : 0);
        slot.vctChannels.push_back(node.inProcess ? node.inProcess->m_RunChannels
                                                  : node.isolated->Plugin().GetRunChannels());
    }
    // Each host points to the one whose slot holds the engine, so a later Make for any of them
    // finds and drops it.
    slot.vctHosts = hosts;
    for (CHostGroup* group : hosts)
        group->m_pEngineOwner = owner;
    slot.dSampleRate = rate;
    slot.lBlockSize = block;
    slot.bKeyed = keyed;
}

bool CMixedEngine::Choose(double rate, long block, bool keyed, bool stream, size_t capacity,
                          std::string& error)
{
    std::unique_lock<std::shared_mutex> lock(LifecycleLock());
    // Another thread may have closed a plug-in before the lock was won, so this is tested under
    // the lock.
    for (const SMixedNode& node : m_nodes)
        if (node.inProcess && node.inProcess->IsClosed())
        {
            error = "the plug-in '" + node.inProcess->Name() + "' was closed by another thread";
            return false;
        }
    if (stream && Matches(Slot(), rate, block, keyed))
    {
        m_use = Slot().pEngine.get();
        m_fresh = false;
        return true;
    }
    std::unique_ptr<nuv::CRenderEngine> engine = Make(rate, block, keyed, capacity, error);
    if (!engine) return false;
    const uint64_t serial = NextSerial();
    // A whole render stamps its plug-ins too, which stops an older kept stream through them from
    // matching.
    for (const SMixedNode& node : m_nodes)
        if (node.isolated) node.isolated->m_engineSerial = serial;
    m_fresh = true;
    if (stream)
    {
        Keep(std::move(engine), rate, block, keyed);
        Slot().uSerial = serial;
        m_use = Slot().pEngine.get();
    }
    else
    {
        m_whole = std::move(engine);
        m_use = m_whole.get();
    }
    return true;
}

bool CMixedEngine::Render(SRenderRequest& request, COutputSink& sink, SRenderResult& result)
{
    std::shared_lock<std::shared_mutex> lock(LifecycleLock());
    for (const SMixedNode& node : m_nodes)
        if (node.inProcess && node.inProcess->IsClosed()) return false;
    // A kept engine that a close on another thread dropped meanwhile renders no more.
    if (!m_whole && Slot().pEngine.get() != m_use) return false;
    // The shared lock is held until the render returns, so a Choose on another thread waits for
    // it.
    RenderLocked(request, *m_use, m_fresh, sink, result);
    return true;
}
} // namespace nuvpy
