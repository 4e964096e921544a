// The records the render engine takes and gives (RenderEngine.h): the tail settings, timed MIDI
// events and parameter changes, the MIDI the nodes send out, and the figures of a render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuv
{
// What the engine renders after the content ends.
enum class ETailMode
{
    kNone,  // nothing: the output is as long as the content
    kFixed, // exactly `seconds`
    kAuto,  // until the output stays below `thresholdDb` for `quietSeconds`, at most `maxSeconds`
};

struct STailSettings
{
    ETailMode mode = ETailMode::kAuto;
    double seconds = 0.0;       // kFixed
    double maxSeconds = 30.0;   // kAuto: the cap
    double thresholdDb = -96.0; // kAuto: dBFS, every output channel's absolute sample value
    double quietSeconds = 0.2;  // kAuto: how long the output stays below the threshold
};

// The longest render unless CRenderEngine::SetMaxLength says otherwise: 24 hours of frames at
// the prepared rate.
constexpr double kDefaultMaxLengthSeconds = 24.0 * 3600.0;
// The most frames any render may last, whatever SetMaxLength is given (about 200 years at
// 44.1 kHz): every frame the engine computes stays far from overflowing.
constexpr int64_t kMaxRenderFrames = int64_t(1) << 48;

// The furthest channel or input a feed of the render's input may name
// (CRenderEngine::FeedInput): room for any plug-in's channels, far from overflowing.
constexpr long kMaxFeedChannels = 4096;

// The node of an event meant for every node without an incoming connection.
constexpr int kSourceNodes = -1;

// The most SysEx bytes the engine holds queued at once (CRenderEngine::AddSysExEvent), and
// the most the nodes' SysEx output may hold in one Process or Finish call.
constexpr size_t kMaxQueuedSysExBytes = size_t(64) << 20;
constexpr size_t kMidiOutSysExBytes = size_t(1) << 20;

// One MIDI event for a node at a frame of the render. Up to four bytes, status byte first,
// unused bytes 0; or, queued by AddSysExEvent, a SysEx message of `sysexSize` bytes held by
// the engine at `sysexOffset` (data[0] is then 0xF0).
struct SRenderMidiEvent
{
    int64_t frame;
    int node; // the index AddNode gave; kSourceNodes: every node without an incoming connection
    unsigned char data[4];
    uint32_t sysexOffset = 0;
    uint32_t sysexSize = 0; // 0: a short message
};

// A parameter value set on a node just before the frame it falls on is processed.
struct SRenderParameterChange
{
    int64_t frame;
    int node;
    long index;
    float value; // 0..1
};

// A MIDI event a node sent out, at the frame of the render it was sent at (the frame counter:
// not moved by the latency compensation).
// A SysEx message (sysexSize > 0, data[0] 0xF0) has its bytes in the engine's output store
// (CRenderEngine::GetMidiOutputSysEx) until the next Process or Finish call.
struct SRenderMidiOut
{
    int64_t frame;
    int node;
    unsigned char data[4];
    uint32_t sysexOffset = 0;
    uint32_t sysexSize = 0; // 0: a short message
};

// What the engine saw of one node since Prepare or Reset.
struct SNodeFigures
{
    // Time in the node's processing and event calls, by std::chrono::steady_clock: its share
    // of the render's cpuSeconds. Measured on one sub-block per 512 frames of blocks (every
    // sub-block at 512 frames, one in 8 at 64), so that the clock costs no more at small
    // blocks, and scaled to all the frames rendered.
    double cpuSeconds = 0.0;
    long latencyFirst = 0;       // the latency after the first sub-block: the one compensated
    long latencyMax = 0;         // the largest latency seen
    long latencyLast = 0;        // the latency after the last sub-block
    bool latencyChanged = false; // the latency differed from latencyFirst at some point
    bool crashed = false;        // the plug-in threw during processing in this render
    int64_t crashFrame = -1;     // the first frame of the sub-block where it threw, or -1
    // Why an external node failed, as it tells it (the plug-in, the call, the signal or the
    // hang); for an in-process node, why blocks of it were not processed (channel counts beyond
    // the render's arrays), else empty: its throw the library reports.
    std::string failure;

    int64_t eventsDelivered = 0; // MIDI events handed to the node
    int64_t midiOutEvents = 0;   // MIDI events the node sent out
    int64_t midiOutDropped = 0;  // the node's events beyond the library's output list
    // Samples the node wrote that are not finite (NaN or infinity): per output channel, their
    // sum, and the first frame of the render (the frame counter) that held one, or -1. Such a
    // sample passes on to the nodes after it, which then count theirs too: the first node in
    // graph order with a count is where they began.
    std::vector<int64_t> nonFinite;
    int64_t nonFiniteSamples = 0;
    int64_t nonFiniteFrame = -1;
};

// What the engine saw of the whole render since Prepare or Reset.
struct SRenderFigures
{
    int64_t framesIn = 0;      // input frames given to Process
    int64_t framesOut = 0;     // output frames written by Process and Finish
    int64_t contentFrames = 0; // the content's length, known once Finish has started
    int64_t tailFrames = 0;    // output frames after the content, known once Finished()
    long latency = 0;          // the compensated latency of the render, in frames
    // CPU time of the render thread in Process and Finish (CLOCK_THREAD_CPUTIME_ID, the
    // clock of Google Benchmark's CPU time in bench/RenderBench.cpp).
    double cpuSeconds = 0.0;
    int64_t subBlocks = 0;  // processing calls per node
    int64_t lateEvents = 0; // events and changes queued for a frame already rendered: given at
                            // the next sub-block instead
    // Input frames, events, changes or a content length refused because they lie at or beyond
    // the longest render (CRenderEngine::SetMaxLength): how many calls were refused.
    int64_t pastMaxLength = 0;
};
} // namespace nuv
