// The render engine's schedule: input staged on the block grid, sub-blocks split at parameter
// and tempo changes and at the event capacity, the transport of each sub-block, the nodes in
// order, the latencies read, and the end of a render. The events are gathered in
// RenderEvents.cpp, the output placed in RenderOutput.cpp. Nothing here allocates.
#include "RenderEngineState.h"

#include "PluginCallGuard.h"

#include <algorithm>
#include <cstdio>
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

long CRenderEngine::CState::Process(const float* const* inputs, long inputChannels,
                                    float* const* outputs, long frames)
{
    if (m_finishing || frames <= 0) return 0;
    const double start = ThreadCpuSeconds();
    m_midiOut.clear();
    m_midiOutSysEx.clear();
    m_out = outputs;
    m_outCapacity = frames;
    m_outWritten = 0;
    FlushPending();
    const long stageChannels = static_cast<long>(m_stage.size());
    // No input past the longest render is taken.
    if (m_figures.framesIn + frames > m_maxLength)
    {
        WithinLength(m_figures.framesIn + frames - 1, "the input");
        frames = static_cast<long>(std::max<int64_t>(m_maxLength - m_figures.framesIn, 0));
    }
    long consumed = 0;
    while (consumed < frames)
    {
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
            const int64_t blockEnd = m_blockStart + m_blockSize;
            while (m_frame < blockEnd)
                RenderSubBlock(blockEnd);
        }
    }
    // The input short of a whole block, rendered now where the caller streams.
    while (m_renderEachCall && m_frame < m_blockStart + m_staged)
        RenderSubBlock(m_blockStart + m_staged);
    m_figures.cpuSeconds += ThreadCpuSeconds() - start;
    UpdateNodeTimes();
    return m_outWritten;
}

long CRenderEngine::CState::Finish(float* const* outputs, long capacity)
{
    if (m_finished || capacity <= 0) return 0;
    const double start = ThreadCpuSeconds();
    if (!m_finishing)
    {
        m_finishing = true;
        const int64_t inputEnd = m_blockStart + m_staged;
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
            m_outputEnd = m_contentEnd + frames(m_tail.seconds) + LatencyGrowth();
            break;
        case ETailMode::kAuto:
            m_outputEnd = m_contentEnd + frames(m_tail.maxSeconds) + LatencyGrowth();
            break;
        }
        // Nothing is rendered past the longest render, the tail and the latency's growth
        // included.
        m_outputEnd = std::min(m_outputEnd, m_maxLength);
        m_quietNeeded = std::max<int64_t>(frames(m_tail.quietSeconds), 1);
        m_threshold = static_cast<float>(std::pow(10.0, m_tail.thresholdDb / 20.0));
        m_quietRun = 0;
    }
    m_midiOut.clear();
    m_midiOutSysEx.clear();
    m_out = outputs;
    m_outCapacity = capacity;
    m_outWritten = 0;
    FlushPending();
    while (m_outWritten < m_outCapacity && !m_renderDone)
    {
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
        if (m_latencyKnown) limit = std::min(limit, m_outputEnd + m_latency);
        RenderSubBlock(limit);
    }
    if (m_renderDone && m_pendingFrames == 0)
    {
        m_finished = true;
        StopProcessing();
        m_figures.tailFrames = std::max<int64_t>(m_figures.framesOut - m_contentEnd, 0);
    }
    m_figures.cpuSeconds += ThreadCpuSeconds() - start;
    UpdateNodeTimes();
    return m_outWritten;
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

void CRenderEngine::CState::BuildInput(SRenderNode& node, long offset, long frames)
{
    if (node.sources.empty() && node.feeds.empty())
    {
        for (long c = 0; c < node.inputs; ++c)
            node.inputPointers[static_cast<size_t>(c)] = m_stage[static_cast<size_t>(c)] + offset;
        return;
    }
    if (node.readsSourceDirectly) return;
    float* const* in = node.inputPointers.data();
    ClearChannels(in, node.inputs, 0, frames);
    for (size_t i = 0; i < node.sources.size(); ++i)
    {
        const SRenderNode& source = m_nodes[static_cast<size_t>(node.sources[i])];
        const long first = node.sourceInputs[i];
        if (first >= node.inputs) continue;
        AddChannels(in + first, node.inputs - first, source.outputPointers.data(), source.outputs,
                    frames);
    }
    // The render's input channels each feed names, within the node's inputs.
    for (const SInputFeed& feed : node.feeds)
        for (long k = 0; k < feed.count; ++k)
        {
            const float* from = m_stage[static_cast<size_t>(feed.firstChannel + k)] + offset;
            float* to = in[feed.firstInput + k];
            for (long i = 0; i < frames; ++i)
                to[i] += from[i];
        }
}

void CRenderEngine::CState::ReadLatencies()
{
    for (SRenderNode& node : m_nodes)
    {
        node.latency = std::max(
            node.external ? node.external->GetNodeLatency() : node.plugin->GetLatency(), 0L);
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

int64_t CRenderEngine::CState::SubBlockEnd(int64_t limit)
{
    // At most to the grid block's end and `limit`, and split where a parameter change, a tempo
    // or signature change, or the event capacity falls.
    int64_t end = std::min(limit, m_blockStart + m_blockSize);
    if (m_changeHead < m_changes.size()) end = std::min(end, m_changes[m_changeHead].frame);
    end = std::min(end, m_tempo.NextChangeAfter(m_frame));
    return m_eventHead < m_events.size() ? CollectEvents(end) : end;
}

SRenderNode* CRenderEngine::CState::DirectSink(long frames)
{
    // The one output node writes straight into the caller's arrays when all of this sub-block's
    // output goes there unchanged: nothing to drop, nothing waiting, room for it all.
    if (m_sinks.size() != 1 || m_finishing || !m_latencyKnown || m_dropped < m_latency ||
        m_pendingFrames != 0 || m_outWritten + frames > m_outCapacity)
        return nullptr;
    SRenderNode& sink = m_nodes[static_cast<size_t>(m_sinks[0])];
    if (sink.silenced || sink.outputs != m_outputChannels) return nullptr;
    for (long c = 0; c < sink.outputs; ++c)
        sink.outputPointers[static_cast<size_t>(c)] = m_out[c] + m_outWritten;
    return &sink;
}

void CRenderEngine::CState::RunNode(SRenderNode& node, int index, long offset, long frames)
{
    if (node.external)
    {
        RunExternal(node, index, offset, frames);
        return;
    }
    BuildInput(node, offset, frames);
    if (node.pending > 0) Deliver(node); // the test here: most sub-blocks carry no events
    const bool processed = node.plugin->Process(
        node.inputPointers.data(), static_cast<long>(node.inputPointers.size()),
        node.outputPointers.data(), static_cast<long>(node.outputPointers.size()), frames);
    if (FlagIsSet(node.plugin->m_bCrashed))
    {
        Silence(node, frames);
        return;
    }
    if (!processed)
    {
        // The plug-in now asks for more channels than the arrays made at Prepare: the block
        // was not processed, and its outputs are silent.
        NoteChannelRefusal(node);
        return;
    }
    CountNonFinite(node, frames);
    TakeMidiOut(node, index, frames);
}

void CRenderEngine::CState::NoteChannelRefusal(SRenderNode& node)
{
    // Counted by the plug-in itself (CVst2Plugin::GetChannelRefusals).
    if (!node.figures.failure.empty()) return;
    long inputs = 0, outputs = 0;
    node.plugin->GetChannelRefusals(inputs, outputs);
    char text[200];
    snprintf(text, sizeof(text),
             "the plug-in changed its channels to %ld in, %ld out while the render holds %zu "
             "and %zu: its blocks from then on are silent",
             inputs, outputs, node.inputPointers.size(), node.outputPointers.size());
    node.figures.failure = text;
}

void CRenderEngine::CState::Silence(SRenderNode& node, long frames)
{
    // From the sub-block where it threw or crashed on, the node is silent and not called again.
    node.silenced = true;
    node.figures.crashed = true;
    node.figures.crashFrame = m_frame;
    ClearChannels(node.outputPointers.data(), node.outputs, 0, frames);
    std::fill(node.outputStore.begin(), node.outputStore.end(), 0.0f);
}

void CRenderEngine::CState::RunNodes(long offset, long frames)
{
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
            node.pending = 0;
            continue;
        }
        RunNode(node, index, offset, frames);
        if (timed)
        {
            const Clock::time_point after = Clock::now();
            node.timedSeconds += Seconds(before, after);
            before = after;
        }
    }
}

void CRenderEngine::CState::OutputSubBlock(SRenderNode* direct, long frames)
{
    if (direct)
    {
        // Already in the caller's arrays: the latency was known before this sub-block, and
        // nothing of it is dropped. The node's arrays are its own again.
        for (long c = 0; c < direct->outputs; ++c)
            direct->outputPointers[static_cast<size_t>(c)] =
                direct->outputStore.data() + c * m_blockSize;
        m_outWritten += frames;
        m_figures.framesOut += frames;
        return;
    }
    const SRenderNode& first = m_nodes[static_cast<size_t>(m_sinks[0])];
    if (m_sinks.size() == 1 && first.outputs == m_outputChannels)
    {
        Emit(first.outputPointers.data(), frames); // one node's own arrays
        return;
    }
    MixSinks(frames);
    Emit(m_mix.data(), frames);
}

void CRenderEngine::CState::RenderSubBlock(int64_t limit)
{
    if (m_changeHead < m_changes.size()) ApplyParameterChanges();
    const int64_t end = SubBlockEnd(limit);
    const long frames = static_cast<long>(end - m_frame);
    const long offset = static_cast<long>(m_frame - m_blockStart);
    WriteTransport(m_frame == 0);
    SRenderNode* const direct = DirectSink(frames);
    RunNodes(offset, frames);
    ReadLatencies();
    OutputSubBlock(direct, frames);
    m_frame = end;
    ++m_figures.subBlocks;
    if (m_frame == m_blockStart + m_blockSize)
    {
        m_blockStart = m_frame;
        m_staged = 0;
    }
}
} // namespace nuv
