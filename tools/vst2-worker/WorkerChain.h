// The plug-ins of one chain in the worker, processed in series for each block: the first reads
// the region's inputs and takes the block's MIDI events, each one's audio and MIDI output goes
// to the next, the last writes the region's outputs and its MIDI output is the chain's. A
// parameter change names a member's parameter by the chain's index (the members' parameters
// one after another). As the engine joins two plug-ins of a chain: output c feeds input c, a
// mono output feeds every input, inputs beyond the outputs read silence, and no plug-in gets
// the same array as input and output. The members work on buffers of this process: the region's
// input channels are copied in before the first and the last one's outputs copied out after it
// (as for one plug-in, WorkerAudio.h). SysEx goes on from member to member as in the engine.
// Allocates at Attach only.
#pragma once

#include "IsolationRegion.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "WorkerEvents.h"

#include <cstdint>
#include <vector>

class CWorkerChain
{
public:
    // `progress`: the page the member being processed is noted in, or null.
    CWorkerChain(const std::vector<CVst2Plugin*>& members, nuv::iso::SChainProgress* progress);

    // The buffers of the members for the region's block size, and the region's channels the
    // first member's inputs are copied from and the last's outputs to.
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
        std::vector<float> inputStore;  // the first's, or built from the member before
        std::vector<float> outputStore; // every member's outputs
        bool buildsInput = false;
    };
    void ApplyChanges(const nuv::iso::CMappedRegion& region, int32_t numChanges);
    void BuildInput(SMember& member, const SMember& before, int32_t frames);
    // The MIDI output of `before` into m_pending, in frame order; how many.
    int32_t TakeMidiOutput(const CVst2Plugin& before);
    void CopyInputs(int32_t frames);
    void CopyOutputs(int32_t frames);

    std::vector<SMember> m_members;
    nuv::iso::SChainProgress* m_progress;
    std::vector<SMidiOutEvent> m_pending; // the events of the member to be called
    CWorkerEvents m_events;
    std::vector<float*> m_regionInputs;  // the first member's inputs come from these
    std::vector<float*> m_regionOutputs; // the last member's outputs go to these
};
