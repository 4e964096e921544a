/*
 * Runs a plug-in as a node by calling it directly, one block at a time. InitializeNode must
 * succeed first: it starts the plug-in and sizes the channel buffers for the largest block.
 * ProcessNode then lines up the channel pointers, passes on the transport, parameter changes and
 * events in that order, and has the plug-in process last, so the audio is made with all of them in
 * place. Failures return false, and m_blockSize at 0 marks a node that is not ready.
 */
#include "InProcessNode.h"

#include <algorithm>
#include <cstring>

namespace nuv
{
// One record per slot of the event list in each pool, so event i of a delivery can use slot i of
// either and nothing is allocated while processing.
CInProcessNode::CInProcessNode(CVst2Host& host, CVst2Plugin& plugin)
    : m_host(host), m_plugin(plugin), m_eventPool(VstEventsTR::kCapacity),
      m_sysexPool(VstEventsTR::kCapacity)
{
}

const char* CInProcessNode::GetNodeName() const
{
    return m_plugin.m_szEffectName;
}
long CInProcessNode::GetNodeInputs() const
{
    // A negative count becomes 0, because InitializeNode casts it to size_t for its buffer sizes.
    return std::max(m_plugin.m_lNumInputs, 0L);
}
long CInProcessNode::GetNodeOutputs() const
{
    return std::max(m_plugin.m_lNumOutputs, 0L);
}

bool CInProcessNode::NodeFailed() const
{
    return m_plugin.m_bCrashed;
}

bool CInProcessNode::InitializeNode(double sampleRate, long blockSize)
{
    // Zero until everything below is done, so ProcessNode refuses blocks after a failed
    // initialise, even if an earlier one had succeeded.
    m_blockSize = 0;
    if (!m_plugin.Initialize(blockSize, static_cast<float>(sampleRate)))
    {
        const char* reason = m_plugin.GetInitializeError();
        m_error = std::string("plug-in \"") + m_plugin.m_szEffectName +
                  "\": initialize failed: " + (reason && *reason ? reason : "refused");
        return false;
    }
    const long inputs = GetNodeInputs(), outputs = GetNodeOutputs();
    m_inputs.assign(size_t(inputs) * size_t(blockSize), 0.0f);
    m_spareOutputs.assign(size_t(outputs) * size_t(blockSize), 0.0f);
    m_inputPointers.resize(size_t(inputs));
    m_outputPointers.resize(size_t(outputs));
    // All inputs share one array, channel after channel: with blocks of 512 frames, channel 1
    // starts at sample 512.
    for (long c = 0; c < inputs; ++c)
        m_inputPointers[size_t(c)] = m_inputs.data() + size_t(c) * size_t(blockSize);
    m_blockSize = blockSize;
    m_error.clear();
    return true;
}

bool CInProcessNode::ProcessNode(const SNodeBlock& block)
{
    if (m_blockSize <= 0 || block.frames < 0 || block.frames > m_blockSize || NodeFailed())
    {
        m_error = std::string("plug-in \"") + m_plugin.m_szEffectName +
                  "\": process: not initialised, failed, or a block beyond the block size";
        return false;
    }
    const size_t bytes = sizeof(float) * size_t(block.frames);
    for (size_t c = 0; c < m_inputPointers.size(); ++c)
    {
        // Inputs are copied, so the plug-in works on the node's own memory; a channel the caller
        // does not give is silence.
        const bool given = block.inputs && long(c) < block.numInputs && block.inputs[c];
        if (given)
            memcpy(m_inputPointers[c], block.inputs[c], bytes);
        else
            memset(m_inputPointers[c], 0, bytes);
    }
    for (size_t c = 0; c < m_outputPointers.size(); ++c)
    {
        const bool given = block.outputs && long(c) < block.numOutputs && block.outputs[c];
        // The plug-in writes straight into the caller's buffer, or into a spare channel where none
        // is given, so each of its outputs has somewhere to go.
        m_outputPointers[c] =
            given ? block.outputs[c] : m_spareOutputs.data() + c * size_t(m_blockSize);
    }
    if (block.transport) m_host.m_VstTimeInfo = *block.transport;
    for (long i = 0; i < block.numChanges; ++i)
        m_plugin.SetParameter(block.changes[i].index, block.changes[i].value);
    // The events in deliveries of at most the list's capacity.
    for (long first = 0; first < block.numEvents; first += VstEventsTR::kCapacity)
    {
        // One event more than the capacity makes two deliveries, a full one and one of a single
        // event. The second reuses the pool records from slot 0.
        const long count = std::min<long>(VstEventsTR::kCapacity, block.numEvents - first);
        for (long i = 0; i < count; ++i)
        {
            const SNodeMidiEvent& event = block.events[first + i];
            if (event.sysex)
            {
                VstMidiSysexEvent& sysex = m_sysexPool[size_t(i)];
                sysex = VstMidiSysexEvent{};
                sysex.type = kVstSysExType;
                sysex.byteSize = sizeof(VstMidiSysexEvent);
                sysex.deltaFrames = event.deltaFrames;
                sysex.dumpBytes = static_cast<VstInt32>(event.sysexSize);
                // The dump is not copied: the record points at the caller's bytes, which must stay
                // in place while the plug-in uses them.
                sysex.sysexDump = reinterpret_cast<char*>(const_cast<unsigned char*>(event.sysex));
                m_events.events[i] = reinterpret_cast<VstEvent*>(&sysex);
                continue;
            }
            VstMidiEvent& record = m_eventPool[size_t(i)];
            record = VstMidiEvent{};
            record.type = kVstMidiType;
            record.byteSize = sizeof(VstMidiEvent);
            record.deltaFrames = block.events[first + i].deltaFrames;
            memcpy(record.midiData, block.events[first + i].data, 4);
            m_events.events[i] = reinterpret_cast<VstEvent*>(&record);
        }
        m_events.numEvents = static_cast<VstInt32>(count);
        m_plugin.ProcessEvents(reinterpret_cast<VstEvents*>(&m_events));
    }
    m_plugin.Process(m_inputPointers.data(), m_outputPointers.data(), block.frames);
    // Channels beyond the plug-in's outputs are cleared, or they would keep old samples: with 2
    // outputs and 4 asked for, channels 2 and 3 become silent.
    for (long c = long(m_outputPointers.size()); block.outputs && c < block.numOutputs; ++c)
        if (block.outputs[c]) memset(block.outputs[c], 0, bytes);
    // Asked again, as the plug-in may have failed during this very block.
    return !NodeFailed();
}

long CInProcessNode::GetNodeMidiOutput(const SMidiOutEvent*& events) const
{
    return m_plugin.GetMidiOutput(events);
}

long CInProcessNode::GetNodeLatency()
{
    return m_plugin.GetLatency();
}
} // namespace nuv
