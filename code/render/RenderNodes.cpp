// The render engine's external nodes: plug-ins behind IPluginNode (an isolated plug-in in a
// worker process) side by side with the in-process ones. They take the same schedule: each
// sub-block's events, parameter changes and time record go over with the block itself, and
// a node that fails (its worker crashed or hung) is silent from that sub-block on, as an
// in-process plug-in that throws, with the node's reason in its figures.
#include "RenderEngineState.h"

#include <algorithm>
#include <cstring>

namespace nuv
{
int CRenderEngine::AddPluginNode(IPluginNode* plugin)
{
    CState& s = *m_pState;
    if (!plugin) return -1;
    for (const SRenderNode& node : s.m_nodes)
        if (node.external == plugin) return -1;
    SRenderNode node;
    node.external = plugin;
    s.m_nodes.push_back(std::move(node));
    s.m_prepared = false;
    return static_cast<int>(s.m_nodes.size() - 1);
}

IPluginNode* CRenderEngine::GetPluginNode(int node) const
{
    const CState& s = *m_pState;
    if (node < 0 || node >= static_cast<int>(s.m_nodes.size())) return nullptr;
    return s.m_nodes[static_cast<size_t>(node)].external;
}

bool CRenderEngine::CState::LinkExternal(int from, int to)
{
    if (from == to) return false;
    std::vector<int>& linked = m_nodes[static_cast<size_t>(from)].linked;
    if (std::find(linked.begin(), linked.end(), to) != linked.end()) return true;
    // Refused when `to` already reaches `from`: the graph would close a cycle. Every
    // connection counts, the routing objects' ones as well.
    BuildGraph();
    std::vector<int> stack{to};
    std::vector<bool> seen(m_nodes.size(), false);
    while (!stack.empty())
    {
        const int index = stack.back();
        stack.pop_back();
        if (index == from) return false;
        if (seen[static_cast<size_t>(index)]) continue;
        seen[static_cast<size_t>(index)] = true;
        for (int target : m_nodes[static_cast<size_t>(index)].targets)
            stack.push_back(target);
    }
    linked.push_back(to);
    return true;
}

bool CRenderEngine::CState::PrepareExternal(SRenderNode& node)
{
    IPluginNode& plugin = *node.external;
    const std::string name = plugin.GetNodeName();
    if (plugin.NodeFailed())
    {
        m_error = "plug-in \"" + name + "\" has crashed before: " + plugin.GetNodeError();
        return false;
    }
    node.inputs = std::max(plugin.GetNodeInputs(), 0L);
    node.outputs = std::max(plugin.GetNodeOutputs(), 0L);
    return true;
}

bool CRenderEngine::CState::InitializeExternal(SRenderNode& node, double sampleRate, long blockSize)
{
    IPluginNode& plugin = *node.external;
    node.initialized = plugin.InitializeNode(sampleRate, blockSize);
    if (!node.initialized)
        m_error = std::string("plug-in \"") + plugin.GetNodeName() +
                  "\" could not be prepared for processing: " + plugin.GetNodeError();
    return node.initialized;
}

void CRenderEngine::CState::ResetExternal(SRenderNode& node)
{
    // Prepared again unless Prepare has just done it (the in-process nodes are switched off
    // and on): a render starts from the plug-in's fresh state. One that fails here is silent.
    if (node.initialized)
    {
        node.initialized = false;
        return;
    }
    if (!node.external->NodeFailed()) InitializeExternal(node, m_sampleRate, m_blockSize);
    node.initialized = false;
}

void CRenderEngine::CState::QueueExternalChange(SRenderNode& node, long index, float value)
{
    // Given with the next block, in the order queued. Past the room Prepare made, a later
    // change of a parameter replaces its earlier one, so that the last value of each arrives.
    if (node.numChanges < static_cast<long>(node.blockChanges.size()))
    {
        node.blockChanges[static_cast<size_t>(node.numChanges++)] =
            SNodeParameterChange{index, value};
        return;
    }
    for (SNodeParameterChange& change : node.blockChanges)
        if (change.index == index) change.value = value;
}

void CRenderEngine::CState::RunExternal(SRenderNode& node, int index, long offset, long frames)
{
    BuildInput(node, offset, frames);
    long numEvents = 0;
    if (node.pending > 0)
    {
        Deliver(node); // sorts them into frame order
        // A SysEx event names the engine's copy of its bytes, which stays for the block.
        const long count = std::min<long>(node.pending, static_cast<long>(node.blockEvents.size()));
        for (long i = 0; i < count; ++i)
        {
            const VstMidiEvent& record = node.records[static_cast<size_t>(i)];
            SNodeMidiEvent& event = node.blockEvents[static_cast<size_t>(numEvents++)];
            event.deltaFrames = record.deltaFrames;
            event.sysex = nullptr;
            event.sysexSize = 0;
            if (record.type == kVstSysExType)
            {
                const VstMidiSysexEvent& sysex = *SysExRecord(node, 0, record);
                event.data[0] = 0xF0;
                event.data[1] = event.data[2] = event.data[3] = 0;
                event.sysex = reinterpret_cast<const unsigned char*>(sysex.sysexDump);
                event.sysexSize = static_cast<uint32_t>(sysex.dumpBytes);
                continue;
            }
            std::memcpy(event.data, record.midiData, 4);
        }
        node.pending = 0;
    }
    SNodeBlock block;
    block.inputs = node.inputPointers.data();
    block.numInputs = node.inputs;
    block.outputs = node.outputPointers.data();
    block.numOutputs = node.outputs;
    block.frames = frames;
    block.events = node.blockEvents.data();
    block.numEvents = numEvents;
    block.changes = node.blockChanges.data();
    block.numChanges = node.numChanges;
    block.transport = m_timeInfos[0];
    node.numChanges = 0;
    IPluginNode& plugin = *node.external;
    const bool processed = plugin.ProcessNode(block);
    // SysEx a worker had no room for in the block did not reach the plug-in.
    node.figures.eventsDelivered += numEvents - (processed ? plugin.GetNodeEventsDropped() : 0);
    if (!processed)
    {
        // A failed block is silent; a lost plug-in stays silent and is not called again.
        if (plugin.NodeFailed())
        {
            Silence(node, frames);
            node.figures.failure = plugin.GetNodeError();
        }
        return;
    }
    CountNonFinite(node, frames);
    TakeMidiOut(node, index, frames);
}
} // namespace nuv
