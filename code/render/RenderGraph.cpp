// The render engine's graph and preparation: the nodes, their order, the buffers, and Reset.
// The timed input is queued in RenderQueues.cpp, the listeners are in RenderHostLinks.cpp, the
// rendering itself in RenderSchedule.cpp, RenderEvents.cpp and RenderOutput.cpp.
#include "RenderEngineState.h"

#include "PluginCallGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nuv
{
namespace
{
// Switches a plug-in off or on through its dispatcher, guarded as the library guards its calls.
void SwitchMains(CVst2Plugin* plugin, bool on)
{
    AEffect* const effect = plugin->m_pEffect;
    if (!effect || !effect->dispatcher) return;
    GuardedCall(
        plugin->m_bCrashed, VstIntPtr(0),
        [=] { return effect->dispatcher(effect, effMainsChanged, 0, on ? 1 : 0, nullptr, 0.0f); });
}

// A vector of `count` arrays of `frames` samples each, all zero, and the pointers to them.
void MakeChannels(std::vector<float>& store, std::vector<float*>& pointers, long count, long frames)
{
    store.assign(static_cast<size_t>(std::max(count, 0L) * frames), 0.0f);
    pointers.assign(static_cast<size_t>(std::max(count, 0L)), nullptr);
    for (long c = 0; c < count; ++c)
        pointers[static_cast<size_t>(c)] = store.data() + c * frames;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

int CRenderEngine::CState::FindNode(const CVst2Plugin* plugin) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].plugin == plugin) return static_cast<int>(i);
    return -1;
}

int CRenderEngine::CState::FindRoutingNode(const IRoutingObject* object) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (static_cast<const IRoutingObject*>(m_nodes[i].plugin) == object)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The graph

bool CRenderEngine::CState::BuildGraph()
{
    const size_t count = m_nodes.size();
    for (SRenderNode& node : m_nodes)
    {
        node.sources.clear();
        node.targets.clear();
    }
    // The connections among the engine's nodes, as the routing objects hold them.
    for (size_t i = 0; i < count; ++i)
        for (const SOutputObject& output : m_nodes[i].plugin->m_vctOutputs)
        {
            const int target = FindRoutingNode(output.pTarget);
            if (target < 0 || std::find(m_nodes[i].targets.begin(), m_nodes[i].targets.end(),
                                        target) != m_nodes[i].targets.end())
                continue;
            m_nodes[i].targets.push_back(target);
            m_nodes[static_cast<size_t>(target)].sources.push_back(static_cast<int>(i));
        }
    // Sources first: each node after every node that feeds it, otherwise in the order added.
    m_order.clear();
    std::vector<size_t> waiting(count);
    for (size_t i = 0; i < count; ++i)
        waiting[i] = m_nodes[i].sources.size();
    std::vector<bool> placed(count, false);
    while (m_order.size() < count)
    {
        size_t next = count;
        for (size_t i = 0; i < count && next == count; ++i)
            if (!placed[i] && waiting[i] == 0) next = i;
        if (next == count)
        {
            m_error = "the connections between the nodes form a cycle";
            return false;
        }
        placed[next] = true;
        m_order.push_back(static_cast<int>(next));
        for (int target : m_nodes[next].targets)
            --waiting[static_cast<size_t>(target)];
    }
    m_sinks.clear();
    m_inputChannels = 0;
    m_outputChannels = 0;
    for (int index : m_order)
    {
        const SRenderNode& node = m_nodes[static_cast<size_t>(index)];
        if (node.sources.empty()) m_inputChannels = std::max(m_inputChannels, node.inputs);
        if (node.targets.empty())
        {
            m_sinks.push_back(index);
            m_outputChannels = std::max(m_outputChannels, node.outputs);
        }
    }
    return true;
}

CRenderEngine::CRenderEngine() : m_pState(new CState(nullptr)) {}

CRenderEngine::CRenderEngine(CVst2Host& host) : m_pState(new CState(&host)) {}

CRenderEngine::~CRenderEngine()
{
    m_pState->UninstallLinks();
}

int CRenderEngine::AddNode(CVst2Plugin* plugin)
{
    CState& s = *m_pState;
    if (!plugin || !plugin->m_pEffect || s.FindNode(plugin) >= 0) return -1;
    // The host the plug-in calls back into, whose transport and listener the engine sets.
    CVst2Host* const host = s.FindHost(plugin);
    if (!host) return -1;
    SRenderNode node;
    node.plugin = plugin;
    node.host = host;
    s.m_nodes.push_back(std::move(node));
    s.m_prepared = false;
    return static_cast<int>(s.m_nodes.size() - 1);
}

bool CRenderEngine::Connect(int from, int to)
{
    CState& s = *m_pState;
    const int count = static_cast<int>(s.m_nodes.size());
    if (from < 0 || to < 0 || from >= count || to >= count) return false;
    s.m_prepared = false;
    return s.m_nodes[static_cast<size_t>(from)].plugin->SetOutput(
        s.m_nodes[static_cast<size_t>(to)].plugin, 1.0f, nullptr);
}

bool CRenderEngine::AddChain(const std::vector<CVst2Plugin*>& plugins)
{
    int before = -1;
    for (CVst2Plugin* plugin : plugins)
    {
        const int node = AddNode(plugin);
        if (node < 0) return false;
        if (before >= 0 && !Connect(before, node)) return false;
        before = node;
    }
    return true;
}

bool CRenderEngine::Prepare(double sampleRate, long blockSize, size_t eventCapacity)
{
    CState& s = *m_pState;
    s.m_prepared = false;
    s.m_error.clear();
    if (s.m_nodes.empty())
    {
        s.m_error = "no plug-ins to render";
        return false;
    }
    if (!(sampleRate >= 1.0 && sampleRate <= 1.0e7) || blockSize < 1 || blockSize > 1 << 20)
    {
        s.m_error = "sample rate or block size out of range";
        return false;
    }
    for (SRenderNode& node : s.m_nodes)
    {
        CVst2Plugin* plugin = node.plugin;
        const std::string name = plugin->m_szEffectName;
        if (!plugin->m_pEffect || !plugin->m_pEffect->processReplacing)
        {
            s.m_error = "plug-in \"" + name + "\" has no processReplacing entry";
            return false;
        }
        if (FlagIsSet(plugin->m_bCrashed))
        {
            s.m_error = "plug-in \"" + name + "\" has crashed before";
            return false;
        }
        node.inputs = std::max(plugin->m_lNumInputs, 0L);
        node.outputs = std::max(plugin->m_lNumOutputs, 0L);
    }
    // One engine per host at a time: the transport record and the listener are the host's.
    if (!s.LinkHosts() || !s.BuildGraph()) return false;

    const float rate = static_cast<float>(sampleRate);
    for (SRenderNode& node : s.m_nodes)
    {
        CVst2Plugin* plugin = node.plugin;
        if (plugin->m_iState != 2 || plugin->m_fSampleRate != rate ||
            plugin->m_lBufferSize != blockSize)
            plugin->Initialize(blockSize, rate);
        if (plugin->m_iState != 2 || FlagIsSet(plugin->m_bCrashed))
        {
            s.m_error = std::string("plug-in \"") + plugin->m_szEffectName +
                        "\" could not be prepared for processing";
            return false;
        }
    }

    s.m_sampleRate = sampleRate;
    s.m_blockSize = blockSize;
    s.m_maxLength =
        s.m_maxLengthSet > 0
            ? s.m_maxLengthSet
            : std::min(static_cast<int64_t>(std::llround(kDefaultMaxLengthSeconds * sampleRate)),
                       kMaxRenderFrames);
    s.m_eventCapacity = eventCapacity;
    for (SRenderNode& node : s.m_nodes)
        MakeChannels(node.outputStore, node.outputPointers, node.outputs, blockSize);
    for (SRenderNode& node : s.m_nodes)
    {
        const SRenderNode* first =
            node.sources.empty() ? nullptr : &s.m_nodes[static_cast<size_t>(node.sources[0])];
        node.readsSourceDirectly = node.sources.size() == 1 && first->outputs >= node.inputs;
        MakeChannels(node.inputStore, node.inputPointers, node.inputs, blockSize);
        if (node.readsSourceDirectly)
            for (long c = 0; c < node.inputs; ++c)
                node.inputPointers[static_cast<size_t>(c)] =
                    first->outputPointers[static_cast<size_t>(c)];
        // Room for a delivery of queued events and the whole MIDI output of every source in
        // one sub-block, so that they all go over in frame order.
        node.records.assign(VstEventsTR::kCapacity +
                                node.sources.size() * CVst2Plugin::kMidiOutCapacity,
                            VstMidiEvent{});
        node.figures.nonFinite.assign(static_cast<size_t>(node.outputs), 0);
    }
    MakeChannels(s.m_stageStore, s.m_stage, std::max(s.m_inputChannels, 1L), blockSize);
    MakeChannels(s.m_mixStore, s.m_mix, s.m_outputChannels, blockSize);
    MakeChannels(s.m_pendingStore, s.m_pending, s.m_outputChannels, blockSize);
    s.m_events.reserve(eventCapacity);
    s.m_changes.reserve(eventCapacity);
    s.m_midiOut.reserve(eventCapacity);
    s.m_tempo.Reserve(256);

    s.InstallLinks();
    s.m_prepared = true;
    Reset();
    return true;
}

const char* CRenderEngine::GetError() const
{
    return m_pState->m_error.c_str();
}

long CRenderEngine::GetInputChannels() const
{
    return m_pState->m_inputChannels;
}

long CRenderEngine::GetOutputChannels() const
{
    return m_pState->m_outputChannels;
}

long CRenderEngine::GetBlockSize() const
{
    return m_pState->m_blockSize;
}

double CRenderEngine::GetSampleRate() const
{
    return m_pState->m_sampleRate;
}

void CRenderEngine::CState::ResetRender()
{
    for (SRenderNode& node : m_nodes)
    {
        SwitchMains(node.plugin, false);
        SwitchMains(node.plugin, true);
        std::fill(node.outputStore.begin(), node.outputStore.end(), 0.0f);
        std::fill(node.inputStore.begin(), node.inputStore.end(), 0.0f);
        node.pending = 0;
        // The figures start again; the per-channel counts keep their storage.
        std::vector<int64_t> nonFinite = std::move(node.figures.nonFinite);
        std::fill(nonFinite.begin(), nonFinite.end(), 0);
        node.figures = SNodeFigures{};
        node.figures.nonFinite = std::move(nonFinite);
        // A plug-in that threw before stays silent, reported as crashed before this render.
        node.silenced = FlagIsSet(node.plugin->m_bCrashed);
        node.figures.crashed = node.silenced;
        node.latency = 0;
        node.pathLatency = 0;
        node.timedSeconds = 0.0;
    }
    m_timingStride = std::max<int64_t>(1, 512 / std::max(m_blockSize, 1L));
    m_timedFrames = 0;
    std::fill(m_stageStore.begin(), m_stageStore.end(), 0.0f);
    std::fill(m_pendingStore.begin(), m_pendingStore.end(), 0.0f);
    m_blockStart = 0;
    m_staged = 0;
    m_frame = 0;
    m_pendingFrames = 0;
    m_latencyKnown = false;
    m_latency = 0;
    m_dropped = 0;
    m_events.clear();
    m_eventHead = 0;
    m_changes.clear();
    m_changeHead = 0;
    m_lastQueuedFrame = -1;
    m_tempo.Clear(m_sampleRate);
    m_contentLength = 0;
    m_finishing = false;
    m_finished = false;
    m_renderDone = false;
    m_contentEnd = 0;
    m_outputEnd = 0;
    m_quietRun = 0;
    m_midiOut.clear();
    m_figures = SRenderFigures{};
    for (const std::unique_ptr<CRenderHostLink>& link : m_links)
    {
        link->m_host.InitTimeInfo();
        link->m_host.m_VstTimeInfo.sampleRate = m_sampleRate;
    }
}

void CRenderEngine::Reset()
{
    if (m_pState->m_prepared) m_pState->ResetRender();
}
} // namespace nuv
