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
// A dispatcher call without arguments but `value`, guarded as the library guards its calls.
void Send(CVst2Plugin* plugin, VstInt32 opcode, VstIntPtr value = 0)
{
    AEffect* const effect = plugin->m_pEffect;
    if (!effect || !effect->dispatcher) return;
    GuardedCall(plugin->m_bCrashed, VstIntPtr(0),
                [=] { return effect->dispatcher(effect, opcode, 0, value, nullptr, 0.0f); });
}

// Switches a plug-in off or on.
void SwitchMains(CVst2Plugin* plugin, bool on)
{
    Send(plugin, effMainsChanged, on ? 1 : 0);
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
        node.sourceInputs.clear();
        node.targets.clear();
    }
    // The connections among the engine's nodes, as the routing objects hold them.
    const auto link = [this](size_t from, int target)
    {
        std::vector<int>& targets = m_nodes[from].targets;
        if (target < 0 || std::find(targets.begin(), targets.end(), target) != targets.end())
            return;
        targets.push_back(target);
        SRenderNode& fed = m_nodes[static_cast<size_t>(target)];
        fed.sources.push_back(static_cast<int>(from));
        fed.sourceInputs.push_back(RouteInput(static_cast<int>(from), target));
    };
    for (size_t i = 0; i < count; ++i)
    {
        if (m_nodes[i].plugin)
            for (const SOutputObject& output : m_nodes[i].plugin->m_vctOutputs)
                link(i, FindRoutingNode(output.pTarget));
        // And those to or from an external node, which the engine holds.
        for (int target : m_nodes[i].linked)
            link(i, target);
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
        // A source node with feeds reads the render's input only through them.
        if (node.sources.empty() && !HasFeed(index))
            m_inputChannels = std::max(m_inputChannels, node.inputs);
        if (node.targets.empty())
        {
            m_sinks.push_back(index);
            m_outputChannels = std::max(m_outputChannels, node.outputs);
        }
    }
    TakeFeeds();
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
    return Connect(from, to, 0);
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
        if (node.external)
        {
            if (!s.PrepareExternal(node)) return false; // RenderNodes.cpp
            continue;
        }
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
        node.inputs =
            node.channelsSet[0] >= 0 ? node.channelsSet[0] : std::max(plugin->m_lNumInputs, 0L);
        node.outputs =
            node.channelsSet[1] >= 0 ? node.channelsSet[1] : std::max(plugin->m_lNumOutputs, 0L);
        node.offerLayout = true;
        node.layoutAccepted = false;
    }
    // One engine per host at a time: the transport record and the listener are the host's.
    if (!s.LinkHosts() || !s.BuildGraph()) return false;

    const float rate = static_cast<float>(sampleRate);
    for (SRenderNode& node : s.m_nodes)
    {
        if (node.external)
        {
            if (!s.InitializeExternal(node, sampleRate, blockSize)) return false;
            continue;
        }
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
    // An array for every pin of the plug-in, whatever the channels the graph uses: as many as
    // it had at its load or has now, after its switch-on, whichever is more.
    std::vector<long> pins(s.m_nodes.size() * 2, 0L);
    for (size_t n = 0; n < s.m_nodes.size(); ++n)
    {
        CVst2Plugin* plugin = s.m_nodes[n].plugin;
        if (!plugin) continue;
        plugin->GetChannelsNow(pins[2 * n], pins[2 * n + 1]);
        pins[2 * n] = std::max(pins[2 * n], plugin->m_lNumInputs);
        pins[2 * n + 1] = std::max(pins[2 * n + 1], plugin->m_lNumOutputs);
    }
    for (size_t n = 0; n < s.m_nodes.size(); ++n)
        MakeChannels(s.m_nodes[n].outputStore, s.m_nodes[n].outputPointers,
                     std::max(s.m_nodes[n].outputs, pins[2 * n + 1]), blockSize);
    for (size_t n = 0; n < s.m_nodes.size(); ++n)
    {
        SRenderNode& node = s.m_nodes[n];
        const SRenderNode* first =
            node.sources.empty() ? nullptr : &s.m_nodes[static_cast<size_t>(node.sources[0])];
        node.readsSourceDirectly = node.sources.size() == 1 && node.sourceInputs[0] == 0 &&
                                   node.feeds.empty() && first->outputs >= node.inputs;
        MakeChannels(node.inputStore, node.inputPointers, std::max(node.inputs, pins[2 * n]),
                     blockSize);
        if (node.readsSourceDirectly)
            for (long c = 0; c < node.inputs; ++c)
                node.inputPointers[static_cast<size_t>(c)] =
                    first->outputPointers[static_cast<size_t>(c)];
        // Room for a delivery of queued events and the whole MIDI output of every source in
        // one sub-block, so that they all go over in frame order.
        node.records.assign(VstEventsTR::kCapacity +
                                node.sources.size() * CVst2Plugin::kMidiOutCapacity,
                            VstMidiEvent{});
        node.sysexRecords.assign(VstEventsTR::kCapacity, VstMidiSysexEvent{});
        node.figures.nonFinite.assign(static_cast<size_t>(node.outputs), 0);
        if (node.external)
        {
            node.blockEvents.assign(node.records.size(), SNodeMidiEvent{});
            node.blockChanges.assign(std::max<size_t>(eventCapacity, 1), SNodeParameterChange{});
        }
    }
    MakeChannels(s.m_stageStore, s.m_stage, std::max(s.m_inputChannels, 1L), blockSize);
    MakeChannels(s.m_mixStore, s.m_mix, s.m_outputChannels, blockSize);
    MakeChannels(s.m_pendingStore, s.m_pending, s.m_outputChannels, blockSize);
    s.m_events.reserve(eventCapacity);
    s.m_changes.reserve(eventCapacity);
    s.m_midiOut.reserve(eventCapacity);
    s.m_midiOutSysEx.reserve(kMidiOutSysExBytes);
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

void CRenderEngine::CState::StopProcessing()
{
    for (SRenderNode& node : m_nodes)
        if (node.started)
        {
            Send(node.plugin, effStopProcess);
            node.started = false;
        }
}

void CRenderEngine::CState::ResetRender()
{
    // As other hosts bracket processing: effStopProcess before effMainsChanged 0,
    // effStartProcess after effMainsChanged 1.
    StopProcessing();
    for (SRenderNode& node : m_nodes)
    {
        if (node.external)
        {
            ResetExternal(node);
        }
        else
        {
            SwitchMains(node.plugin, false);
            // Once after Prepare, while the plug-in is off: the channel layouts it runs with.
            if (node.offerLayout)
            {
                node.layoutAccepted =
                    node.plugin->OfferSpeakerArrangement(node.inputs, node.outputs);
                node.offerLayout = false;
            }
            SwitchMains(node.plugin, true);
            Send(node.plugin, effStartProcess);
            node.started = true;
        }
        std::fill(node.outputStore.begin(), node.outputStore.end(), 0.0f);
        std::fill(node.inputStore.begin(), node.inputStore.end(), 0.0f);
        node.pending = 0;
        // The figures start again; the per-channel counts keep their storage.
        std::vector<int64_t> nonFinite = std::move(node.figures.nonFinite);
        std::fill(nonFinite.begin(), nonFinite.end(), 0);
        node.figures = SNodeFigures{};
        node.figures.nonFinite = std::move(nonFinite);
        // A plug-in that threw before stays silent, reported as crashed before this render.
        node.silenced =
            node.external ? node.external->NodeFailed() : FlagIsSet(node.plugin->m_bCrashed);
        node.figures.crashed = node.silenced;
        node.numChanges = 0;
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
    m_midiOutSysEx.clear();
    m_queuedSysEx.clear();
    m_figures = SRenderFigures{};
    for (const std::unique_ptr<CRenderHostLink>& link : m_links)
    {
        link->m_host.InitTimeInfo();
        link->m_host.m_VstTimeInfo.sampleRate = m_sampleRate;
    }
    m_ownTime = VstTimeInfo{};
    m_ownTime.sampleRate = m_sampleRate;
}

void CRenderEngine::Reset()
{
    if (m_pState->m_prepared) m_pState->ResetRender();
}
} // namespace nuv
