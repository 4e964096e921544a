// The render engine: turns blocks of input frames, timed MIDI events and timed parameter
// changes into output frames through a graph of loaded VST2 plug-ins, offline. It knows nothing
// of files: a tool reads and writes them around it, a binding hands it arrays.
//
// What the engine owns:
// - The order of the nodes: the connections between them (IRoutingObject::SetOutput, which
//   refuses a cycle), sources first. A node without an incoming connection reads the render's
//   input; the output is the sum of the nodes without an outgoing connection. A chain is the
//   simple case.
// - The schedule. One frame counter from 0 at Prepare or Reset. Blocks of the prepared block
//   size lie on a fixed grid of that counter (frames 0, B, 2B, ...). A MIDI event lands on its
//   exact frame as its deltaFrames within the sub-block (SetSplitAtEvents also splits the block
//   there); a block is split where a parameter change or a tempo or signature change falls,
//   so that the change comes just before the frame it is for. A sub-block carries at most
//   VstEventsTR::kCapacity (300) queued events per node: a block with more is split at the
//   frame of the 301st; where more than 300 share one frame they are handed over in several
//   deliveries (effProcessEvents) before the one processing call that starts at that frame.
//   The MIDI output of the nodes before it joins a node's events of the same sub-block, and
//   the whole list goes over in frame order (in several deliveries when it holds more than
//   300) before the processing call. No event is dropped. Because the grid belongs to the counter
//   and not to the caller's calls, rendering in chunks of any size gives the same samples as one
//   render with the same block size: input short of a whole block waits inside the engine for the
//   next call or Finish.
// - The transport (the hosts' VstTimeInfo): samplePos, sampleRate, tempo, ppqPos, barStartPos,
//   the time signature and the playing flag, derived from the frame counter and the tempo map
//   at the start of every sub-block, and written into the record of every host of the nodes
//   (the nodes may belong to several hosts: each plug-in reads its own host's record).
// - The offline process level. Prepare installs the engine as the IHostExtensions listener of
//   every host of its nodes: it answers audioMasterGetCurrentProcessLevel with
//   kVstProcessLevelOffline, takes the nodes' MIDI output (handed to the nodes downstream in
//   the same sub-block, whatever their host, and readable through GetMidiOutput), and reads a
//   node's latency again on audioMasterIOChanged. What the engine does not handle itself goes
//   to the listener that was installed on that host before, which the destructor puts back.
// - Separate buffers: no plug-in gets the same array as input and output. Every buffer is
//   allocated by Prepare; Process, Finish, the event calls within the reserved capacity and
//   Reset allocate nothing.
// - Latency compensation. Each node's initialDelay is read after every sub-block and on
//   audioMasterIOChanged. The render's latency L is the largest sum of node latencies along a
//   path from a source to an output node, as reported after the first sub-block (plug-ins such
//   as LSP's limiters, 220 frames, its loudness compensators, 4096, and ZaMaximX2, 480, report
//   theirs only once processing has started). The first L rendered frames are dropped and
//   Finish renders L frames more at the end, so that an impulse at input frame N comes out at
//   output frame N. A latency that changes later does not move the alignment, since moving it
//   mid-render would drop or repeat output: from the change on, that plug-in's sound comes
//   that much later (or earlier). The change is reported (SNodeFigures::latencyChanged,
//   latencyMax), and a growth is added to a fixed tail and to the cap of an auto tail, so that
//   the delayed end is rendered; a tail of none keeps exactly the content's length. Paths of
//   unequal latency that meet at one node are not delayed against each other.
// - The tail (Finish): after the content (the input, the queued events and parameter changes,
//   and SetContentLength), silence is rendered: until the output stays below -96 dBFS for
//   200 ms, capped at a maximum (auto), for a fixed time, or not at all. An instrument without
//   audio input renders the content's length plus its tail.
//
// - The length: a render lasts at most its maximum length (SetMaxLength; 24 hours of frames
//   by default). Events, parameter, tempo and signature changes at or past it, a content
//   length beyond it, and input past it are refused with the reason, and the tail ends there:
//   a file whose events lie years ahead is refused, not rendered until the disk is full, and
//   no frame computed overflows.
// - Non-finite samples: every sample each node writes is checked; NaN and infinities are
//   counted per node and output channel with the first frame that held one
//   (SNodeFigures::nonFinite, nonFiniteSamples, nonFiniteFrame) and passed on as they are:
//   what to do with such a render is the caller's decision.
//
// A plug-in that throws during processing (or an external node that fails) is marked crashed (its
// m_bCrashed, as the library marks it) at the frame of that sub-block; from then on it is not
// called again in this render (neither processing nor event calls) and its outputs are silent.
//
// Threads: construction, AddNode, Connect, Prepare and the destructor on the host thread, with
// no plug-in of the engine's hosts processing (they call Initialize and SetExtensions).
// Process, Finish, Reset and the event calls on one thread at a time, the render thread, which
// may be any thread: they call only processing, event and parameter calls of the plug-ins. A
// host serves one prepared engine at a time (Prepare refuses a host whose listener is another
// engine's): the transport record and the listener are the host's. Renders that run at once,
// on several threads, each need hosts of their own, and no plug-in of a render may be
// processed elsewhere while it runs.
#pragma once

#include "PluginNode.h"
#include "RenderRecords.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nuv
{
class CRenderEngine
{
public:
    // An engine for plug-ins of any host: each node's host is the one that lists it.
    CRenderEngine();
    // The same, with `host` the first place AddNode looks for a node's host (the host of every
    // node, for a render of one host's plug-ins).
    explicit CRenderEngine(CVst2Host& host);
    // Puts back the previous listener of every host of the nodes. The plug-ins stay loaded and
    // the connections made by Connect stay; the caller owns both.
    ~CRenderEngine();

    CRenderEngine(const CRenderEngine&) = delete;
    CRenderEngine& operator=(const CRenderEngine&) = delete;

    // Adds a loaded plug-in of any host as a node; returns its index (0, 1, ...), or -1 for a
    // null or unloaded plug-in, one no live host lists, or one added before. Before Prepare.
    int AddNode(CVst2Plugin* plugin);
    // Adds a plug-in of another kind (a CIsolatedPlugin, loaded) as a node, next to the
    // in-process ones: the same schedule, events, parameter changes, time record, latency and
    // tail. It is initialised at Prepare and at every Reset (a fresh state, as switching an
    // in-process node off and on gives). Its events and changes go over with its block: in one
    // sub-block at most the room Prepare made for them (the event capacity for changes; a
    // later change of a parameter then replaces its earlier one). When it fails (its worker
    // crashed or hung) it is silent from that sub-block on, marked crashed, and its figures'
    // `failure` gives the node's reason (the plug-in, the call and the signal). -1 for null or
    // one added before. Before Prepare. The caller owns it; it outlives the engine's use.
    int AddPluginNode(IPluginNode* plugin);
    // Connects node `from`'s outputs to node `to`'s inputs (channel c to channel c; a mono
    // output feeds every input; several sources are summed), through IRoutingObject::SetOutput
    // with volume 1. False for an unknown node or a connection that would close a cycle, which
    // the graph refuses. Before Prepare. Connections between the nodes made elsewhere count as
    // well; connection and channel volumes are not applied.
    bool Connect(int from, int to);
    // The same into a chosen range of `to`'s inputs: output c feeds input firstInput + c (a
    // mono output feeds every input from firstInput on); outputs beyond `to`'s inputs are not
    // read. A key signal made by one plug-in reaches the key inputs of another this way
    // (LSP's sidechain plug-ins take theirs on inputs 3 and 4: firstInput 2). Connect(from,
    // to) is firstInput 0; connecting the pair again sets its first input anew. False as
    // Connect, and for a negative firstInput. Before Prepare.
    bool Connect(int from, int to, long firstInput);
    // AddNode for each plug-in and Connect for each neighbour pair: a chain. False when one
    // step fails; the steps before stay.
    bool AddChain(const std::vector<CVst2Plugin*>& plugins);

    // The render's input channels [firstChannel, firstChannel + count) feed `node`'s inputs
    // [firstInput, firstInput + count): the main signal and a key signal of one render input,
    // side by side, each to the inputs it is for. A node with a feed reads the render's input
    // only through its feeds (a source node then no longer reads channel c into input c). Any
    // node may have feeds, one with incoming connections too (a key for a later plug-in of a
    // chain, summed with what its sources give those inputs); the part of a range beyond the
    // node's inputs is not read. The render then reads at least firstChannel + count
    // channels (GetInputChannels). False for an unknown node, a negative channel or input, a
    // count below 1 or a range past kMaxFeedChannels. Before Prepare; kept until
    // ClearInputFeeds.
    bool FeedInput(int node, long firstChannel, long count, long firstInput);
    void ClearInputFeeds();

    // The channel counts a node runs with: Prepare offers them to the plug-in as its speaker
    // arrangements (effSetSpeakerArrangement, while it is switched off) and the graph reads
    // and writes that many channels of it (an Ambisonic plug-in of 64 pins run at order 3: 16
    // channels). The plug-in still gets an array for each of its own pins: those beyond the
    // counts read silence and what it writes there is not used. Without this a node runs with
    // its own counts, which Prepare offers likewise. False for an unknown node or counts
    // outside 0..CVst2Plugin::kMaxChannels. Before Prepare.
    bool SetNodeChannels(int node, long inputs, long outputs);
    // Whether the plug-in accepted the arrangement Prepare offered (effSetSpeakerArrangement
    // answered non-zero); false before Prepare or for an unknown node.
    bool NodeLayoutAccepted(int node) const;

    // Reads the graph, initialises the nodes that do not run at this rate and block size,
    // allocates every buffer, installs the listener and Resets. `blockSize` is the most frames
    // a plug-in gets in one call. `eventCapacity` is how many queued events and parameter
    // changes (each) the engine keeps room for without allocating. False with GetError's reason
    // (no nodes, a node without processReplacing, a node that crashed before, a bad rate or
    // block size, a host of a node whose listener is another engine's, named by the node); the
    // engine then renders nothing.
    bool Prepare(double sampleRate, long blockSize, size_t eventCapacity = 4096);
    // The reason Prepare failed, or why the last input was refused for the length.
    const char* GetError() const;

    // The channel counts the render reads and writes: the most inputs of a source node without
    // feeds and the end of the furthest feed, and the most outputs of an output node. Valid
    // after Prepare.
    long GetInputChannels() const;
    long GetOutputChannels() const;
    long GetBlockSize() const;
    double GetSampleRate() const;

    // A new render with the same nodes and settings: every node is switched off and on
    // (effStopProcess if it was started, effMainsChanged 0, 1, then effStartProcess, as other
    // hosts bracket processing; the render's end, when Finish is done, sends effStopProcess
    // again), the frame counter, the queues, the tempo map, the content length,
    // the figures and all buffers start from nothing; the tail and SetSplitAtEvents stay.
    // Nothing is allocated. Prepare ends with a Reset: queue events after both.
    void Reset();

    // The longest render in frames: by default kDefaultMaxLengthSeconds at the prepared rate.
    // Timed input at or past it and a content length beyond it are refused (false, with
    // GetError's reason), Process takes no input past it (the rest of its frames are not
    // rendered, with the reason), each counted in pastMaxLength; the output ends there, a tail
    // included. False, changing nothing, for fewer than 1 frame or more than kMaxRenderFrames.
    // Kept across Prepare and Reset; set it before queueing.
    bool SetMaxLength(int64_t frames);
    // The longest render in frames; 0 before Prepare when SetMaxLength was not called.
    int64_t GetMaxLength() const;

    // Timed input, at frames of the render, queued in frame order (equal frames keep the order
    // they were queued in). Queue an event before the Process or Finish call that renders its
    // frame; one for a frame already rendered is given at the next sub-block and counted in
    // lateEvents. A queue grows beyond its reserved capacity by allocating. False before
    // Prepare, for an unknown node (kSourceNodes is allowed for events), a negative frame, or
    // one at or past the longest render (with GetError's reason).
    bool AddMidiEvent(const SRenderMidiEvent& event);
    bool AddMidiEvent(int64_t frame, int node, const unsigned char* bytes, int count);
    // A SysEx message, F0 to F7 with data bytes below 0x80 between, at most kMaxSysExBytes;
    // the engine keeps a copy, given to the plug-ins as a kVstSysExType event. False, with
    // GetError's reason, for any other bytes, or when the queued SysEx would pass
    // kMaxQueuedSysExBytes (the bytes of SysEx events queued and not yet delivered: they are
    // let go once every queued event has been delivered); and as AddMidiEvent.
    bool AddSysExEvent(int64_t frame, int node, const unsigned char* bytes, size_t count);
    bool AddParameterChange(const SRenderParameterChange& change);

    // The tempo map: from `frame` on, `bpm` quarter notes a minute, and (AddTimeSignature) the
    // signature from a frame on, whose first bar starts there. The default is 120 bpm in 4/4
    // from frame 0; a change at frame 0 replaces it. A change splits the block at its frame; one
    // for a frame already rendered takes effect at the next sub-block. False before Prepare,
    // for a bpm or signature that is not positive, or a frame at or past the longest render.
    bool AddTempoChange(int64_t frame, double bpm);
    bool AddTimeSignature(int64_t frame, int numerator, int denominator);

    // The content lasts at least `frames` (for a MIDI file whose end lies after its last
    // event). The content is otherwise the input given to Process and the last queued event or
    // change. False, changing nothing, for more frames than the longest render.
    bool SetContentLength(int64_t frames);
    void SetTail(const STailSettings& tail);
    // Also splits the block at every frame that has MIDI events, handing them over at
    // deltaFrames 0, for plug-ins that ignore deltaFrames. Off by default: events carry their
    // frame within the sub-block as deltaFrames.
    void SetSplitAtEvents(bool split);
    // Process renders all of its input before it returns, the part short of a whole block as
    // a shorter sub-block, instead of keeping it for the next call: for a caller that streams
    // in chunks and changes parameters between them, whose output then has each chunk's
    // length (less the latency at the start) and whose changes apply from the next frame. The
    // grid stays: the rest of that block is rendered when its input comes. Off by default;
    // kept across Reset.
    void SetRenderEachCall(bool render);

    // Renders `frames` input frames. `inputs` holds `inputChannels` channel arrays of `frames`
    // samples (null or 0 channels: silence). A source node's input c reads channel c; a mono
    // input (one channel) feeds every input of a source node; inputs beyond the given channels
    // get silence, and channels beyond a node's inputs are not read. `outputs` holds
    // GetOutputChannels() arrays of room for `frames` samples. Returns the output frames
    // written, aligned with the input: at the start fewer than `frames` (the latency and any
    // part of a block still waiting), which Finish gives at the end. Never more than `frames`;
    // 0 once Finish has started. The output of a render is the concatenation of what Process
    // and Finish return, the same samples whatever sizes the calls have.
    long Process(const float* const* inputs, long inputChannels, float* const* outputs,
                 long frames);

    // After the last Process: renders the waiting input, the latency and the tail, and writes
    // up to `capacity` frames into `outputs` (GetOutputChannels() arrays). Call it until it
    // returns 0; the render is then done (Finished() true) and takes no more input until Reset.
    long Finish(float* const* outputs, long capacity);
    bool Finished() const;

    // The MIDI events the nodes sent out during the last Process or Finish call, in order.
    // Kept up to the event capacity of Prepare per call; the rest are counted in the nodes'
    // midiOutDropped.
    const std::vector<SRenderMidiOut>& GetMidiOutput() const;
    // The bytes of a SysEx event of GetMidiOutput (sysexSize of them), or null for a short one.
    // SysEx beyond kMidiOutSysExBytes in one call is counted in the nodes' midiOutDropped.
    const unsigned char* GetMidiOutputSysEx(const SRenderMidiOut& event) const;

    const SRenderFigures& GetFigures() const;
    const SNodeFigures& GetNodeFigures(int node) const;
    int GetNodeCount() const;
    CVst2Plugin* GetNode(int node) const;       // null for an external node
    IPluginNode* GetPluginNode(int node) const; // null for an in-process node
    // The frames processed so far (the frame counter): input frames still waiting for a whole
    // block are not counted, the latency and tail frames rendered by Finish are.
    int64_t GetFrame() const;

    class CState; // the engine's state; defined where it is implemented

private:
    std::unique_ptr<CState> m_pState;
};
} // namespace nuv
