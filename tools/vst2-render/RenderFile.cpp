// One render, from opening its input to renaming its output into place.
#include "RenderFile.h"

#include "AudioFiles.h"
#include "JsonWriter.h"
#include "MidiFile.h"
#include "PluginSetup.h"
#include "RenderAdjustments.h"
#include "RenderEngine.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr long kChunkFrames = 8192; // frames read, rendered and written at a time
constexpr double kMidiOnlyRate = 44100.0;

// A progress bar on stderr, redrawn at most ten times a second.
class CProgress
{
public:
    CProgress(bool on, const std::string& name, int64_t content, double rate)
        : m_bOn(on), m_strName(name), m_lContent(content), m_dRate(rate)
    {
    }
    ~CProgress()
    {
        if (m_bOn && m_bDrawn) fputs("\r\033[K", stderr);
    }
    void Update(int64_t frames, double cpuSeconds)
    {
        if (!m_bOn) return;
        const auto now = std::chrono::steady_clock::now();
        if (m_bDrawn && now - m_Last < std::chrono::milliseconds(100)) return;
        m_Last = now;
        m_bDrawn = true;
        const double share =
            m_lContent > 0 ? std::min(1.0, double(frames) / double(m_lContent)) : 1;
        const int filled = static_cast<int>(share * 30);
        const double speed = cpuSeconds > 0 ? double(frames) / m_dRate / cpuSeconds : 0;
        fprintf(stderr, "\r\033[K%s [%-30.*s] %3.0f%% %lld frames%s %.1fx real time",
                m_strName.c_str(), filled, "==============================", share * 100,
                static_cast<long long>(frames), frames > m_lContent ? " (tail)" : "", speed);
        fflush(stderr);
    }

private:
    bool m_bOn;
    bool m_bDrawn = false;
    std::string m_strName;
    int64_t m_lContent;
    double m_dRate;
    std::chrono::steady_clock::time_point m_Last;
};

// Peak and RMS per channel of the written output.
struct SMeter
{
    std::vector<double> peak, squares;
    int64_t frames = 0;
    void Add(const float* interleaved, long count, long channels)
    {
        for (long f = 0; f < count; ++f)
            for (long c = 0; c < channels; ++c)
            {
                const double s = interleaved[f * channels + c];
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

void TakeNodeFigures(const nuv::CRenderEngine* engine, SFileFigures& figures)
{
    if (!engine) return;
    for (int node = 0; node < engine->GetNodeCount() && size_t(node) < figures.vctPlugins.size();
         ++node)
    {
        const nuv::SNodeFigures& seen = engine->GetNodeFigures(node);
        SPluginFigures& plugin = figures.vctPlugins[size_t(node)];
        plugin.lLatency = seen.latencyFirst;
        plugin.lLatencyMax = seen.latencyMax;
        plugin.bLatencyChanged = seen.latencyChanged;
        plugin.bCrashed = seen.crashed;
        plugin.lCrashFrame = seen.crashFrame;
        plugin.dCpuSeconds = seen.cpuSeconds;
    }
}
// The render proper; false with figures.strError set.
bool Render(const SRenderOptions& options, const SRenderJob& job, bool progress,
            SFileFigures& figures)
{
    std::string error;
    auto fail = [&](const std::string& file, const std::string& cause)
    {
        figures.strError = file + ": " + cause;
        return false;
    };

    // Everything about the files first, before any plug-in is loaded.
    const std::string format = OutputFormat(job.strOutput);
    if (format.empty())
        return fail(job.strOutput, "the output's name must end in .wav, .w64 or .flac");
    std::vector<std::string> read{job.strInput, job.strMidi};
    for (const SPluginOptions& plugin : options.vctPlugins)
        read.insert(read.end(), {plugin.strPath, plugin.strFxp, plugin.strFxb, plugin.strState});
    for (const std::string& input : read)
        if (!input.empty() && SameFile(input, job.strOutput))
            return fail(job.strOutput, "the output is the input " + input);
    CAudioInput audio;
    if (!job.strInput.empty() && !audio.Open(job.strInput, error)) return fail(job.strInput, error);
    NoteTruncatedInput(job, audio, figures);
    nuv::SMidiFile midi;
    if (!job.strMidi.empty() && !nuv::ReadMidiFile(job.strMidi, midi, error))
        return fail(job.strMidi, "not a MIDI file that can be played: " + error);
    double rate = options.dRate > 0 ? options.dRate : kMidiOnlyRate;
    if (!job.strInput.empty())
    {
        if (options.dRate > 0 && audio.Rate() != options.dRate)
            return fail(job.strInput, "at " + std::to_string(long(audio.Rate())) +
                                          " Hz, not the --rate of " +
                                          std::to_string(long(options.dRate)) +
                                          " (vst2-render does not resample)");
        rate = audio.Rate();
    }
    figures.dRate = rate;
    figures.lInputChannels = job.strInput.empty() ? 0 : audio.Channels();

    // The chain.
    // The settings go to the host before the plug-ins load: DPF-built plug-ins learn them once,
    // as they are opened at load, and the load then also initialises them.
    CVst2Host host;
    host.SetSampleRate(static_cast<float>(rate));
    host.SetBufferSize(options.lBlock);
    std::vector<CVst2Plugin*> chain;
    std::vector<std::vector<SParameterChange>> automations;
    for (const SPluginOptions& plugin : options.vctPlugins)
    {
        CVst2Plugin* loaded = host.LoadPlugin(plugin.strPath.c_str());
        if (!loaded)
            return fail(plugin.strPath, std::string("does not load: ") + host.GetLoadError());
        if (loaded->GetState() != 2 &&
            !loaded->Initialize(options.lBlock, static_cast<float>(rate)))
            return fail(plugin.strPath,
                        std::string("does not initialise: ") + loaded->GetInitializeError());
        automations.emplace_back();
        if (!ApplyPluginOptions(loaded, plugin, automations.back(), error))
            return fail(plugin.strPath, error);
        chain.push_back(loaded);
        figures.vctPlugins.push_back({PluginName(loaded, plugin.strPath), plugin.strPath});
    }
    nuv::CRenderEngine engine(host);
    // The plug-ins' figures are taken however the render ends.
    struct STakeFigures
    {
        const nuv::CRenderEngine& engine;
        SFileFigures& figures;
        ~STakeFigures() { TakeNodeFigures(&engine, figures); }
    } take{engine, figures};
    if (!engine.AddChain(chain)) return fail(options.vctPlugins[0].strPath, "cannot be chained");
    const size_t events = midi.vctEvents.size() + 64;
    if (!engine.Prepare(rate, options.lBlock, std::min<size_t>(events, 1u << 20)))
        return fail(options.vctPlugins[0].strPath, engine.GetError());

    // The channel rule.
    const long fileChannels = figures.lInputChannels;
    const long inputs = engine.GetInputChannels();
    const long engineOutputs = engine.GetOutputChannels();
    long outputs = engineOutputs; // the file's: --channels keeps the first N
    if (!KeepOutputChannels(options, engineOutputs, outputs, error))
        return fail(options.vctPlugins.back().strPath, error);
    figures.lOutputChannels = outputs;
    if (fileChannels > 0 && inputs == 0)
        return fail(job.strInput, options.vctPlugins[0].strPath + " takes no audio input");
    if (fileChannels > inputs && !options.bMixDown)
        return fail(job.strInput, "has " + std::to_string(fileChannels) + " channels, " +
                                      options.vctPlugins[0].strPath + " takes " +
                                      std::to_string(inputs) + " (give --mix-down to mix them)");
    if (outputs < 1) return fail(options.vctPlugins.back().strPath, "has no audio output");
    NoteEffectWithoutAudio(job, chain[0], options.vctPlugins[0].strPath, inputs, figures);
    const long feed = std::min(fileChannels, inputs); // channels handed to the engine

    // Timed input: the MIDI file and its tempo map, and the automation.
    for (const nuv::SMidiFileEvent& event : midi.vctEvents)
        engine.AddMidiEvent(nuv::FrameAt(event.dSeconds, rate), nuv::kSourceNodes, event.data,
                            event.iSize);
    if (!job.strMidi.empty())
    {
        for (const nuv::SMidiTempo& tempo : midi.vctTempos)
            engine.AddTempoChange(nuv::FrameAt(tempo.dSeconds, rate), tempo.Bpm());
        for (const nuv::SMidiTimeSignature& signature : midi.vctSignatures)
            engine.AddTimeSignature(nuv::FrameAt(signature.dSeconds, rate), signature.iNumerator,
                                    signature.iDenominator);
        engine.SetContentLength(nuv::FrameAt(midi.dLengthSeconds, rate));
    }
    else
        ApplyTransport(options, engine);
    KeepAutomationWithinTheContent(options,
                                   std::max<int64_t>(job.strInput.empty() ? 0 : audio.Frames(),
                                                     nuv::FrameAt(midi.dLengthSeconds, rate)),
                                   rate, automations, figures);
    for (size_t node = 0; node < automations.size(); ++node)
        for (const SParameterChange& change : automations[node])
            engine.AddParameterChange({nuv::FrameAt(change.dSeconds, rate), static_cast<int>(node),
                                       change.lIndex, change.fValue});
    nuv::STailSettings tail;
    tail.mode = options.eTail == ETail::kAuto    ? nuv::ETailMode::kAuto
                : options.eTail == ETail::kFixed ? nuv::ETailMode::kFixed
                                                 : nuv::ETailMode::kNone;
    tail.seconds = options.dTailSeconds;
    tail.maxSeconds = options.dMaxTail;
    engine.SetTail(tail);

    CAudioOutput output;
    SetEndingLine("vst2-render: " + (job.strInput.empty() ? job.strMidi : job.strInput) +
                  ": the render was ended by signal ");
    if (!output.Open(job.strOutput, format, options.iPcm, static_cast<int>(outputs), rate, error))
        return fail(job.strOutput, error);

    // The buffers: the file's interleaved frames, the engine's channels, the output interleaved.
    std::vector<float> fileFrames(size_t(kChunkFrames * std::max(fileChannels, 1L)));
    std::vector<std::vector<float>> in(static_cast<size_t>(feed), std::vector<float>(kChunkFrames));
    std::vector<std::vector<float>> out(static_cast<size_t>(engineOutputs),
                                        std::vector<float>(kChunkFrames));
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& channel : in)
        inPointers.push_back(channel.data());
    for (auto& channel : out)
        outPointers.push_back(channel.data());
    std::vector<float> interleaved(size_t(kChunkFrames * outputs));
    SMeter meter{std::vector<double>(size_t(outputs)), std::vector<double>(size_t(outputs))};
    const int64_t content = std::max<int64_t>(job.strInput.empty() ? 0 : audio.Frames(),
                                              nuv::FrameAt(midi.dLengthSeconds, rate));
    const std::string& shown = job.strInput.empty() ? job.strMidi : job.strInput;
    CProgress bar(progress, shown, content, rate);

    auto write = [&](long frames) -> bool
    {
        for (long f = 0; f < frames; ++f)
            for (long c = 0; c < outputs; ++c)
                interleaved[size_t(f * outputs + c)] = out[size_t(c)][size_t(f)];
        meter.Add(interleaved.data(), frames, outputs);
        if (!output.Write(interleaved.data(), frames, error)) return fail(job.strOutput, error);
        bar.Update(meter.frames, engine.GetFigures().cpuSeconds);
        return true;
    };
    // True, with the error set, once a plug-in has thrown.
    auto crashed = [&]() -> bool
    {
        for (int node = 0; node < engine.GetNodeCount(); ++node)
            if (engine.GetNodeFigures(node).crashed)
            {
                fail(options.vctPlugins[size_t(node)].strPath,
                     "the plug-in threw during processing at frame " +
                         std::to_string(engine.GetNodeFigures(node).crashFrame));
                return true;
            }
        return false;
    };

    if (!job.strInput.empty())
        for (;;)
        {
            const long got = audio.Read(fileFrames.data(), kChunkFrames, error);
            if (got < 0) return fail(job.strInput, error);
            if (got == 0) break;
            // Channel c of the file into input c mod N, averaged (only with --mix-down does a
            // file have more channels than the inputs).
            for (auto& channel : in)
                std::fill(channel.begin(), channel.begin() + got, 0.0f);
            for (long c = 0; c < fileChannels; ++c)
            {
                float* target = in[size_t(c % feed)].data();
                for (long f = 0; f < got; ++f)
                    target[f] += fileFrames[size_t(f * fileChannels + c)];
            }
            for (long c = 0; c < feed; ++c)
            {
                const long summed = fileChannels / feed + (c < fileChannels % feed ? 1 : 0);
                if (summed > 1)
                    for (long f = 0; f < got; ++f)
                        in[size_t(c)][size_t(f)] /= static_cast<float>(summed);
            }
            const long rendered = engine.Process(inPointers.data(), feed, outPointers.data(), got);
            if (crashed()) return false;
            if (!write(rendered)) return false;
        }
    for (;;)
    {
        const long rendered = engine.Finish(outPointers.data(), kChunkFrames);
        if (crashed()) return false;
        if (rendered <= 0) break;
        if (!write(rendered)) return false;
    }
    if (!output.Commit(error)) return fail(job.strOutput, error);

    const nuv::SRenderFigures& total = engine.GetFigures();
    figures.lFramesIn = total.framesIn;
    figures.lFramesOut = total.framesOut;
    figures.lTailFrames = total.tailFrames;
    figures.lLatency = total.latency;
    figures.dCpuSeconds = total.cpuSeconds;
    figures.dRealTime =
        total.cpuSeconds > 0 ? static_cast<double>(total.framesOut) / rate / total.cpuSeconds : 0;
    for (long c = 0; c < outputs; ++c)
        figures.vctChannels.push_back(
            {meter.peak[size_t(c)],
             meter.frames ? std::sqrt(meter.squares[size_t(c)] / double(meter.frames)) : 0.0});
    return true;
}

} // namespace

void RenderFile(const SRenderOptions& options, const SRenderJob& job, bool progress,
                SFileFigures& figures)
{
    figures = SFileFigures();
    figures.strInput = job.strInput;
    figures.strMidi = job.strMidi;
    figures.strOutput = job.strOutput;
    figures.bOk = Render(options, job, progress, figures);
}

void WriteFileFigures(CJsonWriter& json, const SFileFigures& figures)
{
    json.BeginObject();
    json.Key("input");
    figures.strInput.empty() ? json.Null() : json.String(figures.strInput);
    json.Key("midi");
    figures.strMidi.empty() ? json.Null() : json.String(figures.strMidi);
    json.Field("output", figures.strOutput);
    json.Field("ok", figures.bOk);
    json.Key("error");
    figures.bOk ? json.Null() : json.String(figures.strError);
    json.Field("sample_rate", figures.dRate);
    json.Field("input_channels", figures.lInputChannels);
    json.Field("output_channels", figures.lOutputChannels);
    json.Field("input_truncated", figures.bInputTruncated);
    json.Field("frames_in", static_cast<long>(figures.lFramesIn));
    json.Field("frames_out", static_cast<long>(figures.lFramesOut));
    json.Field("tail_frames", static_cast<long>(figures.lTailFrames));
    json.Field("latency_frames", figures.lLatency);
    json.Key("channels");
    json.BeginArray();
    for (const SChannelFigures& channel : figures.vctChannels)
    {
        json.BeginObject();
        json.Field("peak", channel.dPeak);
        json.Field("peak_dbfs", channel.dPeak > 0 ? 20 * std::log10(channel.dPeak) : -HUGE_VAL);
        json.Field("rms", channel.dRms);
        json.Field("rms_dbfs", channel.dRms > 0 ? 20 * std::log10(channel.dRms) : -HUGE_VAL);
        json.EndObject();
    }
    json.EndArray();
    json.Field("cpu_seconds", figures.dCpuSeconds);
    json.Field("realtime_factor", figures.dRealTime);
    json.Key("warnings");
    json.BeginArray();
    for (const std::string& warning : figures.vctWarnings)
        json.String(warning);
    json.EndArray();
    json.Key("plugins");
    json.BeginArray();
    for (const SPluginFigures& plugin : figures.vctPlugins)
    {
        json.BeginObject();
        json.Field("name", plugin.strName);
        json.Field("path", plugin.strPath);
        json.Field("latency_frames", plugin.lLatency);
        json.Field("latency_max_frames", plugin.lLatencyMax);
        json.Field("latency_changed", plugin.bLatencyChanged);
        json.Field("crashed", plugin.bCrashed);
        json.Key("crash_frame");
        plugin.bCrashed ? json.Integer(static_cast<long>(plugin.lCrashFrame)) : json.Null();
        json.Field("cpu_seconds", plugin.dCpuSeconds);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}
