// The render engine's schedule on the probe: events on their frames and never dropped,
// parameter changes splitting the block, separate arrays, latency alignment, lengths, a
// plug-in that throws, the listener, and no allocation while rendering.
#include "AllocationCounter.h"
#include "ProbeFixture.h"
#include "RenderRun.h"
#include "RenderEngine.h"
#include "TempoMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::LoadedProbe;
using nuvtest::ProbeHandle;

namespace
{
// Expected lengths given as plain numbers hang on this rate: 22050 frames are 0.5 s and 8820
// frames are 0.2 s.
constexpr double kRate = 44100.0;

// Returns the handle it was given, so the call can stand inside a base-class initialiser.
ProbeHandle& TakingMidi(ProbeHandle& probe)
{
    probe.Script().canDoMidi = 1;
    return probe;
}

// The script has to say that the probe takes MIDI before the LoadedProbe base is built. A
// statement in this constructor's body would run only after that, so the change is made while the
// base's argument is evaluated.
struct MidiProbe : LoadedProbe
{
    explicit MidiProbe(ProbeHandle& probe) : LoadedProbe(TakingMidi(probe)) {}
};

// Output channels of a render, and the pointers Process and Finish take.
struct Channels
{
    // Channels start as silence. The pointers are gathered once the arrays exist and hold only
    // while `data` is not resized; a copy of the struct would still point into the original's
    // arrays.
    Channels(long count, long frames) : data(static_cast<size_t>(count), std::vector<float>(frames))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    // Gives the channel pointers moved on by `offset` frames, for a caller that writes one render
    // in several pieces. The result points into `shifted`, so the next call to At overwrites it.
    // Nothing checks that the offset plus the frames written stay within the channel.
    float* const* At(long offset)
    {
        shifted.clear();
        for (auto& channel : data)
            shifted.push_back(channel.data() + offset);
        return shifted.data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    std::vector<float*> shifted;
};

// Renders `input` (one channel, fed to every input) whole, then finishes; the output's
// first channel.
std::vector<float> RenderAll(CRenderEngine& engine, const std::vector<float>& input, long chunk = 0)
{
    // An empty input becomes no channel at all, not a channel of no frames, so the length must
    // then come from the events or the content length.
    nuvtest::Audio in;
    if (!input.empty()) in.push_back(input);
    return nuvtest::RenderWhole(engine, in, chunk).at(0);
}

// The frame each processReplacing call started at, in order.
std::vector<long> BlockStarts(const ProbeHandle& probe)
{
    // A start is the sum of the frames of the calls before it: calls of 512, 188 and 324 frames
    // give 0, 512 and 700. This is a position in the render only if the calls were cleared before
    // it and a single instance was processing, because a second instance would add each block
    // again.
    std::vector<long> starts;
    long at = 0;
    for (const ProbeCall* call : probe.CallsOf(kProbeProcessReplacing))
    {
        starts.push_back(at);
        at += call->frames;
    }
    return starts;
}

// The absolute frames of every event delivered, from the order of the probe's calls (of one
// instance, or of every instance when the probe runs alone).
std::vector<long> EventFrames(const ProbeHandle& probe, long* deliveries = nullptr,
                              int instance = -1)
{
    // Deliveries come before the processing call of their block, so `blockStart` is still that
    // block's start when they are met. After one call of 512 frames, an event with a delta of 188
    // lies on frame 700.
    std::vector<long> frames;
    long blockStart = 0;
    long count = 0;
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        // This comes before the block start is advanced: with two instances in a chain, counting
        // both would move the position on by two blocks for each one rendered.
        if (instance >= 0 && call.instance != instance) continue;
        if (call.kind == kProbeProcessReplacing) blockStart += call.frames;
        if (call.kind != kProbeDispatcher || call.opcode != effProcessEvents) continue;
        ++count;
        // An event between the fourth and the last has no record, so the fourth stands in for it.
        // The number of frames returned is therefore exact, but a caller can compare only the
        // first four and the last of a delivery.
        for (int e = 0; e < call.numEvents; ++e)
        {
            // The probe keeps the first four records and the last one of each delivery.
            const VstMidiEvent& record =
                e < 4 ? call.first[e] : (e == call.numEvents - 1 ? call.last : call.first[3]);
            frames.push_back(blockStart + record.deltaFrames);
        }
    }
    if (deliveries) *deliveries = count;
    return frames;
}

// ---------------------------------------------------------------------------------------------
// Events

struct EventCase
{
    // Becomes the last part of the test's name, so it has to be made of characters GoogleTest
    // accepts there, such as letters and digits.
    const char* name;
    std::vector<long> frames; // one note-on at each
    long blockSize;
};

class RenderEvents : public testing::TestWithParam<EventCase>
{
};

// Schedules the events of the case, renders 4096 frames of silence and rebuilds the absolute
// frames from the probe's record. The input length matters: the latest event, on frame 4095, falls
// on the last frame rendered.
TEST_P(RenderEvents, EveryEventArrivesOnItsFrame)
{
    ProbeHandle probe;
    MidiProbe p(probe);
    ASSERT_NE(p.plugin, nullptr);
    CRenderEngine engine(p.host);
    ASSERT_EQ(engine.AddNode(p.plugin), 0);
    ASSERT_TRUE(engine.Prepare(kRate, GetParam().blockSize)) << engine.GetError();
    for (long frame : GetParam().frames)
    {
        const unsigned char note[3] = {0x90, 60, 100};
        ASSERT_TRUE(engine.AddMidiEvent(frame, 0, note, 3));
    }
    // Forgets the calls made while loading and preparing, so that positions summed from the record
    // start at frame 0.
    probe.ClearCalls();
    engine.SetTail({nuv::ETailMode::kNone});
    RenderAll(engine, std::vector<float>(4096, 0.0f));

    long deliveries = 0;
    std::vector<long> arrived = EventFrames(probe, &deliveries);
    // Stops the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(arrived.size(), GetParam().frames.size()) << "events were dropped or doubled";
    // Of each delivery the probe keeps five records, which all lie on their frames.
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        if (call.kind == kProbeDispatcher && call.opcode == effProcessEvents)
        {
            EXPECT_LE(call.numEvents, VstEventsTR::kCapacity);
        }
    }
    std::vector<long> expected = GetParam().frames;
    // The first four and the final event are the ones whose records are sure to be kept, even when
    // the events were spread over several deliveries. Those between are covered by the counts
    // alone.
    for (size_t i = 0; i < arrived.size(); ++i)
        if (i < 4 || i + 1 == arrived.size())
        {
            EXPECT_EQ(arrived[i], expected[i]) << "event " << i;
        }
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, static_cast<int64_t>(expected.size()));
}

std::vector<long> Repeated(long frame, int count)
{
    return std::vector<long>(static_cast<size_t>(count), frame);
}

std::vector<long> OnePerFrame(long first, int count)
{
    std::vector<long> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(first + i);
    return frames;
}

// The cases sit around two limits, the 300 events of a delivery and the edges of a block. 301
// events on frame 511 are one too many for a delivery on the last frame of a block of 512; frames
// 63, 64 and 65 lie on both sides of the first edge with blocks of 64.
INSTANTIATE_TEST_SUITE_P(
    Probe, RenderEvents,
    testing::Values(EventCase{"OneNote", {700}, 512},
                    EventCase{"ThousandAtOneFrame", Repeated(700, 1000), 512},
                    EventCase{"FourHundredInOneBlock", OnePerFrame(0, 400), 512},
                    EventCase{"AcrossBlocks", {0, 63, 64, 65, 1000, 4095}, 64},
                    EventCase{"ThreeHundredOneAtTheBlockEnd", Repeated(511, 301), 512}),
    [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(RenderEngine, ThousandNotesAtOneFrameComeInDeliveriesBeforeOneProcessingCall)
{
    ProbeHandle probe;
    MidiProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    for (int i = 0; i < 1000; ++i)
    {
        // The remainder keeps the note number within the 0 to 127 that a MIDI data byte can hold.
        const unsigned char note[3] = {0x90, static_cast<unsigned char>(i % 128), 100};
        engine.AddMidiEvent(700, 0, note, 3);
    }
    probe.ClearCalls();
    engine.SetTail({nuv::ETailMode::kNone});
    RenderAll(engine, std::vector<float>(2048, 0.0f));
    // More than a block holds at frame 700: the block from 512 is split there, and 300, 300,
    // 300 and 100 are delivered one after the other before the one call from frame 700.
    std::vector<int> sizes;
    int processingBetween = 0;
    // Counts processing calls only after the first delivery and before the fourth. The call that
    // renders from frame 700 comes after the fourth, so it is not counted.
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        if (call.kind == kProbeDispatcher && call.opcode == effProcessEvents)
            sizes.push_back(call.numEvents);
        else if (call.kind == kProbeProcessReplacing && !sizes.empty() && sizes.size() < 4)
            ++processingBetween;
    }
    EXPECT_EQ(sizes, (std::vector<int>{300, 300, 300, 100}));
    EXPECT_EQ(processingBetween, 0);
    // Without the events the grid would be 0, 512, 1024, 1536. The split at 700 cuts the second
    // block into 188 and 324 frames, and the next block is back on the grid at 1024.
    EXPECT_EQ(BlockStarts(probe), (std::vector<long>{0, 512, 700, 1024, 1536}));
}

// With this setting each event gets the delta 0, because a block begins where it lies. Two events
// on frame 100 share one start, and the grid's own start at 512 stays between those at 200 and
// 600.
TEST(RenderEngine, SplitAtEventsStartsABlockAtEachEventsFrame)
{
    ProbeHandle probe;
    MidiProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    engine.SetSplitAtEvents(true);
    const unsigned char note[3] = {0x90, 60, 100};
    for (long frame : {100L, 100L, 200L, 600L})
        engine.AddMidiEvent(frame, 0, note, 3);
    probe.ClearCalls();
    engine.SetTail({nuv::ETailMode::kNone});
    RenderAll(engine, std::vector<float>(1024, 0.0f));
    EXPECT_EQ(BlockStarts(probe), (std::vector<long>{0, 100, 200, 512, 600}));
    // Looks at the first event of each delivery; the absolute frames checked next cover the second
    // event on frame 100.
    for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher, effProcessEvents))
        EXPECT_EQ(call->first[0].deltaFrames, 0);
    EXPECT_EQ(EventFrames(probe), (std::vector<long>{100, 100, 200, 600}));
}

// A caller that streams: every Process renders all it is given and returns as many frames; the
// grid stays, so a block is split where a call ends.
TEST(RenderEngine, RenderEachCallReturnsEveryFrameOfEachCall)
{
    ProbeHandle probe;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    engine.SetRenderEachCall(true);
    probe.ClearCalls();
    std::vector<float> input(300, 0.5f);
    const float* in[1] = {input.data()};
    Channels out(engine.GetOutputChannels(), 300);
    std::vector<long> returned;
    // The same 300 frames go in and the same output is overwritten each time, since only the
    // counts and the block starts are checked.
    for (int call = 0; call < 3; ++call)
        returned.push_back(engine.Process(in, 1, out.pointers.data(), 300));
    EXPECT_EQ(returned, (std::vector<long>{300, 300, 300}));
    // The second call covers frames 300 to 600 and crosses the grid at 512, so it takes two
    // processing calls; the first and the third take one each.
    EXPECT_EQ(BlockStarts(probe), (std::vector<long>{0, 300, 512, 600}));
    // Finish is not called, so this total comes from the three Process calls alone.
    EXPECT_EQ(engine.GetFigures().framesOut, 900);
}

// ---------------------------------------------------------------------------------------------
// Parameter changes and the block grid

TEST(RenderEngine, ParameterChangeSplitsTheBlockAtItsFrame)
{
    ProbeHandle probe;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    ASSERT_TRUE(engine.AddParameterChange({1000, 0, 1, 0.75f}));
    // A second change on the same frame must not split the block again, and it has to reach the
    // plug-in after the one added before it.
    ASSERT_TRUE(engine.AddParameterChange({1000, 0, 2, 0.25f}));
    ASSERT_TRUE(engine.AddParameterChange({1536, 0, 1, 0.5f})); // on the grid: no extra split
    probe.ClearCalls();
    engine.SetTail({nuv::ETailMode::kNone});
    RenderAll(engine, std::vector<float>(2048, 0.0f));
    EXPECT_EQ(BlockStarts(probe), (std::vector<long>{0, 512, 1000, 1024, 1536}));
    // Each change comes just before the block that starts at its frame.
    long blockStart = 0;
    std::vector<std::pair<long, int>> changes; // (frame, index)
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        // The start moves on only at a processing call, so a change recorded before that call is
        // listed with the frame where its block begins.
        if (call.kind == kProbeProcessReplacing) blockStart += call.frames;
        if (call.kind == kProbeSetParameter) changes.push_back({blockStart, call.index});
    }
    EXPECT_EQ(changes, (std::vector<std::pair<long, int>>{{1000, 1}, {1000, 2}, {1536, 1}}));
    // The change at 1536 is the last for parameter 1, so its value replaces the 0.75 set at 1000.
    EXPECT_FLOAT_EQ(p.plugin->GetParameter(1), 0.5f);
}

TEST(RenderEngine, TempoChangeSplitsTheBlockAndMovesTheTransport)
{
    ProbeHandle probe;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    ASSERT_TRUE(engine.AddTempoChange(300, 90.0));
    probe.ClearCalls();
    // One grid block long, so a second start can come only from the tempo change.
    std::vector<float> in(512, 0.0f);
    Channels out(2, 512);
    const float* input = in.data();
    // Uses Process alone, without Finish, so the host's time still describes the block that began
    // at frame 300.
    engine.Process(&input, 1, out.pointers.data(), 512);
    EXPECT_EQ(BlockStarts(probe), (std::vector<long>{0, 300}));
    const VstTimeInfo& time = p.host.m_VstTimeInfo;
    EXPECT_DOUBLE_EQ(time.samplePos, 300.0);
    EXPECT_DOUBLE_EQ(time.tempo, 90.0);
    // The 300 frames before the change ran at 120, the tempo in force until then, so the position
    // is 300 * 2 / 44100, about 0.0136 quarters. Only the tempo field shows the new 90.
    EXPECT_NEAR(time.ppqPos, 300.0 * 120.0 / 60.0 / kRate, 1e-12);
    EXPECT_TRUE(time.flags & kVstTransportPlaying);
    EXPECT_TRUE(time.flags & kVstPpqPosValid);
}

// ---------------------------------------------------------------------------------------------
// Buffers, alignment and length

TEST(RenderEngine, EveryCallGetsSeparateInputAndOutputArrays)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* a = nuvtest::LoadProbe(host);
    CVst2Plugin* b = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    ASSERT_TRUE(engine.AddChain({a, b}));
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    probe.ClearCalls();
    engine.SetTail({nuv::ETailMode::kNone});
    RenderAll(engine, std::vector<float>(1000, 0.5f));
    const auto calls = probe.CallsOf(kProbeProcessReplacing);
    ASSERT_FALSE(calls.empty());
    for (const ProbeCall* call : calls)
    {
        ASSERT_NE(call->inputs, call->outputs);
        // The pointer arrays are read here, after the render, so the engine must still be alive at
        // this point.
        float** in = static_cast<float**>(call->inputs);
        float** out = static_cast<float**>(call->outputs);
        // Two runs of 256 floats are apart when one ends at or before the start of the other. The
        // full block size is used even for the shorter last block of the 1000 frames.
        for (int i = 0; i < 2; ++i)
            for (int o = 0; o < 2; ++o)
                EXPECT_TRUE(in[i] + 256 <= out[o] || out[o] + 256 <= in[i])
                    << "input " << i << " overlaps output " << o;
    }
}

struct LengthCase
{
    long blockSize;
    long inputFrames;
    long reportedLatency; // initialDelay the probe reports, without delaying anything
    long chunk;           // 0: one call
};

class RenderLength : public testing::TestWithParam<LengthCase>
{
};

// The probe passes its input through at once, so a reported latency shows as output early by
// that much: the engine drops that many frames at the start and renders them at the end.
TEST_P(RenderLength, TailNoneKeepsTheInputLengthAndTheLatencyIsRemoved)
{
    const LengthCase c = GetParam();
    ProbeHandle probe;
    LoadedProbe p(probe);
    // Reported from the first processing call on, as LSP's and Zam's plug-ins do.
    probe.Script().delayAtProcess = static_cast<VstInt32>(c.reportedLatency);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, c.blockSize));
    engine.SetTail({nuv::ETailMode::kNone});
    // Each sample holds its frame number plus one, so an output value tells which input frame it
    // came from, and a zero cannot be mistaken for input.
    std::vector<float> ramp(static_cast<size_t>(c.inputFrames));
    for (long i = 0; i < c.inputFrames; ++i)
        ramp[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    const std::vector<float> out = RenderAll(engine, ramp, c.chunk);
    ASSERT_EQ(static_cast<long>(out.size()), c.inputFrames);
    for (long i = 0; i < c.inputFrames; ++i)
    {
        // With 1000 frames and a reported latency of 700, out[0] is 701 and out[299] is 1000; from
        // frame 300 on the input has run out and the rest is zero.
        const float expected = i + c.reportedLatency < c.inputFrames
                                   ? static_cast<float>(i + c.reportedLatency + 1)
                                   : 0.0f;
        // Stops at the first wrong frame, as one shift would otherwise report thousands of them.
        ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "frame " << i;
    }
    EXPECT_EQ(engine.GetFigures().latency, c.reportedLatency);
    EXPECT_EQ(engine.GetFigures().framesOut, c.inputFrames);
    // The frames rendered at the end to make up for the latency belong to the content and are not
    // counted as tail.
    EXPECT_EQ(engine.GetFigures().tailFrames, 0);
}

// The cases include latencies longer than a block (700 with 64, 4096 with 512), a latency longer
// than half the input, chunks that do not match the grid (333 and 1), and inputs shorter than one
// block, down to a single frame.
INSTANTIATE_TEST_SUITE_P(Probe, RenderLength,
                         testing::Values(LengthCase{512, 10000, 0, 0},
                                         LengthCase{512, 10000, 100, 0},
                                         LengthCase{64, 1000, 700, 0}, LengthCase{512, 300, 0, 0},
                                         LengthCase{512, 10000, 4096, 333},
                                         LengthCase{100, 9999, 220, 1}, LengthCase{512, 1, 0, 0}));

// The alignment stays at the latency of the first block; the growth lengthens a fixed tail.
TEST(RenderEngine, LatencyThatGrowsLaterIsReportedAndRenderedAtTheEnd)
{
    ProbeHandle probe;
    probe.Script().delayAtProcess = 100;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    nuv::STailSettings tail;
    tail.mode = nuv::ETailMode::kFixed;
    // A fixed tail of no length, so that frames beyond the 4096 of input can come only from the
    // growth in latency.
    tail.seconds = 0.0;
    engine.SetTail(tail);
    std::vector<float> ramp(4096);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i + 1);
    // Leaves room for the 4296 frames expected and for the 1000 that each Finish call may still
    // write.
    Channels out(2, 8192);
    const float* input = ramp.data();
    // Frames are dropped at the start for the latency, so the place to write next follows the
    // returned counts and not the frames passed in.
    long written = engine.Process(&input, 1, out.pointers.data(), 2048);
    // Changed between two Process calls, so the engine has already aligned itself by the 100
    // frames when the new value appears.
    probe.Script().delayAtProcess = 300;
    input += 2048;
    written += engine.Process(&input, 1, out.At(written), 2048);
    // Finish is called until it returns 0, each time writing behind what is already there.
    while (long n = engine.Finish(out.At(written), 1000))
        written += n;
    const nuv::SNodeFigures& figures = engine.GetNodeFigures(0);
    EXPECT_EQ(figures.latencyFirst, 100);
    EXPECT_EQ(figures.latencyMax, 300);
    EXPECT_EQ(figures.latencyLast, 300);
    EXPECT_TRUE(figures.latencyChanged);
    EXPECT_EQ(engine.GetFigures().latency, 100);
    // The extra 200 frames are the largest latency less the first, 300 - 100.
    EXPECT_EQ(written, 4096 + 200);
    EXPECT_EQ(out.data[0][0], 101.0f); // aligned by the first latency throughout
}

TEST(RenderEngine, FixedTailAddsItsLength)
{
    ProbeHandle probe;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    nuv::STailSettings tail;
    tail.mode = nuv::ETailMode::kFixed;
    tail.seconds = 0.5;
    engine.SetTail(tail);
    const std::vector<float> out = RenderAll(engine, std::vector<float>(1000, 0.25f));
    // The tail is 0.5 * 44100 = 22050 frames and follows the 1000 frames of input.
    EXPECT_EQ(out.size(), 1000u + 22050u);
    EXPECT_EQ(engine.GetFigures().tailFrames, 22050);
}

TEST(RenderEngine, InstrumentWithoutInputRendersItsEventsAndTheTail)
{
    ProbeHandle probe;
    MidiProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    const unsigned char off[3] = {0x80, 60, 0};
    engine.AddMidiEvent(5000, 0, off, 3);
    engine.SetContentLength(4000); // shorter than the events: they win
    nuv::STailSettings tail;
    tail.mode = nuv::ETailMode::kAuto;
    engine.SetTail(tail);
    // With no input the length comes from the schedule: an event on frame 5000 needs 5001 frames.
    // The quiet that ends the tail adds 0.2 * 44100 = 8820.
    const std::vector<float> out = RenderAll(engine, {});
    // The probe is silent: the auto tail ends after 200 ms of quiet.
    EXPECT_EQ(out.size(), 5001u + 8820u);
}

// ---------------------------------------------------------------------------------------------
// A plug-in that throws, the listener, the graph

TEST(RenderEngine, PluginThatThrowsIsSilencedFromItsBlockOn)
{
    ProbeHandle probe;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    std::vector<float> in(2048, 1.0f);
    Channels out(2, 2048);
    const float* input = in.data();
    EXPECT_EQ(engine.Process(&input, 1, out.pointers.data(), 1024), 1024);
    // Switched on between the calls, at frame 1024 on the block grid, so the frame of the crash is
    // known exactly.
    probe.Script().throwInProcess = 1;
    input += 1024;
    // The call still returns all its frames; the silence takes the place of the plug-in's output
    // and the length of the render does not change.
    EXPECT_EQ(engine.Process(&input, 1, out.At(1024), 1024), 1024);
    EXPECT_TRUE(engine.GetNodeFigures(0).crashed);
    EXPECT_EQ(engine.GetNodeFigures(0).crashFrame, 1024);
    EXPECT_EQ(out.data[0][1023], 1.0f);
    EXPECT_EQ(out.data[0][1024], 0.0f);
    EXPECT_EQ(out.data[0][2047], 0.0f);
    // Called once more (the block that threw), then never again.
    EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 3u);
    // The script no longer throws, yet a new engine refuses the plug-in: the crash outlasts the
    // engine in which it happened.
    probe.Script().throwInProcess = 0;
    CRenderEngine again(p.host);
    again.AddNode(p.plugin);
    EXPECT_FALSE(again.Prepare(kRate, 512));
    // The first engine is still alive on this host, which is a reason for refusal too, so the text
    // is checked to tell the two apart.
    EXPECT_NE(std::string(again.GetError()).find("crashed"), std::string::npos);
}

// Gives the same answer for every plug-in, one that differs from the engine's, so the level
// returned shows which of the two listeners replied.
struct Recorder : IHostExtensions
{
    bool ProcessLevel(CVst2Plugin*, VstIntPtr& level) override
    {
        level = kVstProcessLevelRealtime;
        return true;
    }
};

TEST(RenderEngine, ListenerAnswersOfflineForItsNodesAndIsPutBack)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* node = nuvtest::LoadProbe(host);
    CVst2Plugin* other = nuvtest::LoadProbe(host);
    Recorder before;
    // Must be set before Prepare, which puts the engine's listener in its place and has to pass on
    // questions about plug-ins that are not its nodes.
    host.SetExtensions(&before);
    {
        CRenderEngine engine(host);
        engine.AddNode(node);
        ASSERT_TRUE(engine.Prepare(kRate, 512));
        IHostExtensions* listener = host.GetExtensions();
        ASSERT_NE(listener, &before);
        VstIntPtr level = 0;
        EXPECT_TRUE(listener->ProcessLevel(node, level));
        EXPECT_EQ(level, kVstProcessLevelOffline);
        // `other` is loaded in the same host but was not added to the engine, so the earlier
        // listener's answer has to come through.
        EXPECT_TRUE(listener->ProcessLevel(other, level));
        EXPECT_EQ(level, kVstProcessLevelRealtime);
        EXPECT_TRUE(listener->TakeMidiOutput(node));
        EXPECT_FALSE(listener->TakeMidiOutput(other));
        // The last argument is the new latency, which the node's figures show at once, with no
        // block rendered.
        EXPECT_TRUE(listener->IOChanged(node, 2, 2, 64));
        EXPECT_EQ(engine.GetNodeFigures(0).latencyMax, 64);
    }
    // The inner scope has ended and destroyed the engine, which puts the earlier listener back.
    EXPECT_EQ(host.GetExtensions(), &before);
    // `before` is declared after the host and so is destroyed first; without this the host would
    // be left with a pointer to a dead object.
    host.SetExtensions(nullptr);
}

// Through the host's callback: a plug-in asking from inside processing hears "offline".
TEST(RenderEngine, PluginAskingFromProcessingIsToldItRunsOffline)
{
    ProbeHandle probe;
    probe.AddTrigger(kProbeOnProcess, audioMasterGetCurrentProcessLevel);
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    RenderAll(engine, std::vector<float>(512, 0.0f));
    // Shows that the question was really asked, so the result below is an answer and not a
    // starting value.
    EXPECT_GT(probe.Script().triggers[0].fired, 0);
    EXPECT_EQ(probe.Script().triggers[0].result, kVstProcessLevelOffline);
}

// Both probes send a note at frame 5 of each block: the first's reach the second on that
// frame, and both are listed with their node and frame.
TEST(RenderEngine, MidiOutputFeedsTheNextNodeAndIsListed)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    probe.AddTrigger(kProbeOnProcess, audioMasterProcessEvents);
    VstMidiEvent& sent = probe.Script().midiOut[0];
    sent.type = kVstMidiType;
    sent.byteSize = sizeof(VstMidiEvent);
    sent.deltaFrames = 5;
    sent.midiData[0] = static_cast<char>(0x90);
    sent.midiData[1] = 64;
    sent.midiData[2] = 90;
    probe.Script().numMidiOut = 1;
    CVst2Host host;
    CVst2Plugin* a = nuvtest::LoadProbe(host);
    CVst2Plugin* b = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    ASSERT_TRUE(engine.AddChain({a, b}));
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    probe.ClearCalls();
    std::vector<float> in(512, 0.0f);
    const float* input = in.data();
    Channels out(2, 512);
    ASSERT_EQ(engine.Process(&input, 1, out.pointers.data(), 512), 512);
    const std::vector<nuv::SRenderMidiOut>& listed = engine.GetMidiOutput();
    // Two nodes, two blocks of 256 frames and one note each make four entries.
    ASSERT_EQ(listed.size(), 4u);
    // Frames are absolute: the second block starts at 256, so its notes lie on 256 + 5 = 261.
    // Within a block the entries follow the order in which the nodes ran.
    const int64_t frames[4] = {5, 5, 261, 261};
    const int nodes[4] = {0, 1, 0, 1};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(listed[i].frame, frames[i]);
        EXPECT_EQ(listed[i].node, nodes[i]);
        EXPECT_EQ(listed[i].data[1], 64);
    }
    // No event was scheduled, so the only deliveries are the first node's notes passed to the
    // second. The first delivery therefore gives the second node's instance, and filtering by it
    // counts each block once.
    const auto deliveries = probe.CallsOf(kProbeDispatcher, effProcessEvents);
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(EventFrames(probe, nullptr, deliveries[0]->instance), (std::vector<long>{5, 261}));
    EXPECT_EQ(engine.GetNodeFigures(1).eventsDelivered, 2);
    EXPECT_EQ(engine.GetNodeFigures(0).midiOutEvents, 2);
}

TEST(RenderEngine, CycleAndUnknownNodesAreRefused)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* a = nuvtest::LoadProbe(host);
    CVst2Plugin* b = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    // AddNode returns the node's index, counted from 0 in the order of adding; Connect takes these
    // indexes, source first. A plug-in already added or a null one gives -1 and uses up no index,
    // so `b` becomes node 1.
    EXPECT_EQ(engine.AddNode(a), 0);
    EXPECT_EQ(engine.AddNode(a), -1);
    EXPECT_EQ(engine.AddNode(nullptr), -1);
    EXPECT_EQ(engine.AddNode(b), 1);
    EXPECT_TRUE(engine.Connect(0, 1));
    // Node 0 already feeds node 1, so this connection would close a loop.
    EXPECT_FALSE(engine.Connect(1, 0));
    EXPECT_FALSE(engine.Connect(0, 0));
    EXPECT_FALSE(engine.Connect(0, 2));
    CRenderEngine empty(host);
    EXPECT_FALSE(empty.Prepare(kRate, 512));
    EXPECT_STRNE(empty.GetError(), "");
}

TEST(RenderEngine, SecondEngineOnOneHostIsRefused)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* a = nuvtest::LoadProbe(host);
    CRenderEngine first(host);
    first.AddNode(a);
    ASSERT_TRUE(first.Prepare(kRate, 512));
    CRenderEngine second(host);
    // Adding the plug-in is not what fails: the clash shows in Prepare, while the first engine
    // still holds the host.
    second.AddNode(a);
    EXPECT_FALSE(second.Prepare(kRate, 512));
    EXPECT_NE(std::string(second.GetError())
                  .find("another render engine is using the host of "
                        "plug-in"),
              std::string::npos);
    EXPECT_TRUE(first.Prepare(kRate, 256)); // preparing again keeps its own listener
}

// A chain whose nodes were added last to first: the order comes from the connections.
TEST(RenderEngine, OrderComesFromTheConnections)
{
    ProbeHandle probe;
    probe.Script().processGain = 0.5f;
    probe.Script().processOffset = 1.0f;
    CVst2Host host;
    CVst2Plugin* first = nuvtest::LoadProbe(host);
    CVst2Plugin* second = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    engine.AddNode(second);
    engine.AddNode(first);
    // `second` was added first and is node 0, so the signal runs from node 1 to node 0, against
    // the order of adding.
    ASSERT_TRUE(engine.Connect(1, 0));
    ASSERT_TRUE(engine.Prepare(kRate, 64));
    ASSERT_TRUE(engine.Prepare(kRate, 512)); // again, with new buffers
    engine.SetTail({nuv::ETailMode::kNone});
    const std::vector<float> out = RenderAll(engine, std::vector<float>(1000, 2.0f));
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[0], (2.0f * 0.5f + 1.0f) * 0.5f + 1.0f);
    EXPECT_EQ(out[999], out[0]);
}

// Two sources into one node: its input is their sum; the output is the last node's.
TEST(RenderEngine, TwoSourcesAreSummedIntoTheirTarget)
{
    ProbeHandle probe;
    probe.Script().processGain = 0.5f;
    CVst2Host host;
    CVst2Plugin* a = nuvtest::LoadProbe(host);
    CVst2Plugin* b = nuvtest::LoadProbe(host);
    CVst2Plugin* mix = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    engine.AddNode(mix);
    engine.AddNode(a);
    engine.AddNode(b);
    // Nodes 1 and 2 have no source of their own, so each takes the render's input; node 0 takes
    // what the two of them put out.
    ASSERT_TRUE(engine.Connect(1, 0));
    ASSERT_TRUE(engine.Connect(2, 0));
    ASSERT_TRUE(engine.Prepare(kRate, 512));
    engine.SetTail({nuv::ETailMode::kNone});
    const std::vector<float> out = RenderAll(engine, std::vector<float>(1000, 1.0f));
    ASSERT_EQ(out.size(), 1000u);
    // A single source reaching the target would give 0.25, so this value needs both.
    EXPECT_EQ(out[0], 0.5f); // (0.5 + 0.5) * 0.5
    EXPECT_EQ(out[999], 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Allocation

TEST(RenderEngine, RenderingTenThousandNotesAllocatesNothingPerBlock)
{
    ProbeHandle probe;
    MidiProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    // The third argument makes room for the 20000 events, a note-on and a note-off for each of
    // 10000 notes, before the counting starts.
    ASSERT_TRUE(engine.Prepare(kRate, 64, 20000));
    for (int i = 0; i < 10000; ++i)
    {
        const unsigned char on[3] = {0x90, static_cast<unsigned char>(i % 128), 100};
        const unsigned char off[3] = {0x80, static_cast<unsigned char>(i % 128), 0};
        engine.AddMidiEvent(i * 37, 0, on, 3);
        engine.AddMidiEvent(i * 37 + 20, 0, off, 3);
        // Every hundredth note also brings a parameter change, five frames after its start, so
        // splits are part of what is measured. The values run from 0 to 6/7.
        if (i % 100 == 0) engine.AddParameterChange({i * 37 + 5, 0, 0, (i % 7) / 7.0f});
    }
    // Built before the count is taken, since its arrays are allocations as well.
    Channels out(2, 4096);
    const uint64_t counted = nuvtest::AllocationCount();
    auto counting = std::make_unique<int>(1); // the counter sees an allocation
    ASSERT_GT(nuvtest::AllocationCount(), counted);
    // Taken after the check of the counter, so that the allocation made for it is not included.
    const uint64_t before = nuvtest::AllocationCount();
    // Nothing was passed to Process, so Finish renders the whole schedule. The loop must not
    // allocate anything itself, because the counter would see that too.
    while (engine.Finish(out.pointers.data(), 4096) > 0)
    {
    }
    EXPECT_EQ(nuvtest::AllocationCount() - before, 0u);
    // Shows that the loop really rendered the notes; a render that stopped early could also have
    // allocated nothing.
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, 20000);
}

// ---------------------------------------------------------------------------------------------
// The tempo map

struct TempoCase
{
    int64_t frame;
    double ppq;
    double barStart;
    double tempo;
    int numerator;
};

// At 48000 frames a second a quarter takes 24000 frames at 120 and 48000 at 60. The changes at
// frame 96000 thus fall on quarter 4, and 48000 * 4 frames later the position is 8, inside the 3/4
// bar that began at 7.
TEST(TempoMap, PositionsFollowTempoAndSignatureChanges)
{
    nuv::CTempoMap map;
    // Sets the rate and leaves a tempo of 120 and four beats to the bar, as the first case
    // expects.
    map.Clear(48000.0);
    ASSERT_TRUE(map.AddTempo(96000, 60.0));     // 4 quarters at 120, then 60
    ASSERT_TRUE(map.AddSignature(96000, 3, 4)); // a 3/4 bar starts at quarter 4
    // A tempo of 0 and a signature with a denominator of 0 are refused.
    EXPECT_FALSE(map.AddTempo(10, 0.0));
    EXPECT_FALSE(map.AddSignature(10, 3, 0));
    const TempoCase cases[] = {
        {0, 0.0, 0.0, 120.0, 4},
        {24000, 1.0, 0.0, 120.0, 4},
        {95999, 4.0 - 1.0 / 24000, 0.0, 120.0, 4},
        {96000, 4.0, 4.0, 60.0, 3},
        {96000 + 48000 * 3, 7.0, 7.0, 60.0, 3},
        {96000 + 48000 * 4, 8.0, 7.0, 60.0, 3},
    };
    for (const TempoCase& c : cases)
    {
        const nuv::CTempoMap::SPosition at = map.At(c.frame);
        EXPECT_NEAR(at.ppq, c.ppq, 1e-9) << "frame " << c.frame;
        EXPECT_NEAR(at.barStartPpq, c.barStart, 1e-9) << "frame " << c.frame;
        EXPECT_EQ(at.tempo, c.tempo) << "frame " << c.frame;
        EXPECT_EQ(at.numerator, c.numerator) << "frame " << c.frame;
    }
    // The refused entries at frame 10 left nothing behind, or this would return 10.
    EXPECT_EQ(map.NextChangeAfter(0), 96000);
    // The search starts after the given frame, so a change on that frame does not count; INT64_MAX
    // means that no change follows.
    EXPECT_EQ(map.NextChangeAfter(96000), INT64_MAX);
}
} // namespace
