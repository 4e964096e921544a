// One render, from opening its input to renaming its output into place.
#include "RenderFile.h"

#include "AudioFiles.h"
#include "IsolatedChain.h"
#include "MidiFile.h"
#include "NumberText.h"
#include "PluginSetup.h"
#include "RenderAdjustments.h"
#include "RenderEngine.h"
#include "RenderFeed.h"
#include "RenderProgress.h"
#include "RenderReport.h"
#include "Sidechain.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr long kChunkFrames = 8192; // frames read, rendered and written at a time
constexpr double kMidiOnlyRate = 44100.0;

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

std::string PluginName(CVst2Plugin* plugin, const std::string& path)
{
    const std::string name = plugin->m_szEffectName;
    if (!name.empty()) return name;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A duration for a message: seconds, and hours when there are many.
std::string Duration(double seconds)
{
    std::string text = FormatNumber("%.0f s", seconds);
    constexpr double kYear = 365.25 * 86400;
    if (seconds >= kYear)
        text += " (" + FormatNumber("%.1f", seconds / kYear) + " years)";
    else if (seconds >= 3600)
        text += " (" + FormatNumber("%.1f", seconds / 3600) + " hours)";
    return text;
}

// Everything one render holds, from its files to its engine, in the order it is built: the
// host outlives the engine, which puts the host's listener back.
struct SRender
{
    SRender(const SRenderOptions& o, const SRenderJob& j, SFileFigures& f)
        : options(o), job(j), figures(f)
    {
    }
    bool Fail(const std::string& file, const std::string& cause)
    {
        figures.strError = file + ": " + cause;
        return false;
    }
    // The file the render is for: its audio input, else its MIDI file.
    const std::string& Shown() const { return job.strInput.empty() ? job.strMidi : job.strInput; }

    const SRenderOptions& options;
    const SRenderJob& job;
    SFileFigures& figures;
    bool progress = false; // a bar on stderr
    std::string error;
    std::string format;
    CAudioInput audio;
    nuv::SMidiFile midi;
    double rate = kMidiOnlyRate;
    CVst2Host host;
    std::vector<CVst2Plugin*> chain;
    std::vector<std::unique_ptr<nuv::CIsolatedPlugin>> isolated; // --isolate: the chain instead
    std::vector<std::vector<SParameterChange>> automations;
    std::unique_ptr<nuv::CRenderEngine> engine;
    long feed = 0; // channels handed to the engine
    // --sidechain: the key file, how the first plug-in's inputs divide, and a chunk of it.
    CAudioInput key;
    bool keyed = false;
    SSidechainLayout layout;
    std::vector<float> keyFrames;
    long engineOutputs = 0; // the engine's output channels
    long outputs = 0;       // the file's: --channels keeps the first N
    CAudioOutput output;
};

// The key of --sidechain, beside an audio input at its rate.
bool OpenKey(SRender& r)
{
    const std::string& path = r.options.strSidechain;
    if (path.empty()) return true;
    if (r.job.strInput.empty()) return r.Fail(path, "--sidechain needs an audio input beside it");
    if (!r.key.Open(path, r.error)) return r.Fail(path, r.error);
    if (r.key.Rate() != r.rate)
        return r.Fail(path, "at " + std::to_string(long(r.key.Rate())) + " Hz, not the " +
                                std::to_string(long(r.rate)) +
                                " Hz of the input (vst2-render does not resample)");
    r.keyed = true;
    r.keyFrames.assign(size_t(kChunkFrames) * size_t(std::max(r.key.Channels(), 1)), 0.0f);
    return true;
}

// Everything about the files first, before any plug-in is loaded: the output's format, no
// output over an input, the audio input and the MIDI file, and the rate.
bool OpenFiles(SRender& r)
{
    const SRenderJob& job = r.job;
    r.format = OutputFormat(job.strOutput);
    if (r.format.empty())
        return r.Fail(job.strOutput, "the output's name must end in .wav, .w64 or .flac");
    std::vector<std::string> read{job.strInput, job.strMidi, r.options.strSidechain};
    for (const SPluginOptions& plugin : r.options.vctPlugins)
        read.insert(read.end(), {plugin.strPath, plugin.strFxp, plugin.strFxb, plugin.strState});
    for (const std::string& input : read)
        if (!input.empty() && SameFile(input, job.strOutput))
            return r.Fail(job.strOutput, "the output is the input " + input);
    if (!job.strInput.empty() && !r.audio.Open(job.strInput, r.error))
        return r.Fail(job.strInput, r.error);
    NoteTruncatedInput(job, r.audio, r.figures);
    if (!job.strMidi.empty() && !nuv::ReadMidiFile(job.strMidi, r.midi, r.error))
        return r.Fail(job.strMidi, "not a MIDI file that can be played: " + r.error);
    const double asked = r.options.dRate;
    if (asked > 0) r.rate = asked;
    if (!job.strInput.empty())
    {
        if (asked > 0 && r.audio.Rate() != asked)
            return r.Fail(job.strInput,
                          "at " + std::to_string(long(r.audio.Rate())) + " Hz, not the --rate of " +
                              std::to_string(long(asked)) + " (vst2-render does not resample)");
        r.rate = r.audio.Rate();
    }
    r.figures.dRate = r.rate;
    r.figures.lInputChannels = job.strInput.empty() ? 0 : r.audio.Channels();
    return OpenKey(r);
}

// The chain: each plug-in loaded, initialised and set as its options say.
bool LoadChain(SRender& r)
{
    // The settings go to the host before the plug-ins load: DPF-built plug-ins learn them once,
    // as they are opened at load, and the load then also initialises them.
    const long block = r.options.lBlock;
    r.host.SetSampleRate(static_cast<float>(r.rate));
    r.host.SetBufferSize(block);
    for (const SPluginOptions& plugin : r.options.vctPlugins)
    {
        if (r.options.bIsolate)
        {
            r.automations.emplace_back();
            r.isolated.emplace_back();
            if (!LoadIsolatedPlugin(plugin, r.rate, block, r.isolated.back(), r.automations.back(),
                                    r.error))
                return r.Fail(plugin.strPath, r.error);
            r.figures.vctPlugins.push_back({r.isolated.back()->GetName(), plugin.strPath, {}});
            continue;
        }
        CVst2Plugin* loaded = r.host.LoadPlugin(plugin.strPath.c_str());
        if (!loaded)
            return r.Fail(plugin.strPath, std::string("does not load: ") + r.host.GetLoadError());
        if (loaded->GetState() != 2 && !loaded->Initialize(block, static_cast<float>(r.rate)))
            return r.Fail(plugin.strPath,
                          std::string("does not initialise: ") + loaded->GetInitializeError());
        r.automations.emplace_back();
        if (!ApplyPluginOptions(loaded, plugin, r.automations.back(), r.error))
            return r.Fail(plugin.strPath, r.error);
        r.chain.push_back(loaded);
        r.figures.vctPlugins.push_back({PluginName(loaded, plugin.strPath), plugin.strPath, {}});
    }
    return true;
}

// The engine over the chain, held to the longest render, and the channel rule.
bool PrepareEngine(SRender& r)
{
    const std::vector<SPluginOptions>& plugins = r.options.vctPlugins;
    r.engine = std::make_unique<nuv::CRenderEngine>(r.host);
    nuv::CRenderEngine& engine = *r.engine;
    if (!engine.AddChain(r.chain)) return r.Fail(plugins[0].strPath, "cannot be chained");
    for (size_t i = 0; i < r.isolated.size(); ++i)
        if (engine.AddPluginNode(r.isolated[i].get()) != int(i) ||
            (i > 0 && !engine.Connect(int(i) - 1, int(i))))
            return r.Fail(plugins[i].strPath, "cannot be chained");
    for (size_t node = 0; node < plugins.size(); ++node)
        if (plugins[node].lInputs >= 0 &&
            !engine.SetNodeChannels(static_cast<int>(node), plugins[node].lInputs,
                                    plugins[node].lOutputs))
            return r.Fail(plugins[node].strPath, "cannot run with the channels of --io");
    if (r.keyed && r.chain.empty())
        return r.Fail(plugins[0].strPath, "takes no --sidechain under --isolate");
    if (r.keyed &&
        !(PlanSidechain(r.chain[0]->m_lNumInputs, r.chain[0]->m_lNumOutputs, r.layout, r.error) &&
          FeedSidechain(engine, r.layout)))
        return r.Fail(plugins[0].strPath, r.error.empty() ? "cannot take the key" : r.error);
    const int64_t longest = nuv::FrameAt(r.options.dMaxLength, r.rate);
    engine.SetMaxLength(std::min(std::max<int64_t>(longest, 1), nuv::kMaxRenderFrames));
    const size_t events = r.midi.vctEvents.size() + 64;
    if (!engine.Prepare(r.rate, r.options.lBlock, std::min<size_t>(events, 1u << 20)))
        return r.Fail(plugins[0].strPath, engine.GetError());

    const long fileChannels = r.figures.lInputChannels;
    // With a key, the main signal has the main inputs only.
    const long inputs = r.keyed ? r.layout.lMainInputs : engine.GetInputChannels();
    r.engineOutputs = engine.GetOutputChannels();
    if (!KeepOutputChannels(r.options, r.engineOutputs, r.outputs, r.error))
        return r.Fail(plugins.back().strPath, r.error);
    r.figures.lOutputChannels = r.outputs;
    if (fileChannels > 0 && inputs == 0)
        return r.Fail(r.job.strInput, plugins[0].strPath + " takes no audio input");
    if (fileChannels > inputs && !r.options.bMixDown)
        return r.Fail(r.job.strInput, "has " + std::to_string(fileChannels) + " channels, " +
                                          plugins[0].strPath + " takes " + std::to_string(inputs) +
                                          " (give --mix-down to mix them)");
    if (r.outputs < 1) return r.Fail(plugins.back().strPath, "has no audio output");
    NoteEffectWithoutAudio(r.job, r.chain.empty() ? nullptr : r.chain[0], plugins[0].strPath,
                           inputs, r.figures);
    r.feed = r.keyed ? engine.GetInputChannels() : std::min(fileChannels, inputs);
    return true;
}

// Under --tail 0, automation points past the content are dropped with a warning, so that the
// output keeps the content's length.
bool KeepAutomation(SRender& r)
{
    const int64_t content = std::max<int64_t>(r.job.strInput.empty() ? 0 : r.audio.Frames(),
                                              nuv::MidiFileFrames(r.midi, r.rate));
    KeepAutomationWithinTheContent(r.options, content, r.rate, r.automations, r.figures);
    return true;
}

// A render longer than --max-length is refused before it starts, naming what makes it long:
// the audio input, the MIDI file, an automation point, or those with the fixed tail.
bool CheckLength(SRender& r)
{
    const double longest = r.options.dMaxLength;
    const double rate = r.rate;
    struct SPart
    {
        std::string file, what;
        double seconds;
    };
    std::vector<SPart> parts;
    if (!r.job.strInput.empty())
        parts.push_back({r.job.strInput, "lasts", static_cast<double>(r.audio.Frames()) / rate});
    if (!r.job.strMidi.empty()) parts.push_back({r.job.strMidi, "lasts", r.midi.dLengthSeconds});
    for (size_t node = 0; node < r.automations.size(); ++node)
        for (const SParameterChange& change : r.automations[node])
            parts.push_back(
                {r.options.vctPlugins[node].strPath, "has --automate at", change.dSeconds});
    const double tail = r.options.eTail == ETail::kFixed ? r.options.dTailSeconds : 0.0;
    for (const SPart& part : parts)
    {
        const double seconds = part.seconds + tail;
        if (seconds <= longest) continue;
        const std::string with = tail > 0 ? " with its --tail" : "";
        return r.Fail(part.file, part.what + " " + Duration(part.seconds) + with +
                                     ", longer than the --max-length of " + Duration(longest));
    }
    return true;
}

// Timed input: the MIDI file and its tempo map, the automation, and the tail.
bool QueueTimedInput(SRender& r)
{
    nuv::CRenderEngine& engine = *r.engine;
    if (!r.job.strMidi.empty())
    {
        if (!nuv::QueueMidiFile(engine, r.midi, 0, r.rate, r.error) ||
            !engine.SetContentLength(nuv::MidiFileFrames(r.midi, r.rate)))
            return r.Fail(r.job.strMidi, r.error.empty() ? engine.GetError() : r.error);
    }
    else
        ApplyTransport(r.options, engine);
    for (size_t node = 0; node < r.automations.size(); ++node)
        for (const SParameterChange& change : r.automations[node])
            if (!engine.AddParameterChange({nuv::FrameAt(change.dSeconds, r.rate),
                                            static_cast<int>(node), change.lIndex, change.fValue}))
                return r.Fail(r.options.vctPlugins[node].strPath, engine.GetError());
    nuv::STailSettings tail;
    tail.mode = r.options.eTail == ETail::kAuto    ? nuv::ETailMode::kAuto
                : r.options.eTail == ETail::kFixed ? nuv::ETailMode::kFixed
                                                   : nuv::ETailMode::kNone;
    tail.seconds = r.options.dTailSeconds;
    tail.maxSeconds = r.options.dMaxTail;
    engine.SetTail(tail);
    return true;
}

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
            return r.Fail(r.Shown(), r.options.vctPlugins[size_t(node)].strPath + ": " +
                                         engine.GetNodeFigures(node).failure);
        else if (engine.GetNodeFigures(node).crashed)
            return r.Fail(r.options.vctPlugins[size_t(node)].strPath,
                          "the plug-in threw during processing at frame " +
                              std::to_string(engine.GetNodeFigures(node).crashFrame));
    if (r.options.bAllowNonFinite) return true;
    const int first = nuv::FirstNonFiniteNode(NodeFigures(engine));
    if (first < 0) return true;
    const nuv::SNodeFigures& seen = engine.GetNodeFigures(first);
    return r.Fail(r.Shown(), "the plug-in " + r.options.vctPlugins[size_t(first)].strPath +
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
        if (!StillSound(r) || !writer.Write(rendered)) return false;
    }
}

// The rest: the input waiting in the engine, the latency and the tail.
bool RenderRest(SRender& r, SChunks& chunks, CChunkWriter& writer)
{
    for (;;)
    {
        const long rendered = r.engine->Finish(chunks.outPointers.data(), kChunkFrames);
        if (!StillSound(r)) return false;
        if (rendered <= 0) return true;
        if (!writer.Write(rendered)) return false;
    }
}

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
    if (!r.output.Commit(r.error)) return r.Fail(r.job.strOutput, r.error);
    return true;
}

// The engine's figures, however the render ended.
void TakeFigures(const SRender& r)
{
    if (!r.engine) return;
    const nuv::CRenderEngine& engine = *r.engine;
    SFileFigures& figures = r.figures;
    for (int node = 0; node < engine.GetNodeCount() && size_t(node) < figures.vctPlugins.size();
         ++node)
        figures.vctPlugins[size_t(node)].Node = engine.GetNodeFigures(node);
    figures.Render = engine.GetFigures();
    const nuv::SRenderFigures& total = figures.Render;
    figures.dRealTime =
        total.cpuSeconds > 0 ? static_cast<double>(total.framesOut) / r.rate / total.cpuSeconds : 0;
}

// A kept render with non-finite samples says so on stderr.
void WarnNonFinite(const SRender& r)
{
    const std::vector<SPluginFigures>& plugins = r.figures.vctPlugins;
    for (const SPluginFigures& plugin : plugins)
        if (plugin.Node.nonFiniteSamples > 0)
        {
            fprintf(stderr,
                    "vst2-render: %s: warning: the plug-in %s wrote %lld samples that are not "
                    "finite (NaN or infinity), from frame %lld; kept (--allow-non-finite)\n",
                    r.Shown().c_str(), plugin.strPath.c_str(),
                    static_cast<long long>(plugin.Node.nonFiniteSamples),
                    static_cast<long long>(plugin.Node.nonFiniteFrame));
            return;
        }
}
} // namespace

void RenderFile(const SRenderOptions& options, const SRenderJob& job, bool progress,
                SFileFigures& figures)
{
    figures = SFileFigures();
    figures.strInput = job.strInput;
    figures.strMidi = job.strMidi;
    figures.strOutput = job.strOutput;
    SRender render(options, job, figures);
    render.progress = progress;
    figures.bOk = OpenFiles(render) && LoadChain(render) && PrepareEngine(render) &&
                  KeepAutomation(render) && CheckLength(render) && QueueTimedInput(render) &&
                  Stream(render);
    TakeFigures(render);
    if (figures.bOk) WarnNonFinite(render);
}
