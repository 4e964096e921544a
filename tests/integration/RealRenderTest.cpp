// The render engine over Debian's plug-ins: synth notes on pitch and on time, latency
// compensated to the frame, a reverb's tail ending by itself, chains equal to their steps, a
// parameter step on its frame, streaming equal to one render, no allocation per block.
#include "AllocationCounter.h"
#include "HostExtensions.h"
#include "RealPlugins.h"
#include "RenderEngine.h"
#include "RenderRun.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::Audio;
using nuvtest::RenderWhole;

namespace
{
constexpr double kRate = 44100.0;

// A file under /usr/lib/vst, or a full path; empty when it is not installed.
std::string PluginPath(const std::string& file)
{
    // A full path only has to be readable, so a file outside /usr/lib/vst can be named directly; a
    // relative name is left to RealPluginPath.
    if (!file.empty() && file[0] == '/') return access(file.c_str(), R_OK) == 0 ? file : "";
    return nuvtest::RealPluginPath(file);
}

// Googletest accepts only letters, digits and underscores in a parameter name, so the directory is
// dropped and the name stops at the first dot or hyphen: "lsp-plugins/limiter-stereo.so" gives
// "limiter". Two cases of one suite must not end up with the same name, so files that share such a
// stem need something more added.
std::string TestName(const std::string& file)
{
    std::string name;
    const size_t slash = file.rfind('/');
    for (char c : file.substr(slash == std::string::npos ? 0 : slash + 1))
    {
        if (c == '.' || c == '-') break;
        if (isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

// One host with the named plug-ins loaded, and an engine over them as a chain.
struct Chain
{
    // Stops at the first plug-in that is absent or fails to load, with `missing` set and `engine`
    // still null. A test therefore has to look at `missing`, through SKIP_UNLESS_LOADED, before it
    // touches the engine; a failed load skips the test just as an absent file does.
    explicit Chain(const std::vector<std::string>& files)
    {
        for (const std::string& file : files)
        {
            // A local, writable copy, because LoadPlugin is handed a pointer to non-const
            // characters.
            std::string path = PluginPath(file);
            if (path.empty())
            {
                missing = file;
                return;
            }
            CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
            if (!plugin)
            {
                missing = file + ": " + host.GetLoadError();
                return;
            }
            plugins.push_back(plugin);
        }
        // Made only once every plug-in is loaded. The order of `files` is the order of the chain,
        // so node 0 in the tests is the first file.
        engine = std::make_unique<CRenderEngine>(host);
        engine->AddChain(plugins);
    }
    bool Prepare(long blockSize = 512) { return engine->Prepare(kRate, blockSize, 65536); }

    // Declared before the engine on purpose: members are destroyed in reverse order, so the
    // engine, which refers to the host, goes first.
    CVst2Host host;
    std::vector<CVst2Plugin*> plugins;
    std::unique_ptr<CRenderEngine> engine;
    // Empty when everything loaded; otherwise the file that was not found, or the file and the
    // host's load error.
    std::string missing;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would go on with a null engine.
#define SKIP_UNLESS_LOADED(chain)                                                                  \
    if (!(chain).missing.empty()) GTEST_SKIP() << (chain).missing << " is not installed"

// A deterministic stereo signal: a 440 Hz sine under a little noise.
Audio Signal(long frames, float level = 0.3f)
{
    // The fixed seed makes each call with the same arguments return the same samples, which the
    // tests that compare two renders rely on.
    Audio audio(2, std::vector<float>(static_cast<size_t>(frames)));
    uint32_t seed = 12345;
    for (long i = 0; i < frames; ++i)
    {
        // A linear congruential generator; the unsigned product wraps modulo 2^32, which is well
        // defined.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1), so the noise lies in [-0.05, 0.05). The
        // first step gives seed 87628868, shifted 342300, about 0.0204, and so noise of about
        // -0.048.
        const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
        const float sine = std::sin(2.0 * M_PI * 440.0 * i / kRate);
        // The noise has opposite signs in the two channels, so they differ and a swap or a mix of
        // them would show. At level 0.3 the peak stays within about 0.315.
        audio[0][static_cast<size_t>(i)] = level * (sine + noise);
        audio[1][static_cast<size_t>(i)] = level * (sine - noise);
    }
    return audio;
}

// The pitch of `x` over [from, from + length): the lag of the autocorrelation's highest peak
// between 100 and 1000 Hz, refined by a parabola through its neighbours.
double Pitch(const std::vector<float>& x, long from, long length)
{
    // Lags in frames: 44 for 1000 Hz and 441 for 100 Hz. The sums read up to 442 frames past the
    // window, so `x` must hold at least from + length + 442 samples.
    const long minLag = static_cast<long>(kRate / 1000.0);
    const long maxLag = static_cast<long>(kRate / 100.0);
    // One lag more is computed at each end, 43 and 442, so that the parabola has both neighbours
    // even when the peak is at the edge of the range.
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    for (long lag = minLag - 1; lag <= maxLag + 1; ++lag)
        for (long i = from; i < from + length; ++i)
            r[static_cast<size_t>(lag)] +=
                static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i + lag)];
    // The strict comparison keeps the shortest of equal lags. Silence leaves every sum at zero, so
    // the result is then 44100 / 44, about 1002 Hz, and not an error; callers check for sound
    // first.
    long best = minLag;
    for (long lag = minLag; lag <= maxLag; ++lag)
        if (r[static_cast<size_t>(lag)] > r[static_cast<size_t>(best)]) best = lag;
    const double a = r[static_cast<size_t>(best - 1)], b = r[static_cast<size_t>(best)],
                 c = r[static_cast<size_t>(best + 1)];
    // The vertex of the parabola through the three points, as an offset from `best` towards the
    // larger neighbour. With a = 8, b = 10, c = 9 it is 0.5 * -1 / -3 = 0.167, so a lag of 168
    // becomes 168.167 and the pitch 262.24 Hz instead of 262.5. Three equal values would divide by
    // zero, so they keep the whole lag.
    const double shift = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return kRate / (static_cast<double>(best) + shift);
}

// The first frame with the greatest magnitude, whatever its sign; 0 when `x` is empty or silent.
long PeakFrame(const std::vector<float>& x)
{
    long best = 0;
    for (long i = 0; i < static_cast<long>(x.size()); ++i)
        if (std::fabs(x[static_cast<size_t>(i)]) > std::fabs(x[static_cast<size_t>(best)]))
            best = i;
    return best;
}

// ---------------------------------------------------------------------------------------------
// Synths: note 60 on pitch and on time

struct SynthCase
{
    const char* file;
    double pitch; // of note 60 at kRate
};

// Nekobi's oscillator plays note 60 at its pitch. Kars is a plucked string whose delay line is a
// whole number of samples, 2 longer than the period it rounds down: 44100 / 170 = 259.4 Hz.
const double kKarsPitch = kRate / (std::floor(kRate / 261.63) + 2.0);

class RenderSynth : public testing::TestWithParam<SynthCase>
{
};

TEST_P(RenderSynth, NoteSixtyIsMiddleCAndStartsOnItsFrame)
{
    Chain chain({GetParam().file});
    SKIP_UNLESS_LOADED(chain);
    ASSERT_TRUE(chain.Prepare()) << chain.engine->GetError();
    CRenderEngine& engine = *chain.engine;
    const long noteAt = 4410 + 37; // 100 ms and a bit, inside a block
    const unsigned char on[3] = {0x90, 60, 100};
    const unsigned char off[3] = {0x80, 60, 0};
    ASSERT_TRUE(engine.AddMidiEvent(noteAt, nuv::kSourceNodes, on, 3));
    ASSERT_TRUE(engine.AddMidiEvent(noteAt + 44100, nuv::kSourceNodes, off, 3));
    nuv::STailSettings tail;
    tail.mode = nuv::ETailMode::kFixed;
    tail.seconds = 0.5;
    engine.SetTail(tail);
    const Audio out = RenderWhole(engine, {});
    // No input is given, so the events set the length: up to and including the frame of the
    // note-off, noteAt + 44100, and then the fixed half second of 22050 frames; 70598 in all.
    ASSERT_EQ(static_cast<long>(out[0].size()), noteAt + 44101 + 22050);
    const std::vector<float>& x = out[0];

    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    // Checked before the onset and the pitch, since neither means anything for silence.
    ASSERT_GT(peak, 1e-3f) << GetParam().file << " stays silent";
    long onset = 0;
    // The onset is the first sample to reach 5% of the peak. The loop needs no bound because the
    // peak sample itself ends it.
    while (std::fabs(x[static_cast<size_t>(onset)]) < 0.05f * peak)
        ++onset;
    EXPECT_GE(onset, noteAt) << "sound before the note";
    // With noteAt at 4447 the onset may lie from frame 4447 to 4491.
    EXPECT_LE(onset, noteAt + static_cast<long>(kRate / 1000.0)) << "later than 1 ms";
    // Measured over 200 ms, beginning 200 ms after the note-on: the attack is over by then, and
    // the window ends long before the note-off a second after the start.
    EXPECT_NEAR(Pitch(x, noteAt + 8820, 8820), GetParam().pitch, 1.0);
    EXPECT_FALSE(engine.GetNodeFigures(0).crashed);
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, 2);
}

INSTANTIATE_TEST_SUITE_P(Debian, RenderSynth,
                         testing::Values(SynthCase{"Nekobi-vst.so", 261.63},
                                         SynthCase{"Kars-vst.so", kKarsPitch}),
                         [](const testing::TestParamInfo<SynthCase>& info)
                         { return TestName(info.param.file); });

// ---------------------------------------------------------------------------------------------
// Latency: an impulse comes out at its frame

struct LatencyCase
{
    const char* file;
    long latency; // what the plug-in reports once it processes
};

class RenderLatency : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(RenderLatency, ImpulseComesOutAtItsInputFrame)
{
    // The figures must not depend on the block size, so each size gets a newly loaded plug-in.
    for (long blockSize : {512L, 64L})
    {
        Chain chain({GetParam().file});
        SKIP_UNLESS_LOADED(chain);
        ASSERT_TRUE(chain.Prepare(blockSize)) << chain.engine->GetError();
        // Inside a block for both sizes: 30011 is 58 * 512 + 315 and 468 * 64 + 59.
        const long at = 30011;
        Audio in(2, std::vector<float>(88200, 0.0f));
        in[0][at] = in[1][at] = 0.5f;
        chain.engine->SetTail({nuv::ETailMode::kNone});
        const Audio out = RenderWhole(*chain.engine, in, 4096);
        ASSERT_EQ(out[0].size(), in[0].size());
        // Uncompensated, a plug-in with 480 frames of latency would put the peak at 30491.
        EXPECT_EQ(PeakFrame(out[0]), at) << "block " << blockSize;
        EXPECT_GT(std::fabs(out[0][at]), 0.1f);
        // Read after the render, because the latency is the one reported during processing. With a
        // single node the chain's latency is that node's own.
        EXPECT_EQ(chain.engine->GetFigures().latency, GetParam().latency);
        EXPECT_EQ(chain.engine->GetNodeFigures(0).latencyFirst, GetParam().latency);
    }
}

// The latencies are frames at kRate: 220 is about 5 ms and 480 about 10.9 ms. Each is compared
// exactly, so a plug-in build that reports another figure fails here.
INSTANTIATE_TEST_SUITE_P(Debian, RenderLatency,
                         testing::Values(LatencyCase{"lsp-plugins/limiter-stereo.so", 220},
                                         LatencyCase{"ZaMaximX2-vst.so", 480}),
                         [](const testing::TestParamInfo<LatencyCase>& info)
                         { return TestName(info.param.file); });

// ---------------------------------------------------------------------------------------------
// Tails

TEST(RenderTail, ReverbTailEndsByItselfAndTailNoneKeepsTheLength)
{
    const Audio in = Signal(22050);
    for (nuv::ETailMode mode : {nuv::ETailMode::kAuto, nuv::ETailMode::kNone})
    {
        // Loaded anew for each mode, so no reverb from the first render is left in the second.
        Chain chain({"/usr/lib/lxvst/DragonflyRoomReverb-vst.so"});
        SKIP_UNLESS_LOADED(chain);
        ASSERT_TRUE(chain.Prepare());
        nuv::STailSettings tail;
        tail.mode = mode;
        tail.maxSeconds = 30.0;
        chain.engine->SetTail(tail);
        const Audio out = RenderWhole(*chain.engine, in);
        const int64_t tailFrames = chain.engine->GetFigures().tailFrames;
        // Holds in both modes: whatever is rendered past the input is counted as tail.
        EXPECT_EQ(static_cast<int64_t>(out[0].size()), 22050 + tailFrames);
        if (mode == nuv::ETailMode::kNone)
        {
            EXPECT_EQ(tailFrames, 0);
            continue;
        }
        EXPECT_GT(tailFrames, static_cast<int64_t>(0.5 * kRate));
        // Staying below maxSeconds shows that the tail was ended by its level and not by the
        // limit.
        EXPECT_LT(tailFrames, static_cast<int64_t>(30.0 * kRate));
        // It ends with 200 ms below -96 dBFS, after something above it.
        const size_t end = out[0].size();
        // 8820 frames are 200 ms at 44100 Hz, and 1.6e-5 is just above 10^(-96/20), about
        // 1.585e-5.
        for (size_t i = end - 8820; i < end; ++i)
            ASSERT_LT(std::fabs(out[0][i]), 1.6e-5f) << "frame " << i;
        // Looks only at the tail ahead of the quiet stretch. Without this check, a tail that had
        // been silent from the start and was merely cut late would pass.
        float before = 0.0f;
        for (size_t i = 22050; i < end - 8820; ++i)
            before = std::max(before, std::fabs(out[0][i]));
        EXPECT_GT(before, 1.6e-5f);
    }
}

// ---------------------------------------------------------------------------------------------
// Chains, parameter steps, streaming

class RenderChain : public testing::TestWithParam<std::pair<const char*, const char*>>
{
};

TEST_P(RenderChain, ChainEqualsFirstThenSecondOnItsOutput)
{
    const Audio in = Signal(30000);
    // One host runs both plug-ins in a row; the next two chains hold one plug-in each, in
    // instances of their own, so no state is shared between the two ways of rendering.
    Chain both({GetParam().first, GetParam().second});
    SKIP_UNLESS_LOADED(both);
    Chain first({GetParam().first});
    Chain second({GetParam().second});
    for (Chain* chain : {&both, &first, &second})
    {
        ASSERT_TRUE(chain->Prepare()) << chain->engine->GetError();
        chain->engine->SetTail({nuv::ETailMode::kNone});
    }
    const Audio together = RenderWhole(*both.engine, in);
    // The inner render is complete before the second plug-in sees a sample. Without a tail it is
    // as long as `in`, so the second step gets the same number of frames as in the chain.
    const Audio step = RenderWhole(*second.engine, RenderWhole(*first.engine, in));
    // Each plug-in's time is counted, and the render's.
    EXPECT_GT(both.engine->GetFigures().cpuSeconds, 0.0);
    EXPECT_GT(both.engine->GetNodeFigures(0).cpuSeconds, 0.0);
    EXPECT_GT(both.engine->GetNodeFigures(1).cpuSeconds, 0.0);
    ASSERT_EQ(together.size(), step.size());
    for (size_t c = 0; c < together.size(); ++c)
    {
        ASSERT_EQ(together[c].size(), in[0].size());
        // Compared exactly, without a tolerance: passing audio from node to node must not change a
        // single bit.
        for (size_t i = 0; i < together[c].size(); ++i)
            ASSERT_EQ(together[c][i], step[c][i]) << "channel " << c << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, RenderChain,
                         testing::Values(std::make_pair("3BandEQ-vst.so", "MVerb-vst.so"),
                                         std::make_pair("MVerb-vst.so",
                                                        "lsp-plugins/compressor-stereo.so")),
                         [](const testing::TestParamInfo<std::pair<const char*, const char*>>& info)
                         { return TestName(info.param.first) + TestName(info.param.second); });

// A new case needs a parameter whose new value differs from the plug-in's initial one and alters
// the output from the very next sample; one that is smoothed in slowly or heard later would move
// the first difference.
struct StepCase
{
    const char* file;
    long index;
    float value;
};

class RenderParameterStep : public testing::TestWithParam<StepCase>
{
};

TEST_P(RenderParameterStep, OutputChangesAtTheStepsFrame)
{
    const Audio in = Signal(30000);
    // Off the edges of both the 512-frame blocks and the 1000-frame chunks: 10007 is 19 * 512 +
    // 279. A change rounded down to its block would show at 9728 instead.
    const long at = 10007;
    Audio outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        Chain chain({GetParam().file});
        SKIP_UNLESS_LOADED(chain);
        ASSERT_TRUE(chain.Prepare());
        chain.engine->SetTail({nuv::ETailMode::kNone});
        // The runs differ only in this change, so the first sample that differs marks where it
        // took effect.
        if (run == 1)
        {
            ASSERT_TRUE(
                chain.engine->AddParameterChange({at, 0, GetParam().index, GetParam().value}));
        }
        outputs[run] = RenderWhole(*chain.engine, in, 1000);
    }
    // Stays -1 when the outputs are identical, so a change that is never applied fails too. Frames
    // are the outer loop, which finds the earliest difference in either channel.
    long firstDifference = -1;
    for (size_t i = 0; i < outputs[0][0].size() && firstDifference < 0; ++i)
        for (size_t c = 0; c < outputs[0].size(); ++c)
            if (outputs[0][c][i] != outputs[1][c][i]) firstDifference = static_cast<long>(i);
    EXPECT_EQ(firstDifference, at);
}

INSTANTIATE_TEST_SUITE_P(Debian, RenderParameterStep,
                         testing::Values(StepCase{"3BandEQ-vst.so", 3, 1.0f},
                                         StepCase{"MVerb-vst.so", 7, 1.0f}),
                         [](const testing::TestParamInfo<StepCase>& info)
                         { return TestName(info.param.file); });

struct StreamCase
{
    const char* file;
    long blockSize;
    long chunk;
    nuv::ETailMode tail;
};

class RenderStreaming : public testing::TestWithParam<StreamCase>
{
};

TEST_P(RenderStreaming, ChunksGiveTheSameSamplesAsOneRender)
{
    const StreamCase c = GetParam();
    const Audio in = Signal(40000);
    Audio outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        // A new instance per run: reverb or voices left from the first render would make the
        // second differ.
        Chain chain({c.file});
        SKIP_UNLESS_LOADED(chain);
        ASSERT_TRUE(chain.Prepare(c.blockSize));
        nuv::STailSettings tail;
        tail.mode = c.tail;
        tail.maxSeconds = 5.0;
        chain.engine->SetTail(tail);
        // The same note and parameter change go to every plug-in, effects included, so events are
        // exercised along with the audio.
        const unsigned char on[3] = {0x90, 48, 100};
        const unsigned char off[3] = {0x80, 48, 0};
        chain.engine->AddMidiEvent(1234, nuv::kSourceNodes, on, 3);
        chain.engine->AddMidiEvent(30000, nuv::kSourceNodes, off, 3);
        chain.engine->AddParameterChange({20001, 0, 0, 0.7f});
        // Only the last two arguments differ between the runs, so a difference in the samples can
        // come only from how the render is cut up.
        outputs[run] =
            RenderWhole(*chain.engine, in, run == 0 ? 0 : c.chunk, run == 0 ? 100000 : 61);
    }
    // With an automatic tail the length is itself a result: its end must be found at the same
    // frame however the calls are cut.
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (size_t ch = 0; ch < outputs[0].size(); ++ch)
    {
        ASSERT_EQ(outputs[0][ch].size(), outputs[1][ch].size());
        for (size_t i = 0; i < outputs[0][ch].size(); ++i)
            ASSERT_EQ(outputs[0][ch][i], outputs[1][ch][i]) << "channel " << ch << " frame " << i;
    }
}

// The chunk is part of the name because MVerb appears twice, as MVerbChunk1 and MVerbChunk700.
INSTANTIATE_TEST_SUITE_P(
    Debian, RenderStreaming,
    testing::Values(StreamCase{"MVerb-vst.so", 512, 1, nuv::ETailMode::kNone},
                    StreamCase{"MVerb-vst.so", 512, 700, nuv::ETailMode::kAuto},
                    StreamCase{"Nekobi-vst.so", 64, 333, nuv::ETailMode::kAuto},
                    StreamCase{"lsp-plugins/limiter-stereo.so", 256, 4096, nuv::ETailMode::kNone},
                    StreamCase{"MaGigaverb-vst.so", 128, 1000, nuv::ETailMode::kAuto}),
    [](const testing::TestParamInfo<StreamCase>& info)
    { return TestName(info.param.file) + "Chunk" + std::to_string(info.param.chunk); });

// ---------------------------------------------------------------------------------------------
// Process level: JUCE's plug-ins ask for it while processing and must hear "offline"

// Forwards every call to the listener it wraps, and keeps what ProcessLevel was asked and
// answered.
class ProcessLevelSpy : public IHostExtensions
{
public:
    // Does not take ownership: `inner` has to outlive the spy's time as the host's listener.
    explicit ProcessLevelSpy(IHostExtensions* inner) : m_inner(inner) {}
    bool TakeMidiOutput(CVst2Plugin* plugin) override { return m_inner->TakeMidiOutput(plugin); }
    bool IOChanged(CVst2Plugin* plugin, long inputs, long outputs, long latency) override
    {
        return m_inner->IOChanged(plugin, inputs, outputs, latency);
    }
    bool SizeWindow(CVst2Plugin* plugin, long width, long height) override
    {
        return m_inner->SizeWindow(plugin, width, height);
    }
    bool ProcessLevel(CVst2Plugin* plugin, VstIntPtr& level) override
    {
        // The wrapped listener decides; its answer and level go back unchanged, so the plug-in
        // behaves as it would without the spy.
        const bool answered = m_inner->ProcessLevel(plugin, level);
        // The array has a fixed size, so recording allocates nothing while audio is processed.
        // Past kCapacity the answers are dropped but `calls` goes on counting, so it can exceed
        // the number stored.
        if (calls < kCapacity) answers[calls] = answered ? level : -1;
        ++calls;
        return answered;
    }
    bool CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer) override
    {
        return m_inner->CanDo(plugin, capability, answer);
    }
    bool HandlesSizeWindow() const override { return m_inner->HandlesSizeWindow(); }

    static constexpr int kCapacity = 4096;
    int calls = 0;
    VstIntPtr answers[kCapacity] = {}; // -1 where the listener declined

private:
    IHostExtensions* m_inner;
};

class RenderProcessLevel : public testing::TestWithParam<const char*>
{
};

TEST_P(RenderProcessLevel, PluginAsksAndIsToldOffline)
{
    Chain chain({GetParam()});
    SKIP_UNLESS_LOADED(chain);
    ASSERT_TRUE(chain.Prepare()) << chain.engine->GetError();
    IHostExtensions* engineListener = chain.host.GetExtensions();
    ASSERT_NE(engineListener, nullptr);
    // Installed after Prepare, so only what is asked from here on is counted, not questions put
    // while loading or preparing.
    auto spy = std::make_unique<ProcessLevelSpy>(engineListener);
    chain.host.SetExtensions(spy.get());
    const long inputs = chain.engine->GetInputChannels();
    // As many channels as the engine takes, which need not be two, each a copy of the left signal.
    const Audio in(static_cast<size_t>(inputs), Signal(8192)[0]);
    chain.engine->SetTail({nuv::ETailMode::kNone});
    const Audio out = RenderWhole(*chain.engine, in, 512);
    // `spy` is declared after `chain` and so destroyed before it; left in place, the host would
    // hold a dangling pointer while the chain is torn down.
    chain.host.SetExtensions(engineListener); // the engine takes its own back when destroyed
    EXPECT_EQ(out.empty() ? 0 : out[0].size(), 8192u);
    // Without this the loop below would pass with nothing to check.
    EXPECT_GE(spy->calls, 1) << "the plug-in never asked for the process level";
    for (int i = 0; i < std::min(spy->calls, ProcessLevelSpy::kCapacity); ++i)
        ASSERT_EQ(spy->answers[i], kVstProcessLevelOffline) << "answer " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RenderProcessLevel,
    testing::Values("/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libStereoEncoder.so",
                    "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libOmniCompressor.so"),
    [](const testing::TestParamInfo<const char*>& info) { return TestName(info.param); });

// ---------------------------------------------------------------------------------------------
// Allocation

TEST(RenderAllocation, TenThousandNotesThroughNekobiAllocateNothingPerBlock)
{
    Chain chain({"Nekobi-vst.so"});
    SKIP_UNLESS_LOADED(chain);
    ASSERT_TRUE(chain.Prepare());
    CRenderEngine& engine = *chain.engine;
    // A note every 441 frames, 10 ms, each held for 300, so one ends 141 frames before the next
    // begins. The keys run from 36 to 83 and round again, and the last note-off is at frame
    // 4409859.
    for (int i = 0; i < 10000; ++i)
    {
        const unsigned char note = static_cast<unsigned char>(36 + i % 48);
        const unsigned char on[3] = {0x90, note, 100};
        const unsigned char off[3] = {0x80, note, 0};
        engine.AddMidiEvent(int64_t{i} * 441, 0, on, 3);
        engine.AddMidiEvent(int64_t{i} * 441 + 300, 0, off, 3);
    }
    engine.SetTail({nuv::ETailMode::kNone});
    Audio out(2, std::vector<float>(4096));
    // Every call writes over the same 4096 frames; the samples are not examined here, only the
    // allocations and the events.
    std::vector<float*> to = nuvtest::ChannelsAt(out, 0);
    // The first call stays outside the count, so what starting the render allocates is not held
    // against the blocks.
    ASSERT_GT(engine.Finish(to.data(), 4096), 0); // started
    const uint64_t before = nuvtest::AllocationCount();
    // Finish returns 0 once the render is complete. At 4096 frames a call this takes over a
    // thousand rounds, and the loop allocates nothing of its own.
    while (engine.Finish(to.data(), 4096) > 0)
    {
    }
    EXPECT_EQ(nuvtest::AllocationCount() - before, 0u);
    // Ten thousand note-ons and as many note-offs: the count of zero allocations was not reached
    // by dropping events.
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, 20000);
    EXPECT_FALSE(engine.GetNodeFigures(0).crashed);
}
} // namespace
