// The plug-ins of one chain in the worker, processed in series for each block: the first reads
// the region's inputs and takes the block's MIDI events, each one's audio and MIDI output goes
// to the next, the last writes the region's outputs and its MIDI output is the chain's. A
// parameter change names a member's parameter by the chain's index (the members' parameters
// one after another). As the engine joins two plug-ins of a chain: output c feeds input c, a
// mono output feeds every input, inputs beyond the outputs read silence, and no plug-in gets
// the same array as input and output. Allocates at Attach only.
#pragma once

#include "IsolationRegion.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <cstdint>
#include <vector>

class CWorkerChain
{
public:
    // `progress`: the page the member being processed is noted in, or null.
    CWorkerChain(const std::vector<CVst2Plugin*>& members, nuv::iso::SChainProgress* progress);

    // The buffers between the members for the region's block size, and the region's arrays
    // for the first member's inputs and the last's outputs.
    void Attach(const nuv::iso::CMappedRegion& region);
    // One block of `frames`, with the region's `numEvents` events and `numChanges` changes
    // (checked by the caller against their limits); the last member's MIDI output is written
    // into the region, `midiOut` of them, `dropped` beyond its room.
    void Process(const nuv::iso::CMappedRegion& region, int32_t frames, int32_t numEvents,
                 int32_t numChanges, int32_t& midiOut, int32_t& dropped);
    // The members' latencies summed.
    long Latency() const;

private:
    struct SMember
    {
        CVst2Plugin* plugin = nullptr;
        long parameterBase = 0;
        std::vector<float*> inputs;
        std::vector<float*> outputs;
        std::vector<float> inputStore;  // when the inputs are built from the member before
        std::vector<float> outputStore; // all but the last member's outputs
        bool buildsInput = false;
    };
    void ApplyChanges(const nuv::iso::CMappedRegion& region, int32_t numChanges);
    void BuildInput(SMember& member, const SMember& before, int32_t frames);
    // Hands `count` events of m_pending to the plug-in, in deliveries of the list's capacity.
    void Deliver(CVst2Plugin& plugin, int32_t count, int32_t frames);
    // The block's events (first member) or the MIDI output of `before` into m_pending, in
    // frame order; how many.
    int32_t TakeRegionEvents(const nuv::iso::CMappedRegion& region, int32_t count);
    int32_t TakeMidiOutput(const CVst2Plugin& before);

    std::vector<SMember> m_members;
    nuv::iso::SChainProgress* m_progress;
    std::vector<nuv::iso::SBlockEvent> m_pending; // the events of the member to be called
    std::vector<VstMidiEvent> m_eventPool;
    VstEventsTR m_events{};
};
