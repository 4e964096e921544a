// The render engine's output: the channel sums of sources and output nodes, the non-finite
// samples counted, the latency's frames dropped, the tail's end found, and the frames placed in
// the caller's arrays or kept for the next call.
#include "RenderEngineState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nuv
{
namespace
{
// Four samples' bits at once: a finite sample's magnitude bits lie below 0x7f800000, so adding
// 0x00800000 sets the top bit exactly for NaN and the infinities.
typedef uint32_t SampleBits __attribute__((vector_size(16)));

// False when no sample of `samples` can be NaN or infinite: the exponent bits of them all,
// ORed, are all ones for such a sample, and otherwise only when samples of 2 or more in
// magnitude mix with smaller ones (then HasNonFinite decides). One load and one or for four
// samples: audio below +6 dBFS is passed at half the cost of the exact test.
bool MayHaveNonFinite(const float* samples, long count)
{
    // Four lanes of four samples, so that the ors do not wait for each other.
    SampleBits lanes[4] = {};
    long i = 0;
    for (; i + 16 <= count; i += 16)
        for (int lane = 0; lane < 4; ++lane)
        {
            SampleBits bits;
            std::memcpy(&bits, samples + i + 4 * lane, sizeof bits);
            lanes[lane] |= bits;
        }
    for (; i + 4 <= count; i += 4)
    {
        SampleBits bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        lanes[0] |= bits;
    }
    const SampleBits seen = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    uint32_t any = seen[0] | seen[1] | seen[2] | seen[3];
    for (; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        any |= bits;
    }
    return (any & 0x7f800000u) == 0x7f800000u;
}

// True when a sample of `samples` is NaN or infinite: one pass of integer adds and ors.
bool HasNonFinite(const float* samples, long count)
{
    const SampleBits magnitude = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
    const SampleBits lift = {0x00800000u, 0x00800000u, 0x00800000u, 0x00800000u};
    SampleBits seen = {0, 0, 0, 0};
    long i = 0;
    for (; i + 4 <= count; i += 4)
    {
        SampleBits bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        seen |= (bits & magnitude) + lift;
    }
    uint32_t any = seen[0] | seen[1] | seen[2] | seen[3];
    for (; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        any |= (bits & 0x7fffffffu) + 0x00800000u;
    }
    return (any & 0x80000000u) != 0;
}
} // namespace

void AddChannels(float* const* to, long toCount, const float* const* from, long fromCount,
                 long frames)
{
    for (long c = 0; c < toCount; ++c)
    {
        // A mono source feeds every channel; channels beyond the source's get nothing.
        const long source = fromCount == 1 ? 0 : c;
        if (source >= fromCount) continue;
        const float* src = from[source];
        float* target = to[c];
        for (long i = 0; i < frames; ++i)
            target[i] += src[i];
    }
}

void CRenderEngine::CState::CountNonFinite(SRenderNode& node, long frames)
{
    for (long c = 0; c < node.outputs; ++c)
    {
        const float* samples = node.outputPointers[static_cast<size_t>(c)];
        if (!MayHaveNonFinite(samples, frames) || !HasNonFinite(samples, frames)) continue;
        int64_t count = 0;
        long first = frames;
        for (long i = 0; i < frames; ++i)
            if (!std::isfinite(samples[i]))
            {
                ++count;
                first = std::min(first, i);
            }
        SNodeFigures& figures = node.figures;
        figures.nonFinite[static_cast<size_t>(c)] += count;
        figures.nonFiniteSamples += count;
        if (figures.nonFiniteFrame < 0 || m_frame + first < figures.nonFiniteFrame)
            figures.nonFiniteFrame = m_frame + first;
    }
}

void CRenderEngine::CState::MixSinks(long frames)
{
    float* const* mix = m_mix.data();
    for (long c = 0; c < m_outputChannels; ++c)
        std::memset(mix[c], 0, sizeof(float) * static_cast<size_t>(frames));
    for (int sinkIndex : m_sinks)
    {
        const SRenderNode& sink = m_nodes[static_cast<size_t>(sinkIndex)];
        AddChannels(mix, m_outputChannels, sink.outputPointers.data(), sink.outputs, frames);
    }
}

void CRenderEngine::CState::Emit(float* const* raw, long frames)
{
    // The first m_latency rendered frames are dropped: output frame N is rendered frame N + L.
    long from = 0;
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
    m_figures.framesOut += direct + std::max(rest, 0L);
}

void CRenderEngine::CState::FlushPending()
{
    if (m_pendingFrames == 0) return;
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
