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
#include "RenderState.h"
#include "Sidechain.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
// A plug-in argument as the user gave it: the file, or PATH@NAME for a shell's plug-in.
std::string Named(const SPluginOptions& plugin)
{
    return plugin.strShellPlugin.empty() ? plugin.strPath
                                         : plugin.strPath + "@" + plugin.strShellPlugin;
}

// The effect name the plug-in gives itself, or the file name after the last slash when that is
// empty: "/lib/vst/gain.so" gives "gain.so", and a path without a slash is used whole.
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
    // The year test comes before the hour test because a year also passes 3600 seconds. 7200 gives
    // "7200 s (2.0 hours)", 90 gives just "90 s", and 63115200 gives "63115200 s (2.0 years)".
    std::string text = FormatNumber("%.0f s", seconds);
    constexpr double kYear = 365.25 * 86400;
    if (seconds >= kYear)
        text += " (" + FormatNumber("%.1f", seconds / kYear) + " years)";
    else if (seconds >= 3600)
        text += " (" + FormatNumber("%.1f", seconds / 3600) + " hours)";
    return text;
}

// The key of --sidechain, beside an audio input at its rate.
bool OpenKey(SRender& r)
{
    // Runs at the end of OpenFiles, since the key is compared with r.rate, which is settled there.
    // Without --sidechain it succeeds and leaves r.keyed alone, and PrepareEngine then plans no
    // key inputs.
    const std::string& path = r.options.strSidechain;
    if (path.empty()) return true;
    if (r.job.strInput.empty()) return r.Fail(path, "--sidechain needs an audio input beside it");
    if (!r.key.Open(path, r.error)) return r.Fail(path, r.error);
    if (r.key.Rate() != r.rate)
        return r.Fail(path, "at " + std::to_string(long(r.key.Rate())) + " Hz, not the " +
                                std::to_string(long(r.rate)) +
                                " Hz of the input (vst2-render does not resample)");
    r.keyed = true;
    // Room for kChunkFrames frames of each key channel. The lower bound of 1 keeps the buffer from
    // being empty if the channel count is 0.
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
    // The paths this render reads, so that the output can be compared with each of them. An option
    // that was not given leaves an empty string, which the loop skips.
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
    // The rate is settled in steps. A given --rate comes first; an audio input must then match it
    // exactly and sets the rate itself; with MIDI alone and no --rate, r.rate keeps the value it
    // was created with.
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
    // 0 stands for a render without an audio file; PrepareEngine's channel checks let that value
    // through.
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
    // Loading fills one of three places: r.isolatedChain for a whole chain, r.isolated for
    // separately isolated plug-ins, or r.chain for those in this process. PrepareEngine builds its
    // nodes from whichever is filled, and the other two stay empty.
    if (r.options.bIsolate && IsolatesAsOneChain(r.options))
    {
        size_t failed = 0;
        if (!LoadIsolatedChain(r.options.vctPlugins, r.rate, block, r.isolatedChain, r.automations,
                               failed, r.error))
            return r.Fail(r.options.vctPlugins[failed].strPath, r.error);
        // The report gets one entry per plug-in in command-line order on each path through this
        // function, so an index into r.figures.vctPlugins is also an index into the options'
        // plug-ins.
        for (size_t i = 0; i < r.options.vctPlugins.size(); ++i)
            r.figures.vctPlugins.push_back({r.isolatedChain->GetMemberInfo(long(i)).name,
                                            r.options.vctPlugins[i].strPath,
                                            {}});
        return true;
    }
    for (const SPluginOptions& plugin : r.options.vctPlugins)
    {
        if (r.options.bIsolate)
        {
            // Each plug-in gets its own automation list even when it has no --automate, so that
            // r.automations[i] belongs to plug-in i. CheckLength and QueueTimedInput index by that
            // rule.
            r.automations.emplace_back();
            r.isolated.emplace_back();
            if (!LoadIsolatedPlugin(plugin, r.rate, block, r.isolated.back(), r.automations.back(),
                                    r.error))
                return r.Fail(Named(plugin), r.error);
            r.figures.vctPlugins.push_back({r.isolated.back()->GetName(), plugin.strPath, {}});
            continue;
        }
        CVst2Plugin* loaded =
            plugin.strShellPlugin.empty()
                ? r.host.LoadPlugin(plugin.strPath.c_str())
                : r.host.LoadPluginNamed(plugin.strPath.c_str(), plugin.strShellPlugin.c_str());
        if (!loaded)
            return r.Fail(Named(plugin), std::string("does not load: ") + r.host.GetLoadError());
        // Initialize runs only for a plug-in whose state after loading is not 2, and it gets the
        // same block size and rate that the host was given above.
        if (loaded->GetState() != 2 && !loaded->Initialize(block, static_cast<float>(r.rate)))
            return r.Fail(plugin.strPath,
                          std::string("does not initialise: ") + loaded->GetInitializeError());
        r.automations.emplace_back();
        // The options are applied before the plug-in joins r.chain, so one whose preset or
        // parameter is refused never reaches the engine.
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
    // Under --isolate r.chain is empty and this adds no node, which is why the isolated plug-ins
    // below can expect their numbering to start at 0.
    if (!engine.AddChain(r.chain)) return r.Fail(plugins[0].strPath, "cannot be chained");
    // Plug-in i must become node i, because the code below addresses nodes by plug-in index; any
    // other number counts as a failure. Each node after the first is connected to the one before
    // it, so three plug-ins give 0 to 1 and 1 to 2.
    for (size_t i = 0; i < r.isolated.size(); ++i)
        if (engine.AddPluginNode(r.isolated[i].get()) != int(i) ||
            (i > 0 && !engine.Connect(int(i) - 1, int(i))))
            return r.Fail(plugins[i].strPath, "cannot be chained");
    // A chain isolated as a whole is a single node, number 0, however many plug-ins it holds.
    if (r.isolatedChain && engine.AddPluginNode(r.isolatedChain.get()) != 0)
        return r.Fail(plugins[0].strPath, "cannot be chained");
    // A negative lInputs means that --io was not given. 0 is a real count, so the test is >= 0 and
    // not > 0.
    for (size_t node = 0; node < plugins.size(); ++node)
        if (plugins[node].lInputs >= 0 &&
            !engine.SetNodeChannels(static_cast<int>(node), plugins[node].lInputs,
                                    plugins[node].lOutputs))
            return r.Fail(plugins[node].strPath, "cannot run with the channels of --io");
    // This has to come before the next test, which reads r.chain[0]: under --isolate there is no
    // such element.
    if (r.keyed && r.chain.empty())
        return r.Fail(plugins[0].strPath, "takes no --sidechain under --isolate");
    // The plan splits the first plug-in's inputs into main and key ones, and the engine is then
    // told of the split. If only the second step fails, r.error may be empty, so a general message
    // takes its place.
    if (r.keyed &&
        !(PlanSidechain(r.chain[0]->m_lNumInputs, r.chain[0]->m_lNumOutputs, r.layout, r.error) &&
          FeedSidechain(engine, r.layout)))
        return r.Fail(plugins[0].strPath, r.error.empty() ? "cannot take the key" : r.error);
    const int64_t longest = nuv::FrameAt(r.options.dMaxLength, r.rate);
    // A very short --max-length may come to no whole frame, so the limit is raised to at least 1;
    // at the other end it is held to kMaxRenderFrames.
    engine.SetMaxLength(std::min(std::max<int64_t>(longest, 1), nuv::kMaxRenderFrames));
    // Room for the file's events and 64 more, capped at 1048576 in the call below. A file of 1000
    // events asks for 1064.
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
    // Kept apart from the next check because --mix-down cannot help here: with no inputs there is
    // nothing to mix down to. A render of MIDI alone has 0 file channels and passes both.
    if (fileChannels > 0 && inputs == 0)
        return r.Fail(r.job.strInput, plugins[0].strPath + " takes no audio input");
    // A 6-channel file into a plug-in with 2 inputs stops here unless --mix-down is given. A file
    // with fewer channels than the plug-in has inputs goes on.
    if (fileChannels > inputs && !r.options.bMixDown)
        return r.Fail(r.job.strInput, "has " + std::to_string(fileChannels) + " channels, " +
                                          plugins[0].strPath + " takes " + std::to_string(inputs) +
                                          " (give --mix-down to mix them)");
    if (r.outputs < 1) return r.Fail(plugins.back().strPath, "has no audio output");
    NoteEffectWithoutAudio(r.job, r.chain.empty() ? nullptr : r.chain[0], plugins[0].strPath,
                           inputs, r.figures);
    // How many channels are fed to the engine. With a key it is all of its inputs, main and key
    // together. Otherwise it is the smaller count: mono into stereo gives 1, 6 channels mixed down
    // to 2 give 2, and MIDI alone gives 0.
    r.feed = r.keyed ? engine.GetInputChannels() : std::min(fileChannels, inputs);
    return true;
}

// Under --tail 0, automation points past the content are dropped with a warning, so that the
// output keeps the content's length.
bool KeepAutomation(SRender& r)
{
    // The content ends with the longer of the two inputs: 10 s of audio with 12 s of MIDI makes 12
    // s. This step runs before CheckLength, so a point dropped here can no longer make the render
    // too long.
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
    // One entry for each thing that can set the length, so that the message can name it. The first
    // entry over the limit is reported, not the longest, in the order audio, MIDI, automation.
    std::vector<SPart> parts;
    if (!r.job.strInput.empty())
        parts.push_back({r.job.strInput, "lasts", static_cast<double>(r.audio.Frames()) / rate});
    if (!r.job.strMidi.empty()) parts.push_back({r.job.strMidi, "lasts", r.midi.dLengthSeconds});
    for (size_t node = 0; node < r.automations.size(); ++node)
        for (const SParameterChange& change : r.automations[node])
            parts.push_back(
                {r.options.vctPlugins[node].strPath, "has --automate at", change.dSeconds});
    // Only a fixed tail has a length known in advance. For an auto tail the limit given to the
    // engine in PrepareEngine is what remains.
    const double tail = r.options.eTail == ETail::kFixed ? r.options.dTailSeconds : 0.0;
    for (const SPart& part : parts)
    {
        const double seconds = part.seconds + tail;
        // A render of exactly the limit is allowed. With --tail 10 and --max-length 105, a file of
        // 100 s comes to 110 s and is refused.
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
        // QueueMidiFile explains its failure in r.error; if that is empty, it was SetContentLength
        // that failed and the engine holds the reason.
        if (!nuv::QueueMidiFile(engine, r.midi, 0, r.rate, r.error) ||
            !engine.SetContentLength(nuv::MidiFileFrames(r.midi, r.rate)))
            return r.Fail(r.job.strMidi, r.error.empty() ? engine.GetError() : r.error);
    }
    else
        ApplyTransport(r.options, engine);
    // NodeOf and ParameterOf turn a plug-in's index and parameter into the engine's, which differ
    // when a whole chain is one node. The time becomes a frame: 0.5 s at 48000 Hz is frame 24000.
    for (size_t node = 0; node < r.automations.size(); ++node)
        for (const SParameterChange& change : r.automations[node])
            if (!engine.AddParameterChange({nuv::FrameAt(change.dSeconds, r.rate), r.NodeOf(node),
                                            r.ParameterOf(node, change.lIndex), change.fValue}))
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

// The engine's figures, however the render ended.
void TakeFigures(const SRender& r)
{
    // There is no engine when opening the files or loading the chain failed; the figures then keep
    // their initial values.
    if (!r.engine) return;
    const nuv::CRenderEngine& engine = *r.engine;
    SFileFigures& figures = r.figures;
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        if (r.PluginOf(node) < figures.vctPlugins.size())
            figures.vctPlugins[r.PluginOf(node)].Node = engine.GetNodeFigures(node);
    figures.Render = engine.GetFigures();
    const nuv::SRenderFigures& total = figures.Render;
    // Seconds of output over CPU seconds: 441000 frames at 44100 Hz are 10 s, and with 0.5 s of
    // CPU time that gives 20. Without measured CPU time the result is 0 and nothing is divided.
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
            // Only the first such plug-in in the chain is named, as the ones after it work on its
            // output and may merely pass the bad samples on.
            return;
        }
}
} // namespace

// Runs the stages in a fixed order and stops at the first that returns false. The files come first
// because they settle the rate that the plug-ins load with; the engine needs the loaded chain;
// timed input needs the prepared engine; Stream comes last.
void RenderFile(const SRenderOptions& options, const SRenderJob& job, bool progress,
                SFileFigures& figures)
{
    // Cleared before SRender is built, because SRender refers to this same object and the stages
    // write into it. A record used for an earlier render therefore carries nothing over.
    figures = SFileFigures();
    figures.strInput = job.strInput;
    figures.strMidi = job.strMidi;
    figures.strOutput = job.strOutput;
    SRender render(options, job, figures);
    render.progress = progress;
    figures.bOk = OpenFiles(render) && LoadChain(render) && PrepareEngine(render) &&
                  KeepAutomation(render) && CheckLength(render) && QueueTimedInput(render) &&
                  Stream(render);
    // Must come before WarnNonFinite, which reads the per-plug-in figures copied here, and while
    // `render` still owns the engine.
    TakeFigures(render);
    if (figures.bOk) WarnNonFinite(render);
}
