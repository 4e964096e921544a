// The render engine's events: the queued MIDI events of each sub-block gathered per node (split
// at the delivery capacity), the nodes' MIDI output handed to the nodes after them, every
// processing call's events delivered in frame order, and the parameter changes applied.
#include "RenderEngineState.h"

#include <algorithm>
#include <cstring>

namespace nuv
{
void CRenderEngine::CState::ApplyParameterChanges()
{
    while (m_changeHead < m_changes.size() && m_changes[m_changeHead].frame <= m_frame)
    {
        const SRenderParameterChange& change = m_changes[m_changeHead++];
        SRenderNode& node = m_nodes[static_cast<size_t>(change.node)];
        if (node.silenced) continue;
        if (node.external)
            QueueExternalChange(node, change.index, change.value);
        else
            node.plugin->SetParameter(change.index, change.value);
    }
}

void CRenderEngine::CState::AddToBlock(SRenderNode& node, int64_t offset, const unsigned char* data,
                                       ESysExStore store, uint32_t sysexOffset, uint32_t sysexSize)
{
    // Full only when more than a delivery's worth fall on the sub-block's first frame, or, past
    // the room Prepare made, should a source send more than the library keeps.
    if (node.pending == static_cast<int>(node.records.size()))
    {
        // An external node takes its events with the block: beyond its room they are lost.
        if (node.external) return;
        Deliver(node);
    }
    VstMidiEvent& record = node.records[static_cast<size_t>(node.pending++)];
    record = VstMidiEvent{};
    record.type = kVstMidiType;
    record.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
    record.deltaFrames = static_cast<VstInt32>(offset);
    if (store == kNoSysEx)
    {
        std::memcpy(record.midiData, data, 4);
        return;
    }
    record.type = kVstSysExType;
    record.midiData[0] = static_cast<char>(store);
    record.noteLength = static_cast<VstInt32>(sysexOffset);
    record.noteOffset = static_cast<VstInt32>(sysexSize);
}

VstMidiSysexEvent* CRenderEngine::CState::SysExRecord(SRenderNode& node, int slot,
                                                      const VstMidiEvent& record)
{
    std::vector<unsigned char>& store =
        record.midiData[0] == kQueuedSysEx ? m_queuedSysEx : m_midiOutSysEx;
    VstMidiSysexEvent& sysex = node.sysexRecords[static_cast<size_t>(slot)];
    sysex = VstMidiSysexEvent{};
    sysex.type = kVstSysExType;
    sysex.byteSize = static_cast<VstInt32>(sizeof(VstMidiSysexEvent));
    sysex.deltaFrames = record.deltaFrames;
    sysex.dumpBytes = record.noteOffset;
    sysex.sysexDump = reinterpret_cast<char*>(store.data() + record.noteLength);
    return &sysex;
}

void CRenderEngine::CState::Deliver(SRenderNode& node)
{
    // A node that crashed is called no more, events included.
    if (node.silenced) node.pending = 0;
    if (node.pending == 0) return;
    // In frame order, equal frames as they came: the MIDI output of the nodes before this one
    // joins its queued events after them. The queued events are in order already, and a
    // source's output mostly is, so the insertion sort moves little.
    VstMidiEvent* const records = node.records.data();
    for (int i = 1; i < node.pending; ++i)
    {
        const VstMidiEvent moving = records[i];
        int j = i;
        for (; j > 0 && records[j - 1].deltaFrames > moving.deltaFrames; --j)
            records[j] = records[j - 1];
        records[j] = moving;
    }
    // An external node's events go over with its block (RenderNodes.cpp), sorted here.
    if (node.external) return;
    for (int from = 0; from < node.pending; from += VstEventsTR::kCapacity)
    {
        const int count = std::min(node.pending - from, VstEventsTR::kCapacity);
        node.block.numEvents = count;
        node.block.reserved = 0;
        for (int i = 0; i < count; ++i)
        {
            VstMidiEvent& record = records[from + i];
            node.block.events[i] = record.type == kVstSysExType
                                       ? reinterpret_cast<VstEvent*>(SysExRecord(node, i, record))
                                       : reinterpret_cast<VstEvent*>(&record);
        }
        node.plugin->ProcessEvents(reinterpret_cast<VstEvents*>(&node.block));
    }
    node.figures.eventsDelivered += node.pending;
    node.pending = 0;
}

int64_t CRenderEngine::CState::CollectEvents(int64_t end)
{
    const int64_t pos = m_frame;
    size_t i = m_eventHead;
    size_t frameStart = i;
    int64_t current = -1;
    for (; i < m_events.size(); ++i)
    {
        const SRenderMidiEvent& event = m_events[i];
        const int64_t frame = event.frame;
        if (frame >= end) break;
        if (m_splitAtEvents && frame > pos)
        {
            end = frame;
            break;
        }
        if (frame != current)
        {
            current = frame;
            frameStart = i;
        }
        bool split = false;
        const auto add = [&](SRenderNode& node)
        {
            if (split) return;
            if (node.pending == VstEventsTR::kCapacity)
            {
                // A full delivery: this frame starts the next sub-block, with every event of
                // it; at the sub-block's own first frame, the ones so far go over first.
                if (frame > pos)
                {
                    split = true;
                    return;
                }
                Deliver(node);
            }
            if (event.sysexSize > 0)
                AddToBlock(node, frame - pos, event.data, kQueuedSysEx, event.sysexOffset,
                           event.sysexSize);
            else
                AddToBlock(node, frame - pos, event.data);
        };
        if (event.node >= 0)
            add(m_nodes[static_cast<size_t>(event.node)]);
        else
            for (SRenderNode& node : m_nodes)
                if (node.sources.empty()) add(node);
        if (split)
        {
            end = frame;
            for (SRenderNode& node : m_nodes)
                while (node.pending > 0 &&
                       node.records[static_cast<size_t>(node.pending - 1)].deltaFrames >=
                           frame - pos)
                    --node.pending;
            i = frameStart;
            break;
        }
    }
    m_eventHead = i;
    return end;
}

void CRenderEngine::CState::TakeMidiOut(SRenderNode& node, int index, long frames)
{
    const SMidiOutEvent* events = nullptr;
    long count = 0;
    if (node.external)
    {
        count = node.external->GetNodeMidiOutput(events);
        node.figures.midiOutDropped += node.external->GetNodeMidiOutputDropped();
    }
    else
    {
        count = node.plugin->GetMidiOutput(events);
        node.figures.midiOutDropped += node.plugin->GetMidiOutputDropped();
    }
    for (long i = 0; i < count; ++i)
    {
        const SMidiOutEvent& event = events[i];
        const int64_t offset =
            std::min<int64_t>(std::max<VstInt32>(event.deltaFrames, 0), std::max(frames - 1, 0L));
        if (event.sysex)
        {
            TakeSysExOut(node, index, offset, event);
            continue;
        }
        ++node.figures.midiOutEvents;
        if (m_midiOut.size() < m_eventCapacity)
        {
            SRenderMidiOut out{m_frame + offset, index, {0, 0, 0, 0}};
            std::memcpy(out.data, event.data, 4);
            m_midiOut.push_back(out);
        }
        else
        {
            ++node.figures.midiOutDropped;
        }
        for (int target : node.targets)
            AddToBlock(m_nodes[static_cast<size_t>(target)], offset, event.data);
    }
}

void CRenderEngine::CState::TakeSysExOut(SRenderNode& node, int index, int64_t offset,
                                         const SMidiOutEvent& event)
{
    // Kept, and passed on to the nodes after this one, within the reserved store and list
    // only: the audio thread allocates nothing.
    const size_t size = static_cast<size_t>(event.sysexSize);
    if (event.sysexSize < 1 || event.sysexSize > kMaxSysExBytes ||
        m_midiOut.size() >= m_eventCapacity ||
        size > m_midiOutSysEx.capacity() - m_midiOutSysEx.size())
    {
        ++node.figures.midiOutDropped;
        return;
    }
    ++node.figures.midiOutEvents;
    SRenderMidiOut out{m_frame + offset, index, {0xF0, 0, 0, 0}};
    out.sysexOffset = static_cast<uint32_t>(m_midiOutSysEx.size());
    out.sysexSize = static_cast<uint32_t>(size);
    m_midiOutSysEx.insert(m_midiOutSysEx.end(), event.sysex, event.sysex + size);
    m_midiOut.push_back(out);
    for (int target : node.targets)
        AddToBlock(m_nodes[static_cast<size_t>(target)], offset, out.data, kOutputSysEx,
                   out.sysexOffset, out.sysexSize);
}
} // namespace nuv
