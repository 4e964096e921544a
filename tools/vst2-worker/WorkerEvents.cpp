/*
 * Translates MIDI between the region's records, the SMidiOutEvent lists used inside the worker and
 * the structures VST2 plug-ins read. For a block, TakeRegionEvents fills a list, Deliver hands it
 * to a plug-in, and after the processing call WriteOutput stores what the plug-in sent. Only
 * Deliver keeps state, the record pools it fills anew for each delivery. SysEx bytes are passed on
 * by pointer until WriteOutput copies them, so their source has to stay in place.
 */
#include "WorkerEvents.h"

#include "IsolationMessages.h"

#include <algorithm>
#include <cstring>
#include <string>

// Both pools have a record for each slot of the delivery list, so any mix of short and SysEx
// events fits, and the vectors never grow and move records the list points to.
CWorkerEvents::CWorkerEvents()
    : m_midiPool(VstEventsTR::kCapacity), m_sysexPool(VstEventsTR::kCapacity)
{
}

int32_t CWorkerEvents::TakeRegionEvents(const nuv::iso::CMappedRegion& region, int32_t count,
                                        SMidiOutEvent* into)
{
    const nuv::iso::SBlockEvent* events = region.Events();
    const uint8_t* area = region.SysExIn();
    std::string problem; // stays empty unless an event is refused (no allocation then)
    int32_t taken = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        nuv::iso::SBlockEvent event;
        // The checked copy is what is used from here on, not the record in shared memory. A
        // refused event leaves no gap: of five with the third refused, four are taken in their
        // order.
        if (!nuv::iso::CheckBlockEvent(events[i], event, problem)) continue;
        SMidiOutEvent& target = into[taken++];
        target.deltaFrames = event.deltaFrames;
        memcpy(target.data, event.data, 4);
        // Null marks a short message; Deliver chooses the record type by it.
        target.sysex = event.sysexSize > 0 ? area + event.sysexOffset : nullptr;
        target.sysexSize = long(event.sysexSize);
    }
    return taken;
}

void CWorkerEvents::Deliver(CVst2Plugin& plugin, const SMidiOutEvent* events, int32_t count,
                            int32_t frames)
{
    // One event more than the capacity makes two deliveries, and a count of 0 makes no call.
    for (int32_t first = 0; first < count; first += VstEventsTR::kCapacity)
    {
        const int32_t part = std::min<int32_t>(VstEventsTR::kCapacity, count - first);
        for (int32_t i = 0; i < part; ++i)
        {
            const SMidiOutEvent& event = events[first + i];
            // In a block of 512, frame 600 becomes 511 and -3 becomes 0. With no frames at all
            // each event is put at 0.
            const int32_t frame = std::max(0, std::min(event.deltaFrames, std::max(frames - 1, 0)));
            if (event.sysex)
            {
                VstMidiSysexEvent& record = m_sysexPool[size_t(i)];
                // Clears what an earlier delivery left in the record, so the fields not set below
                // are zero.
                record = VstMidiSysexEvent{};
                record.type = kVstSysExType;
                record.byteSize = sizeof(VstMidiSysexEvent);
                record.deltaFrames = frame;
                record.dumpBytes = static_cast<VstInt32>(event.sysexSize);
                // The VST2 record wants a plain char pointer, hence the casts; the bytes
                // themselves are not copied.
                record.sysexDump = reinterpret_cast<char*>(const_cast<unsigned char*>(event.sysex));
                m_events.events[i] = reinterpret_cast<VstEvent*>(&record);
                continue;
            }
            VstMidiEvent& record = m_midiPool[size_t(i)];
            record = VstMidiEvent{};
            record.type = kVstMidiType;
            record.byteSize = sizeof(VstMidiEvent);
            record.deltaFrames = frame;
            memcpy(record.midiData, event.data, 4);
            m_events.events[i] = reinterpret_cast<VstEvent*>(&record);
        }
        m_events.numEvents = part;
        plugin.ProcessEvents(reinterpret_cast<VstEvents*>(&m_events));
    }
}

void CWorkerEvents::WriteOutput(const nuv::iso::CMappedRegion& region, const CVst2Plugin& plugin,
                                int32_t& midiOut, int32_t& dropped)
{
    const SMidiOutEvent* sent = nullptr;
    const long count = plugin.GetMidiOutput(sent);
    nuv::iso::SBlockEvent* target = region.MidiOut();
    uint8_t* area = region.SysExOut();
    uint32_t used = 0;
    long skipped = 0;
    midiOut = 0;
    for (long i = 0; i < count; ++i)
    {
        const SMidiOutEvent& event = sent[i];
        const bool sysex = event.sysex != nullptr;
        // A SysEx message goes whole or not at all.
        const uint32_t size = sysex ? static_cast<uint32_t>(event.sysexSize) : 0;
        // The size is compared with the room left, not added to what is used, so it cannot
        // overflow. With 100 bytes left a message of 120 is skipped, while one of 80 after it
        // still fits.
        if (midiOut == nuv::iso::kMaxMidiOut ||
            (sysex && (event.sysexSize < 1 || event.sysexSize > kMaxSysExBytes ||
                       size > nuv::iso::kMaxBlockSysExBytes - used)))
        {
            ++skipped;
            continue;
        }
        nuv::iso::SBlockEvent& record = target[midiOut++];
        record.deltaFrames = event.deltaFrames;
        memcpy(record.data, event.data, 4);
        record.sysexOffset = sysex ? used : 0;
        record.sysexSize = size;
        if (sysex)
        {
            memcpy(area + used, event.sysex, size);
            used += size;
        }
    }
    // Two events lost in the plug-in's own list and three skipped here are reported as 5.
    dropped = static_cast<int32_t>(plugin.GetMidiOutputDropped() + skipped);
}
