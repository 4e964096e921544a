// The audio of one render streamed in chunks: the input read and folded onto the engine's
// inputs, the rest of the render after it, each chunk metered and written into the output.
#include "AudioFiles.h"
#include "MidiFile.h"
#include "RenderEngine.h"
#include "RenderFeed.h"
#include "RenderProgress.h"
#include "RenderReport.h"
#include "RenderState.h"
#include "Sidechain.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Peak and RMS per channel of the written output, over its finite samples; the others counted.
struct SMeter
{
    std::vector<double> peak, squares;
    std::vector<int64_t> nonFinite;
    int64_t frames = 0;
    explicit SMeter(long channels)
        : peak(size_t(channels)), squares(size_t(channels)), nonFinite(size_t(channels))
    {
    }
    void Add(const float* interleaved, long count, long channels)
    {
        for (long f = 0; f < count; ++f)
            for (long c = 0; c < channels; ++c)
            {
                const double s = interleaved[f * channels + c];
                if (!std::isfinite(s))
                {
                    ++nonFinite[size_t(c)];
                    continue;
                }
                peak[size_t(c)] = std::max(peak[size_t(c)], std::fabs(s));
                squares[size_t(c)] += s * s;
            }
        frames += count;
    }
};

// The nodes' figures as the engine has them now.
std::vector<nuv::SNodeFigures> NodeFigures(const nuv::CRenderEngine& engine)
{
    std::vector<nuv::SNodeFigures> nodes;
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        nodes.push_back(engine.GetNodeFigures(node));
    return nodes;
}

// False, with the error set, once a plug-in has thrown, or has written a sample that is not
// finite while the render may not keep one.
bool StillSound(SRender& r)
{
    const nuv::CRenderEngine& engine = *r.engine;
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        if (!engine.GetNodeFigures(node).failure.empty())
            return r.Fail(r.Shown(), r.options.vctPlugins[r.PluginOf(node)].strPath + ": " +
                                         engine.GetNodeFigures(node).failure);
        else if (engine.GetNodeFigures(node).crashed)
            return r.Fail(r.options.vctPlugins[r.PluginOf(node)].strPath,
                          "the plug-in threw during processing at frame " +
                              std::to_string(engine.GetNodeFigures(node).crashFrame));
    if (r.options.bAllowNonFinite) return true;
    const int first = nuv::FirstNonFiniteNode(NodeFigures(engine));
    if (first < 0) return true;
    const nuv::SNodeFigures& seen = engine.GetNodeFigures(first);
    return r.Fail(r.Shown(), "the plug-in " + r.options.vctPlugins[r.PluginOf(first)].strPath +
                                 " wrote samples that are not finite (NaN or infinity), from "
                                 "frame " +
                                 std::to_string(seen.nonFiniteFrame) +
                                 "; no output is written (--allow-non-finite keeps it)");
}

// The arrays of a render in chunks: the file's interleaved frames, the engine's input and
// output channels, and the output interleaved for the file.
struct SChunks
{
    // The engine renders `engineOutputs` channels; the file gets the first `outputs`.
    SChunks(long fileChannels, long feed, long engineOutputs, long outputs)
        : fileFrames(size_t(kChunkFrames * std::max(fileChannels, 1L))),
          in(size_t(feed), std::vector<float>(kChunkFrames)),
          out(size_t(engineOutputs), std::vector<float>(kChunkFrames)),
          interleaved(size_t(kChunkFrames * outputs))
    {
        for (auto& channel : in)
        {
            inRows.push_back(channel.data());
            inPointers.push_back(channel.data());
        }
        for (auto& channel : out)
            outPointers.push_back(channel.data());
    }
    std::vector<float> fileFrames;
    std::vector<std::vector<float>> in, out;
    std::vector<float> interleaved;
    std::vector<float*> inRows;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

// Writes what a chunk rendered: interleaved, metered, into the file, and the bar drawn.
class CChunkWriter
{
public:
    CChunkWriter(SRender& r, SChunks& chunks)
        : m_r(r), m_chunks(chunks), m_meter(r.outputs),
          m_bar(r.progress, r.Shown(), ContentFrames(r), r.rate)
    {
    }
    bool Write(long frames)
    {
        const long outputs = m_r.outputs;
        float* interleaved = m_chunks.interleaved.data();
        for (long f = 0; f < frames; ++f)
            for (long c = 0; c < outputs; ++c)
                interleaved[f * outputs + c] = m_chunks.out[size_t(c)][size_t(f)];
        m_meter.Add(interleaved, frames, outputs);
        if (!m_r.output.Write(interleaved, frames, m_r.error))
            return m_r.Fail(m_r.job.strOutput, m_r.error);
        m_bar.Update(m_meter.frames, m_r.engine->GetFigures().cpuSeconds);
        return true;
    }
    // Peak, RMS and non-finite count per channel of all that was written.
    std::vector<SChannelFigures> Channels() const
    {
        std::vector<SChannelFigures> channels;
        const double frames = double(m_meter.frames);
        for (size_t c = 0; c < m_meter.peak.size(); ++c)
            channels.push_back({m_meter.peak[c],
                                frames > 0 ? std::sqrt(m_meter.squares[c] / frames) : 0.0,
                                m_meter.nonFinite[c]});
        return channels;
    }

private:
    static int64_t ContentFrames(const SRender& r)
    {
        return std::max<int64_t>(r.job.strInput.empty() ? 0 : r.audio.Frames(),
                                 nuv::MidiFileFrames(r.midi, r.rate));
    }
    SRender& m_r;
    SChunks& m_chunks;
    SMeter m_meter;
    CProgress m_bar;
};

// With --sidechain, a chunk of the main input onto the main rows and as many frames of the
// key onto the key rows (silence after the key's end).
bool ReadKey(SRender& r, SChunks& chunks, long frames)
{
    const long keyChannels = r.key.Channels();
    float* keyFrames = r.keyFrames.data();
    long got = 0;
    while (got < frames)
    {
        const long read = r.key.Read(keyFrames + got * keyChannels, frames - got, r.error);
        if (read < 0) return r.Fail(r.options.strSidechain, r.error);
        if (read == 0) break;
        got += read;
    }
    std::fill(keyFrames + got * keyChannels, keyFrames + frames * keyChannels, 0.0f);
    const long main = r.layout.lMainInputs;
    FillRows(chunks.fileFrames.data(), r.figures.lInputChannels, frames, chunks.inRows.data(),
             main);
    FillRows(keyFrames, keyChannels, frames, chunks.inRows.data() + main, r.layout.lKeyInputs);
    return true;
}

// The audio input read, folded onto the engine's inputs and rendered, a chunk at a time.
bool RenderInputFile(SRender& r, SChunks& chunks, CChunkWriter& writer)
{
    const long fileChannels = r.figures.lInputChannels;
    for (;;)
    {
        const long got = r.audio.Read(chunks.fileFrames.data(), kChunkFrames, r.error);
        if (got < 0) return r.Fail(r.job.strInput, r.error);
        if (got == 0) return true;
        // Channel c of the file into input c mod N, averaged (only with --mix-down does a file
        // have more channels than the inputs).
        if (r.keyed)
        {
            if (!ReadKey(r, chunks, got)) return false;
        }
        else
            nuv::MixDown(chunks.fileFrames.data(), fileChannels, got, 1, fileChannels,
                         chunks.inRows.data(), r.feed);
        const long rendered =
            r.engine->Process(chunks.inPointers.data(), r.feed, chunks.outPointers.data(), got);
        KeepMidiOut(r);
        if (!StillSound(r) || !writer.Write(rendered)) return false;
    }
}

// The rest: the input waiting in the engine, the latency and the tail.
bool RenderRest(SRender& r, SChunks& chunks, CChunkWriter& writer)
{
    for (;;)
    {
        const long rendered = r.engine->Finish(chunks.outPointers.data(), kChunkFrames);
        KeepMidiOut(r);
        if (!StillSound(r)) return false;
        if (rendered <= 0) return true;
        if (!writer.Write(rendered)) return false;
    }
}

} // namespace

// Renders into the output, opened first and committed only when every sample rendered is
// sound (or may be kept).
bool Stream(SRender& r)
{
    SetEndingLine("vst2-render: " + r.Shown() + ": the render was ended by signal ");
    if (!r.output.Open(r.job.strOutput, r.format, r.options.iPcm, static_cast<int>(r.outputs),
                       r.rate, r.error))
        return r.Fail(r.job.strOutput, r.error);
    SChunks chunks(r.figures.lInputChannels, r.feed, r.engineOutputs, r.outputs);
    CChunkWriter writer(r, chunks);
    if (!r.job.strInput.empty() && !RenderInputFile(r, chunks, writer)) return false;
    if (!RenderRest(r, chunks, writer)) return false;
    r.figures.vctChannels = writer.Channels();
    // The MIDI file first: when it cannot be written, the audio output is not committed either.
    if (!WriteMidiOut(r)) return false;
    if (!r.output.Commit(r.error)) return r.Fail(r.job.strOutput, r.error);
    return true;
}
