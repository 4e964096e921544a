// The render engine's bounds on the probe: the longest render (timed input, content, input and
// tail held to it, frames near the end of int64 refused), non-finite samples counted per node
// and channel, no events for a node that crashed, and a processing call's events in frame order
// when a source's MIDI output joins them.
#include "ProbeFixture.h"
#include "RenderEngine.h"
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::LoadedProbe;
using nuvtest::ProbeHandle;

namespace
{
constexpr double kRate = 44100.0;
const unsigned char kNote[3] = {0x90, 60, 100};

// ---------------------------------------------------------------------------------------------
// The longest render

// One kind of timed input, queued at a frame.
struct TimedCase
{
    const char* name;
    bool (*queue)(CRenderEngine& engine, int64_t frame);
    const char* what;     // how the refusal names it
    size_t contentFrames; // the content that one at frame 999 makes
};

const TimedCase kTimed[] = {
    {"MidiEvent", [](CRenderEngine& e, int64_t f) { return e.AddMidiEvent(f, 0, kNote, 3); },
     "a MIDI event", 1000},
    {"ParameterChange",
     [](CRenderEngine& e, int64_t f) {
         return e.AddParameterChange({f, 0, 1, 0.5f});
     },
     "a parameter change", 1000},
    {"TempoChange", [](CRenderEngine& e, int64_t f) { return e.AddTempoChange(f, 90.0); },
     "a tempo change", 0},
    {"TimeSignature", [](CRenderEngine& e, int64_t f) { return e.AddTimeSignature(f, 3, 4); },
     "a time signature", 0},
    {"ContentLength",
     [](CRenderEngine& e, int64_t f) { return e.SetContentLength(f + 1); }, // ends after f
     "the content's end", 1000},
};

class RenderMaxLength : public testing::TestWithParam<TimedCase>
{
};

TEST_P(RenderMaxLength, TimedInputAtOrPastTheLongestRenderIsRefusedWithTheReason)
{
    const TimedCase& c = GetParam();
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.SetMaxLength(1000));
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    EXPECT_EQ(engine.GetMaxLength(), 1000);
    EXPECT_TRUE(c.queue(engine, 999));
    EXPECT_EQ(engine.GetFigures().pastMaxLength, 0);
    for (int64_t frame : {int64_t(1000), int64_t(1) << 40, std::numeric_limits<int64_t>::max() - 1})
    {
        EXPECT_FALSE(c.queue(engine, frame)) << frame;
        const std::string error = engine.GetError();
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        EXPECT_NE(error.find("longest render of 1000 frames"), std::string::npos) << error;
    }
    EXPECT_EQ(engine.GetFigures().pastMaxLength, 3);
    // What was taken renders to its end: 1000 frames, the longest (a tempo or signature
    // change makes no content).
    engine.SetTail({nuv::ETailMode::kNone});
    EXPECT_EQ(nuvtest::RenderWhole(engine, {}).at(0).size(), c.contentFrames);
}

INSTANTIATE_TEST_SUITE_P(Probe, RenderMaxLength, testing::ValuesIn(kTimed),
                         [](const testing::TestParamInfo<TimedCase>& info)
                         { return std::string(info.param.name); });

TEST(RenderEngineLength, DefaultIsTwentyFourHoursAndFramesNearTheEndOfInt64AreRefused)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    EXPECT_EQ(engine.GetMaxLength(), static_cast<int64_t>(24 * 3600 * kRate));
    // The frame after the last one of a content at INT64_MAX - 1 would overflow.
    EXPECT_FALSE(engine.AddMidiEvent(std::numeric_limits<int64_t>::max() - 1, 0, kNote, 3));
    EXPECT_FALSE(engine.AddParameterChange({std::numeric_limits<int64_t>::max(), 0, 0, 1.0f}));
    EXPECT_FALSE(engine.SetContentLength(std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE(engine.SetMaxLength(0));
    EXPECT_FALSE(engine.SetMaxLength(nuv::kMaxRenderFrames + 1));
    EXPECT_EQ(engine.GetMaxLength(), static_cast<int64_t>(24 * 3600 * kRate));
    engine.SetTail({nuv::ETailMode::kNone});
    std::vector<float> in(600, 0.25f);
    EXPECT_EQ(nuvtest::RenderWhole(engine, {in}).at(0).size(), 600u);
}

// Input and tail past the longest render: the output ends at it.
struct EndCase
{
    const char* name;
    long input;
    nuv::STailSettings tail;
    size_t output;
    int64_t refused; // Process calls refused in part or whole (of 700 frames each)
};

class RenderLengthEnd : public testing::TestWithParam<EndCase>
{
};

TEST_P(RenderLengthEnd, OutputEndsAtTheLongestRender)
{
    const EndCase& c = GetParam();
    ProbeHandle probe;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.SetMaxLength(2000));
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    engine.SetTail(c.tail);
    const std::vector<float> out =
        nuvtest::RenderWhole(engine, {std::vector<float>(static_cast<size_t>(c.input), 1.0f)}, 700)
            .at(0);
    EXPECT_EQ(out.size(), c.output);
    EXPECT_EQ(engine.GetFigures().pastMaxLength, c.refused);
    EXPECT_EQ(engine.GetFigures().framesIn, std::min<int64_t>(c.input, 2000));
    if (c.refused)
    {
        EXPECT_NE(std::string(engine.GetError()).find("the input"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, RenderLengthEnd,
    testing::Values(EndCase{"InputWithin", 1500, {nuv::ETailMode::kNone}, 1500, 0},
                    EndCase{"InputPast", 3000, {nuv::ETailMode::kNone}, 2000, 3},
                    EndCase{"FixedTailPast", 1500, {nuv::ETailMode::kFixed, 10.0}, 2000, 0},
                    EndCase{
                        "AutoTailPast", 1500, {nuv::ETailMode::kAuto, 0, 30, -96, 0.2}, 2000, 0}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Non-finite samples

// Samples put into a stereo input that the probe passes on (gain 1), and what the engine counts.
struct NonFiniteCase
{
    const char* name;
    std::vector<std::tuple<int, long, float>> samples; // channel, frame, value
    std::vector<int64_t> counts;                       // per output channel
    int64_t firstFrame;
};

class RenderNonFinite : public testing::TestWithParam<NonFiniteCase>
{
};

TEST_P(RenderNonFinite, EachNodeCountsItsNonFiniteSamplesPerChannel)
{
    const NonFiniteCase& c = GetParam();
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* first = nuvtest::LoadProbe(host);
    CVst2Plugin* second = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    ASSERT_TRUE(engine.AddChain({first, second}));
    // Blocks of 509 frames: whole groups of 16 and of 4 samples, and single ones, are checked.
    ASSERT_TRUE(engine.Prepare(kRate, 509));
    nuvtest::Audio in(2, std::vector<float>(4000, 0.5f));
    for (const auto& [channel, frame, value] : c.samples)
        in[static_cast<size_t>(channel)][static_cast<size_t>(frame)] = value;
    engine.SetTail({nuv::ETailMode::kNone});
    const nuvtest::Audio out = nuvtest::RenderWhole(engine, in, 1000);
    int64_t total = 0;
    for (int64_t count : c.counts)
        total += count;
    // Both nodes write them: the first where they began, the second as it passes them on.
    for (int node = 0; node < 2; ++node)
    {
        const nuv::SNodeFigures& figures = engine.GetNodeFigures(node);
        EXPECT_EQ(figures.nonFinite, c.counts) << node;
        EXPECT_EQ(figures.nonFiniteSamples, total) << node;
        EXPECT_EQ(figures.nonFiniteFrame, c.firstFrame) << node;
    }
    // The samples pass on as they are: the caller decides.
    for (const auto& [channel, frame, value] : c.samples)
    {
        const float got = out[static_cast<size_t>(channel)][static_cast<size_t>(frame)];
        if (std::isnan(value))
        {
            EXPECT_TRUE(std::isnan(got));
        }
        else
        {
            EXPECT_EQ(got, value);
        }
    }
    // A Reset starts the counts again.
    engine.Reset();
    EXPECT_EQ(engine.GetNodeFigures(0).nonFinite, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(engine.GetNodeFigures(0).nonFiniteFrame, -1);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Probe, RenderNonFinite,
    testing::Values(
        NonFiniteCase{"None", {}, {0, 0}, -1},
        // Finite extremes are not counted: the largest floats, the smallest, zero's sign.
        NonFiniteCase{"FiniteExtremes",
                      {{0, 10, FLT_MAX}, {1, 11, -FLT_MAX}, {0, 12, FLT_MIN / 4}, {1, 13, -0.0f}},
                      {0, 0},
                      -1},
        // Loud samples whose exponents together set every bit: the quick test passes them to
        // the exact one.
        NonFiniteCase{
            "LoudButFinite", {{0, 100, 3.0f}, {0, 101, 1.5f}, {1, 2, -7.9e37f}}, {0, 0}, -1},
        NonFiniteCase{"NanMidBlock", {{0, 1234, kNan}}, {1, 0}, 1234},
        NonFiniteCase{
            "NanInTheLastSamplesOfABlock", {{1, 1017, kNan}, {0, 508, kInf}}, {1, 1}, 508},
        NonFiniteCase{"InfinitiesOnBoth",
                      {{1, 3001, kInf}, {0, 3999, -kInf}, {1, 700, kNan}, {1, 701, kNan}},
                      {1, 3},
                      700},
        NonFiniteCase{"SignalingNanAtTheStart",
                      {{0, 0, std::numeric_limits<float>::signaling_NaN()}},
                      {1, 0},
                      0}),
    [](const testing::TestParamInfo<NonFiniteCase>& info) { return std::string(info.param.name); });

TEST(RenderEngineNonFinite, AnOffsetOfNanCountsEverySampleOfEveryChannel)
{
    ProbeHandle probe;
    probe.Script().processOffset = std::numeric_limits<float>::quiet_NaN();
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 64));
    engine.SetTail({nuv::ETailMode::kNone});
    nuvtest::RenderWhole(engine, {std::vector<float>(1000, 0.0f)});
    EXPECT_EQ(engine.GetNodeFigures(0).nonFinite, (std::vector<int64_t>{1000, 1000}));
    EXPECT_EQ(engine.GetNodeFigures(0).nonFiniteFrame, 0);
}

// ---------------------------------------------------------------------------------------------
// Events

// The dispatcher calls of one kind after the `from`th call of the probe.
size_t CallsAfter(const ProbeHandle& probe, int from, int kind, int opcode)
{
    size_t count = 0;
    for (int i = from; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        if (call.kind == kind && (opcode < 0 || call.opcode == opcode)) ++count;
    }
    return count;
}

TEST(RenderEngineEvents, NodeThatCrashedGetsNoEventsEvenWhenMoreThanADeliveryShareAFrame)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    probe.Script().throwInProcess = 1;
    std::vector<float> in(512, 0.0f);
    const float* input = in.data();
    std::vector<float> left(4096), right(4096);
    float* out[2] = {left.data(), right.data()};
    engine.Process(&input, 1, out, 512);
    ASSERT_TRUE(engine.GetNodeFigures(0).crashed);
    const int after = probe.state->numCalls;
    // 400 events at one frame: more than one delivery holds.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(engine.AddMidiEvent(1024, 0, kNote, 3));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(engine.AddMidiEvent(1500 + i, 0, kNote, 3));
    engine.SetTail({nuv::ETailMode::kNone});
    while (engine.Finish(out, 4096) > 0)
    {
    }
    EXPECT_EQ(CallsAfter(probe, after, kProbeDispatcher, effProcessEvents), 0u);
    EXPECT_EQ(CallsAfter(probe, after, kProbeProcessReplacing, -1), 0u);
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, 0);
}

// Sends `count` note-ons at `offset` from every processing call of the probe.
void SendFromProcessing(ProbeHandle& probe, VstInt32 offset, int count)
{
    probe.AddTrigger(kProbeOnProcess, audioMasterProcessEvents);
    for (int i = 0; i < count; ++i)
    {
        VstMidiEvent& sent = probe.Script().midiOut[i];
        sent = VstMidiEvent{};
        sent.type = kVstMidiType;
        sent.byteSize = sizeof(VstMidiEvent);
        sent.deltaFrames = offset;
        sent.midiData[0] = static_cast<char>(0x90);
        sent.midiData[1] = static_cast<char>(40 + i);
        sent.midiData[2] = 90;
    }
    probe.Script().numMidiOut = count;
}

// A source's MIDI output joins the events queued for its target; the frames each delivery to
// the target holds, in the order delivered before the target's first processing call.
struct MergeCase
{
    const char* name;
    int queued;       // events queued for the target at frame `queuedAt`
    long queuedAt;    //
    VstInt32 sentAt;  // the source's output offset in the first sub-block
    int sent;         // how many it sends
    long firstFrame;  // the first frame delivered
    long lastFrame;   // the last frame delivered
    size_t delivered; // events delivered before the target's first processing call
};

class RenderMidiMerge : public testing::TestWithParam<MergeCase>
{
};

TEST_P(RenderMidiMerge, EventsReachTheTargetInFrameOrder)
{
    const MergeCase& c = GetParam();
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    SendFromProcessing(probe, c.sentAt, c.sent);
    CVst2Host host;
    CVst2Plugin* source = nuvtest::LoadProbe(host);
    CVst2Plugin* target = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    ASSERT_TRUE(engine.AddChain({source, target}));
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    for (int i = 0; i < c.queued; ++i)
        ASSERT_TRUE(engine.AddMidiEvent(c.queuedAt, 1, kNote, 3));
    probe.ClearCalls();
    std::vector<float> in(512, 0.0f), left(512), right(512);
    const float* input = in.data();
    float* out[2] = {left.data(), right.data()};
    engine.Process(&input, 1, out, 512);
    // Only the target gets events; the calls of the target up to its first processing call.
    const auto deliveries = probe.CallsOf(kProbeDispatcher, effProcessEvents);
    ASSERT_FALSE(deliveries.empty());
    const int instance = deliveries[0]->instance;
    std::vector<long> frames;
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        if (call.instance != instance) continue;
        if (call.kind == kProbeProcessReplacing) break;
        if (call.kind != kProbeDispatcher || call.opcode != effProcessEvents) continue;
        ASSERT_LE(call.numEvents, 300);
        for (int e = 0; e < call.numEvents; ++e)
            frames.push_back(e < 4 ? call.first[e].deltaFrames
                                   : (e == call.numEvents - 1 ? call.last.deltaFrames
                                                              : call.first[3].deltaFrames));
    }
    ASSERT_EQ(frames.size(), c.delivered);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()))
        << "frames " << frames.front() << " ... " << frames.back();
    EXPECT_EQ(frames.front(), c.firstFrame);
    EXPECT_EQ(frames.back(), c.lastFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, RenderMidiMerge,
    testing::Values(MergeCase{"EarlierThanAFullDelivery", 300, 45, 44, 1, 44, 45, 301},
                    MergeCase{"EightEarlierThanAFullDelivery", 300, 45, 10, 8, 10, 45, 308},
                    MergeCase{"LaterThanAFullDelivery", 300, 45, 46, 1, 45, 46, 301},
                    MergeCase{"AtTheStartBeforeSome", 20, 100, 0, 3, 0, 100, 23}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });
} // namespace
