// The inside of CRenderEngine: its nodes, buffers, queues and schedule, shared by the graph
// and preparation (RenderGraph.cpp), the queues (RenderQueues.cpp), the listeners
// (RenderHostLinks.cpp) and the rendering (RenderSchedule.cpp, RenderEvents.cpp,
// RenderOutput.cpp).
#pragma once

#include "PluginNode.h"
#include "RenderEngine.h"
#include "TempoMap.h"

#include <string>

namespace nuv
{
// The engine's listener on one host of its nodes (RenderHostLinks.cpp): it answers for the
// engine's nodes and hands every other plug-in's call to the host's listener from before.
class CRenderHostLink final : public IHostExtensions
{
public:
    CRenderHostLink(CRenderEngine::CState& state, CVst2Host& host) : m_state(state), m_host(host) {}
    ~CRenderHostLink() = default;

    bool TakeMidiOutput(CVst2Plugin* plugin) override;
    bool IOChanged(CVst2Plugin* plugin, long inputs, long outputs, long latency) override;
    bool SizeWindow(CVst2Plugin* plugin, long width, long height) override;
    bool ProcessLevel(CVst2Plugin* plugin, VstIntPtr& level) override;
    bool CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer) override;
    bool HandlesSizeWindow() const override;
    bool BeginEdit(CVst2Plugin* plugin, long index) override;
    bool EndEdit(CVst2Plugin* plugin, long index) override;
    bool VendorString(CVst2Plugin* plugin, char* vendor, size_t capacity) override;

    CRenderEngine::CState& m_state;
    CVst2Host& m_host;
    IHostExtensions* m_previous = nullptr;
    bool m_installed = false;
};

// Channels of the render's input that feed a range of a node's inputs (FeedInput).
struct SInputFeed
{
    int node = 0;
    long firstChannel = 0;
    long count = 0;
    long firstInput = 0;
};

// A connection that feeds its target's inputs from firstInput on (Connect with a first input).
struct SChannelRoute
{
    int from = 0;
    int to = 0;
    long firstInput = 0;
};

// One plug-in of the graph with the buffers the engine hands it.
struct SRenderNode
{
    CVst2Plugin* plugin = nullptr;
    CVst2Host* host = nullptr; // the host the plug-in calls back into
    // A node of another kind (an isolated plug-in) instead of `plugin`, which is then null: it
    // gets its events, parameter changes and time record with each block (RenderNodes.cpp).
    IPluginNode* external = nullptr;
    std::vector<int> linked; // the targets of connections made through the engine to or from
                             // an external node, which no routing object holds
    std::vector<SNodeMidiEvent> blockEvents;        // an external node's events of the block
    std::vector<SNodeParameterChange> blockChanges; // and its parameter changes, from Prepare
    long numChanges = 0;
    bool initialized = false;       // an external node prepared and not processed since
    long inputs = 0;                // the channels the graph gives it and reads of it
    long outputs = 0;               //
    long channelsSet[2] = {-1, -1}; // SetNodeChannels' inputs and outputs, or -1
    bool offerLayout = false;       // Prepare's Reset offers the arrangement
    bool layoutAccepted = false;
    bool started = false;     // effStartProcess sent, effStopProcess not yet
    std::vector<int> sources; // the nodes that feed this one, in the order they were connected
    std::vector<int> targets; // the nodes this one feeds
    std::vector<long> sourceInputs; // for each source, the first input it feeds
    std::vector<SInputFeed> feeds;  // the render's input channels it reads, within its inputs
    // The input reads the first source's output arrays directly (one source, same or more
    // channels): nothing is copied.
    bool readsSourceDirectly = false;
    std::vector<float> inputStore;  // inputs x block size, when the input is built here
    std::vector<float> outputStore; // outputs x block size
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    // The node's own event block and its records: the events of the next processing call,
    // queued ones (up to kCapacity, except at one frame) and the sources' MIDI output, handed
    // over sorted, kCapacity at a time.
    VstEventsTR block{};
    // A SysEx record is held in `records` with type kVstSysExType, its store (ESysExStore) in
    // midiData[0], its offset there in noteLength and its size in noteOffset; Deliver hands it
    // over in the matching entry of `sysexRecords`.
    std::vector<VstMidiEvent> records;
    std::vector<VstMidiSysexEvent> sysexRecords; // kCapacity
    int pending = 0;                             // records filled for the next processing call
    bool silenced = false;                       // crashed: no longer called, outputs silent
    long latency = 0;
    long pathLatency = 0;      // the largest sum of latencies from a source through this node
    long pathLatencyMax = 0;   // the same with the largest latency each node reported
    double timedSeconds = 0.0; // the node's time in the sub-blocks that were timed
    SNodeFigures figures;
};

// Adds channels `from` (`fromCount` of them) into `to` (`toCount`), `frames` samples each:
// channel c into c, a mono `from` into every channel, channels of `to` beyond `from` get
// nothing. How sources feed a node and output nodes the output (RenderOutput.cpp).
void AddChannels(float* const* to, long toCount, const float* const* from, long fromCount,
                 long frames);

class CRenderEngine::CState final
{
public:
    explicit CState(CVst2Host* host) : m_defaultHost(host) {}
    ~CState() = default;

    // The listeners (RenderHostLinks.cpp). The host of `plugin` among the hosts of the process,
    // the default host first; null for a plug-in no host lists. The host thread.
    CVst2Host* FindHost(CVst2Plugin* plugin) const;
    // A link for every host of the nodes, in the order of the nodes; false with m_error's
    // reason when another engine's listener is on one of them. Nothing is installed then.
    bool LinkHosts();
    // Installs the links not yet installed; puts back the previous listeners.
    void InstallLinks();
    void UninstallLinks();
    // A node's latency as read on audioMasterIOChanged.
    void TakeLatency(int index, long latency);

    // The queues (RenderQueues.cpp). True when `frame` lies before the longest render; else
    // false with m_error naming `what`, counted in pastMaxLength.
    bool WithinLength(int64_t frame, const char* what);
    // Drops the event queue and the queued SysEx bytes once every event has been delivered.
    void ReclaimDeliveredEvents();
    template <typename Item>
    void QueueTimed(std::vector<Item>& queue, size_t& head, const Item& item);

    int FindNode(const CVst2Plugin* plugin) const;
    // effStopProcess to every node that was started: at the end of a render and before Reset
    // switches it off.
    void StopProcessing();
    // The first input of `to` that a connection from `from` feeds (0 unless routed).
    long RouteInput(int from, int to) const;
    // Each node's feeds within its inputs, and the channels the render's input then has.
    void TakeFeeds();
    bool HasFeed(int node) const;
    int FindRoutingNode(const IRoutingObject* object) const;
    bool BuildGraph();
    void ResetRender();

    // Rendering (RenderSchedule.cpp).
    long Process(const float* const* inputs, long inputChannels, float* const* outputs,
                 long frames);
    long Finish(float* const* outputs, long capacity);
    // Renders one sub-block from the frame counter, at most up to `limit`, from the staged
    // input, and hands its output on.
    void RenderSubBlock(int64_t limit);
    // Its parts: where it ends (the events gathered), the output node that writes into the
    // caller's arrays or null, every node's call, one node's call, and the output handed on.
    int64_t SubBlockEnd(int64_t limit);
    SRenderNode* DirectSink(long frames);
    void RunNodes(long offset, long frames);
    void RunNode(SRenderNode& node, int index, long offset, long frames);
    // The same for an external node, and its parts of Prepare and Reset (RenderNodes.cpp).
    void RunExternal(SRenderNode& node, int index, long offset, long frames);
    bool PrepareExternal(SRenderNode& node);
    bool InitializeExternal(SRenderNode& node, double sampleRate, long blockSize);
    void ResetExternal(SRenderNode& node);
    void QueueExternalChange(SRenderNode& node, long index, float value);
    // A connection from or to an external node; false for one that closes a cycle.
    bool LinkExternal(int from, int to);
    // The node stops: silent and not called again from this sub-block on.
    void Silence(SRenderNode& node, long frames);
    // A block the plug-in was not called for: it asks for more channels than the node's arrays
    // hold. Told in the node's figures' `failure` the first time; the plug-in counts them.
    void NoteChannelRefusal(SRenderNode& node);
    void OutputSubBlock(SRenderNode* direct, long frames);
    int64_t CollectEvents(int64_t end);
    // Where a SysEx record's bytes are: the queued input or the nodes' output of the call.
    enum ESysExStore : unsigned char
    {
        kNoSysEx = 0,
        kQueuedSysEx = 1,
        kOutputSysEx = 2,
    };
    void AddToBlock(SRenderNode& node, int64_t offset, const unsigned char* data,
                    ESysExStore store = kNoSysEx, uint32_t sysexOffset = 0, uint32_t sysexSize = 0);
    void Deliver(SRenderNode& node);
    // The record that hands a SysEx placeholder of `records` over, in the node's slot.
    VstMidiSysexEvent* SysExRecord(SRenderNode& node, int slot, const VstMidiEvent& record);
    void ApplyParameterChanges();
    void WriteTransport(bool first);
    void BuildInput(SRenderNode& node, long offset, long frames);
    void TakeMidiOut(SRenderNode& node, int index, long frames);
    void TakeSysExOut(SRenderNode& node, int index, int64_t offset, const SMidiOutEvent& event);
    void ReadLatencies();
    // The nodes' times, scaled from the timed sub-blocks to all the frames rendered.
    void UpdateNodeTimes();
    // How much longer the longest path has become than the compensated latency.
    long LatencyGrowth();
    // The longest sum of `latency` from a source to an output node, in graph order; each node's
    // own sum is kept in its `path`.
    long LongestPath(long SRenderNode::*path, long SNodeFigures::*latency);
    // Output (RenderOutput.cpp). Counts the samples of the node's outputs that are not finite.
    void CountNonFinite(SRenderNode& node, long frames);
    // The sum of the output nodes into m_mix.
    void MixSinks(long frames);
    void Emit(float* const* raw, long frames);
    void FlushPending();
    void Place(float* const* raw, long from, long count);

    CVst2Host* m_defaultHost; // looked at first for a node's host; may be null
    std::vector<std::unique_ptr<CRenderHostLink>> m_links;
    // The transport record of each linked host: the first is written, the others copied.
    std::vector<VstTimeInfo*> m_timeInfos;
    VstTimeInfo m_ownTime{}; // the record written when no node has a host of this process
    std::string m_error;

    std::vector<SRenderNode> m_nodes;
    std::vector<SChannelRoute> m_routes; // connections into a range of inputs
    std::vector<SInputFeed> m_feeds;     // as FeedInput gave them
    std::vector<int> m_order;            // sources first
    std::vector<int> m_sinks;            // nodes without targets: their sum is the output
    bool m_prepared = false;
    double m_sampleRate = 0.0;
    long m_blockSize = 0;
    long m_inputChannels = 0;
    long m_outputChannels = 0;
    size_t m_eventCapacity = 0;
    int64_t m_maxLengthSet = 0; // SetMaxLength's, or 0 for the default
    int64_t m_maxLength = 0;    // the longest render in frames, from Prepare on
    bool m_splitAtEvents = false;
    bool m_renderEachCall = false; // SetRenderEachCall

    // The input of the current grid block [m_blockStart, m_blockStart + block size): staged
    // frames [0, m_staged), of which those before m_frame - m_blockStart are rendered.
    std::vector<float> m_stageStore;
    std::vector<float*> m_stage;
    int64_t m_blockStart = 0;
    long m_staged = 0;
    int64_t m_frame = 0; // the frame counter: frames rendered

    // The output: summed here when it is not one node's own arrays.
    std::vector<float> m_mixStore;
    std::vector<float*> m_mix;
    // Output frames rendered but not yet written (fewer than one block).
    std::vector<float> m_pendingStore;
    std::vector<float*> m_pending;
    long m_pendingFrames = 0;
    // Where the current call writes.
    float* const* m_out = nullptr;
    long m_outCapacity = 0;
    long m_outWritten = 0;

    // Alignment: the first m_latency rendered frames are dropped.
    bool m_latencyKnown = false;
    long m_latency = 0;
    int64_t m_dropped = 0;

    // Queues in frame order, consumed from the head.
    std::vector<SRenderMidiEvent> m_events;
    size_t m_eventHead = 0;
    std::vector<SRenderParameterChange> m_changes;
    size_t m_changeHead = 0;
    int64_t m_lastQueuedFrame = -1;
    CTempoMap m_tempo;

    // The end.
    int64_t m_contentLength = 0;
    STailSettings m_tail;
    bool m_finishing = false;
    bool m_renderDone = false; // nothing more to render; pending frames may remain
    bool m_finished = false;   // and nothing more to write
    int64_t m_contentEnd = 0;  // in output frames, set when Finish starts
    int64_t m_outputEnd = 0;   // the last output frame + 1, for a tail of known length
    int64_t m_quietRun = 0;
    int64_t m_quietNeeded = 0;
    float m_threshold = 0.0f;

    // Timing: one sub-block in m_timingStride is timed per node; the frames they held.
    int64_t m_timingStride = 1;
    int64_t m_timedFrames = 0;

    std::vector<SRenderMidiOut> m_midiOut;
    std::vector<unsigned char> m_queuedSysEx;  // the bytes of queued SysEx not yet delivered
    std::vector<unsigned char> m_midiOutSysEx; // of m_midiOut's SysEx; kMidiOutSysExBytes reserved
    SRenderFigures m_figures;
};
} // namespace nuv
