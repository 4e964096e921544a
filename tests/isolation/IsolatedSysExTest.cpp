// SysEx through isolated plug-ins, on the probe that sends back every event it receives
// (probe_midi): messages given to the engine come back with the same bytes at the same frames
// from the probe alone, from two probes one after the other (the first's output feeding the
// second) in this process, each in a worker of its own, mixed, and both in one worker. SysEx
// beyond a block's room in the region is refused whole and counted, never cut, both ways (the
// dying plug-in's flood on the way out). And the names the probe gives its drum keys, isolated
// as in process.
#include "IsolatedRenderSupport.h"

#include <algorithm>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace
{
// One MIDI event the last node of a render sent out, or one given to the first.
struct SEvent
{
    int64_t frame;
    std::vector<unsigned char> bytes; // a short message's three bytes, or F0 ... F7

    bool operator==(const SEvent& other) const
    {
        return frame == other.frame && bytes == other.bytes;
    }
};

std::ostream& operator<<(std::ostream& out, const SEvent& event)
{
    out << "{frame " << event.frame << ", " << event.bytes.size() << " bytes:";
    for (size_t i = 0; i < event.bytes.size() && i < 8; ++i)
        out << ' ' << std::hex << int(event.bytes[i]) << std::dec;
    return out << "}";
}

std::vector<unsigned char> SysEx(size_t size, unsigned char seed)
{
    std::vector<unsigned char> bytes(size);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    for (size_t i = 1; i + 1 < size; ++i)
        bytes[i] = static_cast<unsigned char>((seed + i * 7) & 0x7F);
    return bytes;
}

// What goes in: SysEx of 3 to 1000 bytes (the probe sends back up to 1024), notes between and
// on the same frames, two messages in one block and one across the render's call boundary.
std::vector<SEvent> Given()
{
    return {
        {100, {0x90, 36, 100}}, {100, SysEx(6, 1)},    {130, SysEx(1000, 2)},
        {999, SysEx(3, 3)},     {1000, {0x80, 36, 0}}, {2500, SysEx(300, 4)},
        {2501, {0x90, 42, 90}}, {2501, SysEx(64, 5)},  {4000, {0x80, 42, 0}},
    };
}

enum class EHost
{
    kInProcess,
    kIsolated,  // a worker of its own
    kOneWorker, // the probes of the case all in one worker
};

struct SSysExCase
{
    const char* name;
    std::vector<EHost> probes;
};

void PrintTo(const SSysExCase& test, std::ostream* out)
{
    *out << test.name;
}

struct SRendered
{
    std::string error;
    std::vector<SEvent> sent; // by the last node
    std::vector<nuv::SNodeFigures> figures;
};

// Renders 6000 frames of the probes in series, blocks of 256, calls of 1000, `given` to the
// first, and gathers what the last sends out.
SRendered Render(const std::vector<EHost>& probes, const std::vector<SEvent>& given = Given())
{
    SRendered result;
    nuvtest::UseBuiltWorker();
    CVst2Host host;
    nuv::CRenderEngine engine(host);
    std::vector<std::unique_ptr<nuv::CIsolatedPlugin>> isolated;
    std::vector<std::string> shared;
    int before = -1;
    for (EHost where : probes)
    {
        if (where == EHost::kOneWorker)
        {
            shared.push_back(NUV_PROBE_MIDI_PATH);
            continue;
        }
        int node = -1;
        if (where == EHost::kIsolated)
        {
            isolated.emplace_back(new nuv::CIsolatedPlugin);
            if (!isolated.back()->Load(NUV_PROBE_MIDI_PATH))
            {
                result.error = isolated.back()->GetError();
                return result;
            }
            node = engine.AddPluginNode(isolated.back().get());
        }
        else
        {
            CVst2Plugin* loaded = host.LoadPlugin(NUV_PROBE_MIDI_PATH);
            if (!loaded)
            {
                result.error = host.GetLoadError();
                return result;
            }
            node = engine.AddNode(loaded);
        }
        if (node < 0 || (before >= 0 && !engine.Connect(before, node)))
        {
            result.error = "the chain could not be built";
            return result;
        }
        before = node;
    }
    if (!shared.empty())
    {
        isolated.emplace_back(new nuv::CIsolatedPlugin);
        if (!isolated.back()->LoadChain(shared))
        {
            result.error = isolated.back()->GetError();
            return result;
        }
        before = engine.AddPluginNode(isolated.back().get());
    }
    if (!engine.Prepare(nuvtest::kRenderRate, 256))
    {
        result.error = engine.GetError();
        return result;
    }
    for (const SEvent& event : given)
    {
        const bool queued =
            event.bytes[0] == 0xF0
                ? engine.AddSysExEvent(event.frame, 0, event.bytes.data(), event.bytes.size())
                : engine.AddMidiEvent(event.frame, 0, event.bytes.data(), event.bytes.size());
        if (!queued)
        {
            result.error = engine.GetError();
            return result;
        }
    }
    engine.SetContentLength(6000);
    std::vector<float> left(1000), right(1000);
    float* outputs[2] = {left.data(), right.data()};
    while (engine.Finish(outputs, 1000) > 0)
        for (const nuv::SRenderMidiOut& out : engine.GetMidiOutput())
        {
            if (out.node != before) continue;
            SEvent event{out.frame, {}};
            if (out.sysexSize > 0)
            {
                const unsigned char* bytes = engine.GetMidiOutputSysEx(out);
                if (bytes) event.bytes.assign(bytes, bytes + out.sysexSize);
            }
            else
                event.bytes.assign(out.data, out.data + 3);
            result.sent.push_back(event);
        }
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        result.figures.push_back(engine.GetNodeFigures(node));
    return result;
}

class IsolatedSysEx : public ::testing::TestWithParam<SSysExCase>
{
};

TEST_P(IsolatedSysEx, ComesBackWithItsBytesAtItsFramesAsInProcess)
{
    const SSysExCase& test = GetParam();
    const SRendered here = Render(std::vector<EHost>(test.probes.size(), EHost::kInProcess));
    const SRendered there = Render(test.probes);
    ASSERT_EQ(here.error, "");
    ASSERT_EQ(there.error, "");
    EXPECT_EQ(here.sent, Given());
    EXPECT_EQ(there.sent, here.sent);
    for (const nuv::SNodeFigures& figures : there.figures)
        EXPECT_EQ(figures.midiOutDropped, 0);
}

const SSysExCase kCases[] = {
    {"Isolated", {EHost::kIsolated}},
    {"TwoIsolated", {EHost::kIsolated, EHost::kIsolated}},
    {"IsolatedThenInProcess", {EHost::kIsolated, EHost::kInProcess}},
    {"InProcessThenIsolated", {EHost::kInProcess, EHost::kIsolated}},
    {"OneWorkerAlone", {EHost::kOneWorker}},
    {"TwoInOneWorker", {EHost::kOneWorker, EHost::kOneWorker}},
    {"ThreeInOneWorker", {EHost::kOneWorker, EHost::kOneWorker, EHost::kOneWorker}},
};
INSTANTIATE_TEST_SUITE_P(Isolation, IsolatedSysEx, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SSysExCase>& info)
                         { return std::string(info.param.name); });

// A block's SysEx beyond the request's area: the messages that fit go whole, the one after is
// refused and counted, none is cut.
TEST(IsolatedSysExLimits, InputBeyondTheBlocksAreaIsRefusedWholeAndCounted)
{
    nuvtest::UseBuiltWorker();
    nuv::CIsolatedPlugin probe;
    ASSERT_TRUE(probe.Load(NUV_PROBE_MIDI_PATH)) << probe.GetError();
    ASSERT_TRUE(probe.Initialize(nuvtest::kRenderRate, 64)) << probe.GetError();
    const std::vector<unsigned char> large = SysEx(60000, 9), small = SysEx(10, 8);
    std::vector<nuv::SNodeMidiEvent> events(4, nuv::SNodeMidiEvent{0, {0xF0, 0, 0, 0}});
    const std::vector<unsigned char>* bytes[4] = {&large, &large, &large, &small};
    for (int i = 0; i < 4; ++i)
    {
        events[size_t(i)].deltaFrames = 10 + i;
        events[size_t(i)].sysex = bytes[i]->data();
        events[size_t(i)].sysexSize = static_cast<uint32_t>(bytes[i]->size());
    }
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    nuv::SNodeBlock block;
    block.outputs = outputs;
    block.numOutputs = 2;
    block.frames = 64;
    block.events = events.data();
    block.numEvents = 4;
    ASSERT_TRUE(probe.Process(block)) << probe.GetError();
    EXPECT_EQ(probe.GetSysExInputDropped(), 1);
    // The probe sends back the first 1024 bytes of each message it received.
    const SMidiOutEvent* sent = nullptr;
    ASSERT_EQ(probe.GetMidiOutput(sent), 3);
    const int frames[3] = {10, 11, 13};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(sent[i].deltaFrames, frames[i]);
        const std::vector<unsigned char>& given = i < 2 ? large : small;
        ASSERT_EQ(sent[i].sysexSize, long(std::min<size_t>(given.size(), 1024)));
        EXPECT_TRUE(std::equal(given.begin(), given.begin() + sent[i].sysexSize, sent[i].sysex));
    }
}
// Through the engine, the message a worker had no room for is not counted as delivered, and the
// probe sends back the others.
TEST(IsolatedSysExLimits, TheEngineCountsOnlyTheSysExThatReachedTheWorker)
{
    const std::vector<SEvent> given = {
        {300, SysEx(60000, 1)}, {301, SysEx(60000, 2)}, {302, SysEx(60000, 3)}};
    const SRendered here = Render({EHost::kInProcess}, given);
    const SRendered there = Render({EHost::kIsolated}, given);
    ASSERT_EQ(here.error, "");
    ASSERT_EQ(there.error, "");
    ASSERT_EQ(here.figures.size(), 1u);
    ASSERT_EQ(there.figures.size(), 1u);
    EXPECT_EQ(here.figures[0].eventsDelivered, 3);
    EXPECT_EQ(there.figures[0].eventsDelivered, 2);
    ASSERT_EQ(here.sent.size(), 3u);
    ASSERT_EQ(there.sent.size(), 2u);
    EXPECT_EQ(there.sent[0], here.sent[0]);
    EXPECT_EQ(there.sent[1], here.sent[1]);
}

// The dying plug-in's flood: three messages of 60000 bytes a block, at frames 1, 2 and 3; the
// reply's area holds two of them, which come whole, and the third is counted as dropped.
TEST(IsolatedSysExLimits, OutputBeyondTheRepliesAreaIsDroppedWholeAndCounted)
{
    nuvtest::UseBuiltWorker();
    nuv::CIsolatedPlugin dying;
    ASSERT_TRUE(dying.Load(NUV_DYING_PATH)) << dying.GetError();
    ASSERT_TRUE(dying.Initialize(nuvtest::kRenderRate, 64)) << dying.GetError();
    ASSERT_TRUE(dying.SetParameter(2, 14.0f / 32.0f)) << dying.GetError();
    std::vector<float> in(64, 0.0f), left(64), right(64);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {left.data(), right.data()};
    nuv::SNodeBlock block;
    block.inputs = inputs;
    block.numInputs = 2;
    block.outputs = outputs;
    block.numOutputs = 2;
    block.frames = 64;
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(dying.Process(block)) << dying.GetError();
        const SMidiOutEvent* sent = nullptr;
        ASSERT_EQ(dying.GetMidiOutput(sent), 2);
        EXPECT_EQ(dying.GetMidiOutputDropped(), 1);
        for (int m = 0; m < 2; ++m)
        {
            EXPECT_EQ(sent[m].deltaFrames, m + 1);
            EXPECT_EQ(sent[m].data[0], 0xF0);
            ASSERT_NE(sent[m].sysex, nullptr);
            ASSERT_EQ(sent[m].sysexSize, 60000);
            std::vector<unsigned char> expected(60000);
            expected.front() = 0xF0;
            expected.back() = 0xF7;
            for (size_t i = 1; i + 1 < expected.size(); ++i)
                expected[i] = static_cast<unsigned char>((size_t(m) + i) & 0x7F);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent[m].sysex)) << m;
        }
    }
    EXPECT_EQ(dying.GetFault(), nuv::CIsolatedPlugin::EFault::kNone);
}

// A worker's SysEx output beyond the reply's room is counted in the node's dropped MIDI output.
TEST(IsolatedSysExLimits, TheEngineCountsTheSysExOutputAWorkerDropped)
{
    nuvtest::UseBuiltWorker();
    nuv::CIsolatedPlugin dying;
    ASSERT_TRUE(dying.Load(NUV_DYING_PATH)) << dying.GetError();
    ASSERT_TRUE(dying.SetParameter(2, 14.0f / 32.0f)) << dying.GetError(); // its SysEx flood
    nuv::CRenderEngine engine;
    ASSERT_EQ(engine.AddPluginNode(&dying), 0);
    ASSERT_TRUE(engine.Prepare(nuvtest::kRenderRate, 256)) << engine.GetError();
    std::vector<float> in(256, 0.0f), left(256), right(256);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {left.data(), right.data()};
    ASSERT_GT(engine.Process(inputs, 2, outputs, 256), 0); // less its latency
    EXPECT_EQ(engine.GetNodeFigures(0).midiOutEvents, 2);
    EXPECT_EQ(engine.GetNodeFigures(0).midiOutDropped, 1);
}

// The names the probe gives its drum keys, isolated and in this process, on channels and
// programs; an argument out of range is refused, and the plug-in stays.
TEST(IsolatedKeyNames, AreTheOnesThePluginGivesInProcess)
{
    nuvtest::UseBuiltWorker();
    CVst2Host host;
    CVst2Plugin* here = host.LoadPlugin(NUV_PROBE_MIDI_PATH);
    ASSERT_NE(here, nullptr) << host.GetLoadError();
    nuv::CIsolatedPlugin there;
    ASSERT_TRUE(there.Load(NUV_PROBE_MIDI_PATH)) << there.GetError();
    const std::vector<std::pair<int32_t, std::string>> drums = {
        {36, "Kick"}, {38, "Snare"}, {42, "Closed Hat"}};
    for (long channel : {0L, 9L, 15L})
        for (long program : {0L, 5L})
        {
            std::vector<std::pair<int32_t, std::string>> expected, names;
            char name[64];
            for (int32_t key = 0; key < 128; ++key)
                if (here->GetMidiKeyName(channel, program, key, name, sizeof(name)))
                    expected.emplace_back(key, name);
            EXPECT_EQ(expected, drums);
            ASSERT_TRUE(there.GetMidiKeyNames(channel, program, names)) << there.GetError();
            EXPECT_EQ(names, expected) << channel << " " << program;
        }
    std::vector<std::pair<int32_t, std::string>> names;
    EXPECT_FALSE(there.GetMidiKeyNames(16, 0, names));
    EXPECT_FALSE(there.GetMidiKeyNames(0, -1, names));
    EXPECT_STRNE(there.GetError(), "");
    EXPECT_EQ(there.GetFault(), nuv::CIsolatedPlugin::EFault::kNone);
    ASSERT_TRUE(there.GetMidiKeyNames(0, 0, names)) << there.GetError();
    EXPECT_EQ(names, drums);
}
} // namespace
