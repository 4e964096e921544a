// The MIDI events of a block in the worker: the region's events taken (SysEx bytes read in the
// region's area, where they stay for the block), handed to a plug-in as VstEvents (SysEx as
// kVstSysExType records), and a plug-in's MIDI output written back into the region (SysEx into
// the reply's area while it has room, the others counted as dropped). Allocates at construction
// only.
#pragma once

#include "IsolationRegion.h"
#include "Vst2Plugin.h"

#include <cstdint>
#include <vector>

class CWorkerEvents
{
public:
    CWorkerEvents();

    // The region's first `count` events into `into` (room for kMaxBlockEvents), SysEx pointing
    // into the region's area; an event beyond the area is skipped. How many were taken.
    static int32_t TakeRegionEvents(const nuv::iso::CMappedRegion& region, int32_t count,
                                    SMidiOutEvent* into);
    // Hands `count` events to the plug-in, in deliveries of the list's capacity, each at a frame
    // within the block of `frames`.
    void Deliver(CVst2Plugin& plugin, const SMidiOutEvent* events, int32_t count, int32_t frames);
    // The plug-in's MIDI output of its last call into the region: `midiOut` events written,
    // `dropped` those the plug-in's list or the region had no room for.
    static void WriteOutput(const nuv::iso::CMappedRegion& region, const CVst2Plugin& plugin,
                            int32_t& midiOut, int32_t& dropped);

private:
    std::vector<VstMidiEvent> m_midiPool;
    std::vector<VstMidiSysexEvent> m_sysexPool;
    VstEventsTR m_events{};
};
