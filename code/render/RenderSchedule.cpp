// The render engine's schedule: input staged on the block grid, sub-blocks split at parameter
// and tempo changes and at the event capacity, the transport of each sub-block, the nodes in
// order, latency alignment and the tail. Nothing here allocates.
#include "RenderEngineState.h"

#include "PluginCallGuard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace nuv
{
namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The CPU time of the calling thread, the clock Google Benchmark's CPU time reads: a render's
// CPU seconds compare with the benchmark's, also while other threads render. Read twice per
// render call; the per-node times use the cheaper steady clock, read per sub-block.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ClearChannels(float* const* channels, long count, long offset, long frames)
{
    for (long c = 0; c < count; ++c)
        std::memset(channels[c] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
}
} // namespace

// Output comes a block at a time, so the return value can differ from the frames passed in. With
// blocks of 512, no latency and calls of 300 frames, the first call only stages and returns 0. The
// second completes the block, writes 300 and leaves 212 waiting with 88 frames staged, and the
// third returns those 212. Once Finish has begun, further input is refused.
long CRenderEngine::CState::Process(const float* const* inputs, long inputChannels,
                                    float* const* outputs, long frames)
{
    if (m_finishing || frames <= 0) return 0;
    const double start = ThreadCpuSeconds();
    // The list holds the MIDI output of one call, so a caller has to read it before calling
    // Process or Finish again.
    m_midiOut.clear();
    m_out = outputs;
    m_outCapacity = frames;
    m_outWritten = 0;
    // Waiting frames are older than anything rendered below, so they go out first. Emptying the
    // store is also a condition for the direct path in RenderSubBlock.
    FlushPending();
    const long stageChannels = static_cast<long>(m_stage.size());
    long consumed = 0;
    while (consumed < frames)
    {
        // A copy stops at the block's end, so it fits the stage. The loop can then go on because
        // RenderSubBlock resets m_staged to 0 when it reaches the end of the grid block.
        const long take = std::min(m_blockSize - m_staged, frames - consumed);
        for (long c = 0; c < stageChannels; ++c)
        {
            // A mono input feeds every input; channels beyond the given ones are silent.
            const float* from = nullptr;
            if (inputs && inputChannels == 1)
                from = inputs[0];
            else if (inputs && c < inputChannels)
                from = inputs[c];
            float* to = m_stage[static_cast<size_t>(c)] + m_staged;
            if (from)
                std::memcpy(to, from + consumed, sizeof(float) * static_cast<size_t>(take));
            else
                std::memset(to, 0, sizeof(float) * static_cast<size_t>(take));
        }
        m_staged += take;
        consumed += take;
        m_figures.framesIn += take;
        if (m_staged == m_blockSize)
        {
            // Taken before the loop, because the last sub-block moves m_blockStart on to the next
            // block.
            const int64_t blockEnd = m_blockStart + m_blockSize;
            while (m_frame < blockEnd)
                RenderSubBlock(blockEnd);
        }
    }
    m_figures.cpuSeconds += ThreadCpuSeconds() - start;
    UpdateNodeTimes();
    return m_outWritten;
}

// Meant to be called repeatedly. The first call fixes where the content and the output end, and
// later calls carry on from there. With a positive capacity, a return of 0 means that the render
// is over, since the loop stops short of a full buffer only when m_renderDone is set.
long CRenderEngine::CState::Finish(float* const* outputs, long capacity)
{
    if (m_finished || capacity <= 0) return 0;
    const double start = ThreadCpuSeconds();
    if (!m_finishing)
    {
        m_finishing = true;
        const int64_t inputEnd = m_blockStart + m_staged;
        // The latest of three ends counts. With 88 frames staged in the block at 512 the input
        // ends at 600, but a last queued frame of 999 moves the content's end to 1000.
        m_contentEnd = std::max({inputEnd, m_lastQueuedFrame + 1, m_contentLength});
        m_figures.contentFrames = m_contentEnd;
        const auto frames = [this](double seconds)
        { return static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * m_sampleRate)); };
        switch (m_tail.mode)
        {
        case ETailMode::kNone:
            m_outputEnd = m_contentEnd;
            break;
        case ETailMode::kFixed:
            // A node whose latency rose after the first reading delivers its sound later than
            // m_latency allows for, so the output is extended by that growth.
            m_outputEnd = m_contentEnd + frames(m_tail.seconds) + LatencyGrowth();
            break;
        case ETailMode::kAuto:
            m_outputEnd = m_contentEnd + frames(m_tail.maxSeconds) + LatencyGrowth();
            break;
        }
        // At least one quiet frame is required. With 0 the test in Emit would hold on the first
        // tail frame even if it were loud.
        m_quietNeeded = std::max<int64_t>(frames(m_tail.quietSeconds), 1);
        // Decibels to linear amplitude: -60 dB gives 0.001.
        m_threshold = static_cast<float>(std::pow(10.0, m_tail.thresholdDb / 20.0));
        m_quietRun = 0;
    }
    m_midiOut.clear();
    m_out = outputs;
    m_outCapacity = capacity;
    m_outWritten = 0;
    FlushPending();
    while (m_outWritten < m_outCapacity && !m_renderDone)
    {
        // m_frame - m_latency is the output position reached: with a latency of 100 and an output
        // end of 1000, rendering stops at frame 1100. An output end of 0 stops at once, even
        // before a latency has been read.
        if (m_outputEnd <= 0 || (m_latencyKnown && m_frame - m_latency >= m_outputEnd))
        {
            m_renderDone = true;
            break;
        }
        // Once the staged input is rendered, the rest of the block is silence.
        if (m_frame - m_blockStart >= m_staged)
        {
            ClearChannels(m_stage.data(), static_cast<long>(m_stage.size()), m_staged,
                          m_blockSize - m_staged);
            m_staged = m_blockSize;
        }
        int64_t limit = m_blockStart + m_staged;
        // Frames past the output's end are not rendered. The test at the top of the loop leaves
        // this limit beyond m_frame, so the sub-block is not empty.
        if (m_latencyKnown) limit = std::min(limit, m_outputEnd + m_latency);
        RenderSubBlock(limit);
    }
    // Rendering can end with frames still waiting for room, so the render counts as finished only
    // after a call has drained them.
    if (m_renderDone && m_pendingFrames == 0)
    {
        m_finished = true;
        m_figures.tailFrames = std::max<int64_t>(m_figures.framesOut - m_contentEnd, 0);
    }
    m_figures.cpuSeconds += ThreadCpuSeconds() - start;
    UpdateNodeTimes();
    return m_outWritten;
}

// Relies on m_changes being in frame order, as it stops at the first later one. Taking everything
// up to and including m_frame leaves the next change beyond it, which RenderSubBlock needs to get
// a sub-block of at least one frame. Changes for a silenced node are consumed without effect.
void CRenderEngine::CState::ApplyParameterChanges()
{
    while (m_changeHead < m_changes.size() && m_changes[m_changeHead].frame <= m_frame)
    {
        const SRenderParameterChange& change = m_changes[m_changeHead++];
        SRenderNode& node = m_nodes[static_cast<size_t>(change.node)];
        if (!node.silenced) node.plugin->SetParameter(change.index, change.value);
    }
}

void CRenderEngine::CState::AddToBlock(SRenderNode& node, int64_t offset, const unsigned char* data)
{
    // A full block is handed over early and filling starts again, so a plug-in can get several
    // ProcessEvents calls before one Process call. CollectEvents lets this happen only for events
    // at the sub-block's first frame. MIDI from other nodes can cause it at any offset.
    if (node.pending == VstEventsTR::kCapacity) Deliver(node);
    VstMidiEvent& record = node.records[static_cast<size_t>(node.pending++)];
    record = VstMidiEvent{};
    record.type = kVstMidiType;
    record.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
    record.deltaFrames = static_cast<VstInt32>(offset);
    std::memcpy(record.midiData, data, 4);
}

void CRenderEngine::CState::Deliver(SRenderNode& node)
{
    if (node.pending == 0) return;
    // In frame order: a node's MIDI output merged into a block may come between its events.
    VstMidiEvent* const records = node.records.data();
    // An insertion sort works in place without allocating and is quick on records that are nearly
    // in order. The strict comparison keeps events of the same frame in order of arrival: offsets
    // 0, 64, 32 become 0, 32, 64, while two events at 64 stay as they came.
    for (int i = 1; i < node.pending; ++i)
    {
        const VstMidiEvent moving = records[i];
        int j = i;
        for (; j > 0 && records[j - 1].deltaFrames > moving.deltaFrames; --j)
            records[j] = records[j - 1];
        records[j] = moving;
    }
    node.block.numEvents = node.pending;
    node.block.reserved = 0;
    for (int i = 0; i < node.pending; ++i)
        node.block.events[i] = reinterpret_cast<VstEvent*>(&records[i]);
    node.plugin->ProcessEvents(reinterpret_cast<VstEvents*>(&node.block));
    node.figures.eventsDelivered += node.pending;
    node.pending = 0;
}

// Puts the events from m_frame up to `end` into the nodes' blocks and returns the sub-block's end,
// which may be earlier than asked for. It relies on m_events being in frame order. m_eventHead is
// left at the first event not taken, where the next sub-block resumes.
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
        // In this mode events arrive only at offset 0. From position 100, with events at 100 and
        // 130, the sub-block ends at 130 and the second event opens the next one.
        if (m_splitAtEvents && frame > pos)
        {
            end = frame;
            break;
        }
        // Remembers the first event of the current frame, so that a split can go back to it.
        if (frame != current)
        {
            current = frame;
            frameStart = i;
        }
        bool split = false;
        const auto add = [&](SRenderNode& node)
        {
            if (split) return;
            // Splitting at m_frame itself would give an empty sub-block and no progress, so there
            // AddToBlock delivers the full block early instead.
            if (node.pending == VstEventsTR::kCapacity && frame > pos)
            {
                // A full block: this frame starts the next sub-block, with every event of it.
                split = true;
                return;
            }
            AddToBlock(node, frame - pos, event.data);
        };
        // A negative node index addresses the nodes that have no sources.
        if (event.node >= 0)
            add(m_nodes[static_cast<size_t>(event.node)]);
        else
            for (SRenderNode& node : m_nodes)
                if (node.sources.empty()) add(node);
        if (split)
        {
            // Other nodes may already hold events of this frame, and these would be delivered
            // twice when the frame is collected again. They sit at the end of each block because
            // events are added in frame order. If a block is full at frame 200 with m_frame at
            // 100, records at offset 100 or more are taken off.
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

void CRenderEngine::CState::WriteTransport(bool first)
{
    VstTimeInfo& time = *m_timeInfos[0];
    const CTempoMap::SPosition position = m_tempo.At(m_frame);
    time.samplePos = static_cast<double>(m_frame);
    time.sampleRate = m_sampleRate;
    // Derived from the frame count, not from a real clock: at 44100 Hz, frame 44100 gives 1.0e9.
    time.nanoSeconds = static_cast<double>(m_frame) * 1.0e9 / m_sampleRate;
    time.ppqPos = position.ppq;
    time.tempo = position.tempo;
    time.barStartPos = position.barStartPpq;
    time.cycleStartPos = 0.0;
    time.cycleEndPos = 0.0;
    time.timeSigNumerator = position.numerator;
    time.timeSigDenominator = position.denominator;
    time.samplesToNextClock = 0;
    // The cycle positions and samplesToNextClock are plain zeros, and no flag here marks them as
    // valid. The changed flag is set only for the sub-block at frame 0.
    time.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
                 kVstBarsValid | kVstTimeSigValid | (first ? kVstTransportChanged : 0);
    // The nodes of other hosts read their own host's record.
    for (size_t i = 1; i < m_timeInfos.size(); ++i)
        *m_timeInfos[i] = time;
}

// Nodes without sources read the stage in place, which needs at least as many stage channels as
// the node has inputs. The others read what their sources produced in this same sub-block, so
// m_order has to place sources before their targets.
void CRenderEngine::CState::BuildInput(SRenderNode& node, long offset, long frames)
{
    if (node.sources.empty())
    {
        for (long c = 0; c < node.inputs; ++c)
            node.inputPointers[static_cast<size_t>(c)] = m_stage[static_cast<size_t>(c)] + offset;
        return;
    }
    if (node.readsSourceDirectly) return;
    float* const* in = node.inputPointers.data();
    ClearChannels(in, node.inputs, 0, frames);
    for (int sourceIndex : node.sources)
    {
        const SRenderNode& source = m_nodes[static_cast<size_t>(sourceIndex)];
        for (long c = 0; c < node.inputs; ++c)
        {
            // A mono output feeds every input; inputs beyond the source's outputs get nothing.
            const long from = source.outputs == 1 ? 0 : c;
            if (from >= source.outputs) continue;
            const float* src = source.outputPointers[static_cast<size_t>(from)];
            float* to = in[c];
            for (long i = 0; i < frames; ++i)
                to[i] += src[i];
        }
    }
}

void CRenderEngine::CState::TakeMidiOut(SRenderNode& node, int index, long frames)
{
    const SMidiOutEvent* events = nullptr;
    const long count = node.plugin->GetMidiOutput(events);
    node.figures.midiOutDropped += node.plugin->GetMidiOutputDropped();
    for (long i = 0; i < count; ++i)
    {
        // An offset outside the sub-block is moved to its nearest frame: in 64 frames, 80 becomes
        // 63 and -5 becomes 0.
        const SMidiOutEvent& event = events[i];
        const int64_t offset =
            std::min<int64_t>(std::max<VstInt32>(event.deltaFrames, 0), std::max(frames - 1, 0L));
        ++node.figures.midiOutEvents;
        // The list is kept within its capacity, so a surplus event is counted as dropped. It still
        // reaches the node's targets below.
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
        // The targets run later in m_order, so they get the event in this sub-block at the same
        // offset.
        for (int target : node.targets)
            AddToBlock(m_nodes[static_cast<size_t>(target)], offset, event.data);
    }
}

// The first reading fixes m_latency for the whole render, because the output's alignment rests on
// it. Later changes are only recorded in the figures, where LatencyGrowth picks up the maximum.
void CRenderEngine::CState::ReadLatencies()
{
    for (SRenderNode& node : m_nodes)
    {
        node.latency = std::max(node.plugin->GetLatency(), 0L);
        SNodeFigures& figures = node.figures;
        figures.latencyLast = node.latency;
        figures.latencyMax = std::max(figures.latencyMax, node.latency);
        if (!m_latencyKnown)
            figures.latencyFirst = node.latency;
        else if (node.latency != figures.latencyFirst)
            figures.latencyChanged = true;
    }
    if (m_latencyKnown) return;
    // The render's latency: the longest path from a source to an output node.
    m_latency = LongestPath(&SRenderNode::pathLatency, &SNodeFigures::latencyFirst);
    m_latencyKnown = true;
    m_figures.latency = m_latency;
}

void CRenderEngine::CState::UpdateNodeTimes()
{
    if (m_timedFrames == 0) return;
    // Scales the measured part up to the whole render: with 6400 of 51200 frames timed, a node's
    // seconds are multiplied by 8.
    const double scale = static_cast<double>(m_frame) / static_cast<double>(m_timedFrames);
    for (SRenderNode& node : m_nodes)
        node.figures.cpuSeconds = node.timedSeconds * scale;
}

long CRenderEngine::CState::LatencyGrowth()
{
    if (!m_latencyKnown) return 0;
    // The longest path again, with the largest latency each node has reported.
    const long longest = LongestPath(&SRenderNode::pathLatencyMax, &SNodeFigures::latencyMax);
    return std::max(longest - m_latency, 0L);
}

// One pass is enough when m_order places sources before their targets. Latencies add up along a
// chain, and where branches meet the slowest counts: branches of 64 and 10 into a node of 32 give
// 96. The member pointers let the same walk serve the first and the largest latencies without
// overwriting each other's paths.
long CRenderEngine::CState::LongestPath(long SRenderNode::*path, long SNodeFigures::*latency)
{
    long longest = 0;
    for (int index : m_order)
    {
        SRenderNode& node = m_nodes[static_cast<size_t>(index)];
        long upstream = 0;
        for (int source : node.sources)
            upstream = std::max(upstream, m_nodes[static_cast<size_t>(source)].*path);
        node.*path = upstream + node.figures.*latency;
        if (node.targets.empty()) longest = std::max(longest, node.*path);
    }
    return longest;
}

// Renders from m_frame to the nearest of the limit, the grid end, the next parameter change and
// the next tempo or signature change. CollectEvents comes last because it needs that end and may
// shorten it: with a limit of 512, a change at 300 and a tempo change at 200, it is given 200.
void CRenderEngine::CState::RenderSubBlock(int64_t limit)
{
    const int64_t pos = m_frame;
    const int64_t gridEnd = m_blockStart + m_blockSize;
    ApplyParameterChanges();
    int64_t end = std::min(limit, gridEnd);
    if (m_changeHead < m_changes.size()) end = std::min(end, m_changes[m_changeHead].frame);
    end = std::min(end, m_tempo.NextChangeAfter(pos));
    end = CollectEvents(end);
    const long frames = static_cast<long>(end - pos);
    const long offset = static_cast<long>(pos - m_blockStart);
    WriteTransport(pos == 0);

    // The one output node writes straight into the caller's arrays when all of this sub-block's
    // output goes there unchanged: nothing to drop, nothing waiting, room for it all.
    SRenderNode* direct = nullptr;
    // Finishing is excluded because Emit may have to cut the output short. A silenced node is
    // excluded below because it is not called and would leave the caller's arrays unwritten.
    if (m_sinks.size() == 1 && !m_finishing && m_latencyKnown && m_dropped >= m_latency &&
        m_pendingFrames == 0 && m_outWritten + frames <= m_outCapacity)
    {
        SRenderNode& sink = m_nodes[static_cast<size_t>(m_sinks[0])];
        if (!sink.silenced && sink.outputs == m_outputChannels)
        {
            direct = &sink;
            for (long c = 0; c < sink.outputs; ++c)
                sink.outputPointers[static_cast<size_t>(c)] = m_out[c] + m_outWritten;
        }
    }

    // Each node's time is measured on one sub-block per 512 frames of blocks, so that reading
    // the clock costs as little at 64 frames as at 512, and counted for all of them.
    const bool timed = m_figures.subBlocks % m_timingStride == 0;
    if (timed) m_timedFrames += frames;
    Clock::time_point before = timed ? Clock::now() : Clock::time_point{};
    for (int index : m_order)
    {
        SRenderNode& node = m_nodes[static_cast<size_t>(index)];
        if (node.silenced)
        {
            // Events collected for a silenced node would otherwise pile up until its full block
            // split sub-blocks for nothing.
            node.pending = 0;
            continue;
        }
        // The order matters: by now the sources have left both their audio and their MIDI for this
        // node, and the events have to reach the plug-in before the Process call they belong to.
        BuildInput(node, offset, frames);
        Deliver(node);
        node.plugin->Process(node.inputPointers.data(), node.outputPointers.data(), frames);
        if (FlagIsSet(node.plugin->m_bCrashed))
        {
            // From the sub-block where it threw on, the node is silent and not called again.
            node.silenced = true;
            node.figures.crashed = true;
            node.figures.crashFrame = pos;
            // Both are needed. The pointers may lead to the caller's arrays, which must be silent
            // for this sub-block, while the node's own store is what later sub-blocks read without
            // the node running again.
            ClearChannels(node.outputPointers.data(), node.outputs, 0, frames);
            std::fill(node.outputStore.begin(), node.outputStore.end(), 0.0f);
        }
        else
        {
            TakeMidiOut(node, index, frames);
        }
        if (timed)
        {
            const Clock::time_point after = Clock::now();
            node.timedSeconds += Seconds(before, after);
            // One clock reading ends this node's time and starts the next one's.
            before = after;
        }
    }
    // Has to come before Emit, which drops frames by m_latency, and that is first known here.
    ReadLatencies();

    float* const* raw = nullptr;
    if (direct)
    {
        // Already in the caller's arrays: the latency was known before this sub-block, and
        // nothing of it is dropped.
        for (long c = 0; c < direct->outputs; ++c)
            direct->outputPointers[static_cast<size_t>(c)] =
                direct->outputStore.data() + c * m_blockSize;
        m_outWritten += frames;
        m_figures.framesOut += frames;
    }
    else if (m_sinks.size() == 1 &&
             m_nodes[static_cast<size_t>(m_sinks[0])].outputs == m_outputChannels)
    {
        // One node's own arrays.
        raw = m_nodes[static_cast<size_t>(m_sinks[0])].outputPointers.data();
    }
    else
    {
        // The sum of the output nodes.
        raw = m_mix.data();
        ClearChannels(raw, m_outputChannels, 0, frames);
        for (int sinkIndex : m_sinks)
        {
            const SRenderNode& sink = m_nodes[static_cast<size_t>(sinkIndex)];
            for (long c = 0; c < m_outputChannels; ++c)
            {
                const long from = sink.outputs == 1 ? 0 : c;
                if (from >= sink.outputs) continue;
                const float* src = sink.outputPointers[static_cast<size_t>(from)];
                for (long i = 0; i < frames; ++i)
                    raw[c][i] += src[i];
            }
        }
    }
    if (raw) Emit(raw, frames);
    // Moved only now, because Emit takes m_frame as the start of this sub-block.
    m_frame = end;
    ++m_figures.subBlocks;
    if (m_frame == gridEnd)
    {
        m_blockStart = gridEnd;
        m_staged = 0;
    }
}

void CRenderEngine::CState::Emit(float* const* raw, long frames)
{
    // The first m_latency rendered frames are dropped: output frame N is rendered frame N + L.
    long from = 0;
    // With a latency of 100 and sub-blocks of 64, the first is dropped whole. The second loses 36
    // frames and places 28, the first of them being output frame 64 + 36 - 100 = 0.
    if (m_dropped < m_latency)
    {
        from = static_cast<long>(std::min<int64_t>(m_latency - m_dropped, frames));
        m_dropped += from;
    }
    long count = frames - from;
    if (count <= 0) return;
    const int64_t first = m_frame + from - m_latency; // the output frame of raw[from]
    if (m_finishing)
    {
        count =
            static_cast<long>(std::max<int64_t>(std::min<int64_t>(count, m_outputEnd - first), 0));
        if (m_tail.mode == ETailMode::kAuto)
        {
            // The tail ends once every channel has stayed below the threshold long enough.
            for (long i = std::max<long>(0, static_cast<long>(m_contentEnd - first)); i < count;
                 ++i)
            {
                bool loud = false;
                for (long c = 0; c < m_outputChannels && !loud; ++c)
                    loud = std::fabs(raw[c][from + i]) > m_threshold;
                // The run carries over from one sub-block to the next. With 100 quiet frames
                // needed and the last loud one at 1499, the output ends at 1600, and the lowered
                // m_outputEnd also stops the loop in Finish.
                m_quietRun = loud ? 0 : m_quietRun + 1;
                if (m_quietRun >= m_quietNeeded)
                {
                    count = i + 1;
                    m_outputEnd = first + count;
                    break;
                }
            }
        }
    }
    Place(raw, from, count);
}

void CRenderEngine::CState::Place(float* const* raw, long from, long count)
{
    if (count <= 0) return;
    const long direct = std::min(count, m_outCapacity - m_outWritten);
    for (long c = 0; c < m_outputChannels; ++c)
        std::memcpy(m_out[c] + m_outWritten, raw[c] + from,
                    sizeof(float) * static_cast<size_t>(direct));
    m_outWritten += direct;
    // The rest waits for the next call; it is always less than a block (see Process).
    const long rest = std::min(count - direct, m_blockSize - m_pendingFrames);
    for (long c = 0; c < m_outputChannels; ++c)
        std::memcpy(m_pending[static_cast<size_t>(c)] + m_pendingFrames, raw[c] + from + direct,
                    sizeof(float) * static_cast<size_t>(std::max(rest, 0L)));
    m_pendingFrames += std::max(rest, 0L);
    // Waiting frames are counted here when they are set aside, so FlushPending does not count them
    // again.
    m_figures.framesOut += direct + std::max(rest, 0L);
}

void CRenderEngine::CState::FlushPending()
{
    if (m_pendingFrames == 0) return;
    // If the room is too small, the remainder moves to the front and the call's output is full.
    // Place then puts newer frames behind it, which keeps the order.
    const long moved = std::min(m_pendingFrames, m_outCapacity - m_outWritten);
    for (long c = 0; c < m_outputChannels; ++c)
    {
        float* pending = m_pending[static_cast<size_t>(c)];
        std::memcpy(m_out[c] + m_outWritten, pending, sizeof(float) * static_cast<size_t>(moved));
        std::memmove(pending, pending + moved,
                     sizeof(float) * static_cast<size_t>(m_pendingFrames - moved));
    }
    m_outWritten += moved;
    m_pendingFrames -= moved;
}
} // namespace nuv
