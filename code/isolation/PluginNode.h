// What a render asks of a plug-in it processes, whether the plug-in runs in this process
// (CInProcessNode, over a CVst2Plugin) or in a worker of its own (CIsolatedPlugin): one
// interface, so that a graph may hold both kinds side by side.
//
// Threads: InitializeNode on the host thread with no processing running; ProcessNode,
// GetNodeMidiOutput and GetNodeLatency on the render thread, one block at a time.
#pragma once

#include "HostExtensions.h"
#include "Vst2Abi.h"

#include <cstdint>

namespace nuv
{
// One MIDI event for a block: its frame in the block and up to four bytes, status first; or a
// SysEx message (data[0] 0xF0): its `sysexSize` bytes, F0 to F7, at `sysex`, valid for the
// ProcessNode call.
struct SNodeMidiEvent
{
    int32_t deltaFrames;
    unsigned char data[4];
    const unsigned char* sysex = nullptr;
    uint32_t sysexSize = 0;
};

// A parameter value set just before the block is processed.
struct SNodeParameterChange
{
    long index;
    float value;
};

// One block: `frames` frames of `numInputs` input channels into `numOutputs` output channels
// (the node reads at most its own counts and gives silence beyond them), the block's MIDI
// events in frame order, its parameter changes, and the time record the plug-in reads for this
// block (null: the record stays as it was).
struct SNodeBlock
{
    const float* const* inputs = nullptr;
    long numInputs = 0;
    float* const* outputs = nullptr;
    long numOutputs = 0;
    long frames = 0;
    const SNodeMidiEvent* events = nullptr;
    long numEvents = 0;
    const SNodeParameterChange* changes = nullptr;
    long numChanges = 0;
    const VstTimeInfo* transport = nullptr;
};

class IPluginNode
{
public:
    // The plug-in's name, as a render's report and errors give it.
    virtual const char* GetNodeName() const = 0;
    virtual long GetNodeInputs() const = 0;
    virtual long GetNodeOutputs() const = 0;
    // Prepares processing at `sampleRate` and blocks of at most `blockSize` frames. False, with
    // the reason in GetNodeError, when that fails.
    virtual bool InitializeNode(double sampleRate, long blockSize) = 0;
    // Processes one block of at most the prepared block size. False, with the reason in
    // GetNodeError and the outputs silent, when it was not processed.
    virtual bool ProcessNode(const SNodeBlock& block) = 0;
    // The MIDI events the plug-in sent out during the last block, valid until the next.
    virtual long GetNodeMidiOutput(const SMidiOutEvent*& events) const = 0;
    // Of the last block: the events the plug-in sent out that were dropped (beyond the room of
    // the library's output list, or of a worker's reply), and the block's events that did not
    // reach the plug-in (SysEx beyond a worker's room for the block).
    virtual long GetNodeMidiOutputDropped() const = 0;
    virtual long GetNodeEventsDropped() const = 0;
    // The latency the plug-in reports now, in frames.
    virtual long GetNodeLatency() = 0;
    // True once the plug-in has crashed or hung: it is not called again.
    virtual bool NodeFailed() const = 0;
    virtual const char* GetNodeError() const = 0;

protected:
    ~IPluginNode() = default;
};
} // namespace nuv
