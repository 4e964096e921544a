// SysEx both ways on the probe: what a plug-in sends out is copied within its bounds and kept in
// the MIDI output, and what the engine is given reaches the plug-in as kVstSysExType events on
// their frames, to the next node too.
#include "ProbeFixture.h"
#include "RenderEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::LoadedProbe;
using nuvtest::ProbeHandle;

namespace
{
constexpr double kRate = 44100.0;

// A well-formed message: it starts with 0xF0, ends with 0xF7, and the bytes between are below
// 0x80. The refused shapes further down each break one of these rules or the length bound.
const std::vector<unsigned char> kDump = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// A listener that takes the plug-ins' MIDI output.
struct TakingListener : IHostExtensions
{
    bool TakeMidiOutput(CVst2Plugin*) override { return true; }
};

// Scripts the probe to send the bytes to the host from inside its processing call, on frame 17.
// The copy into sysexOut is not checked here, so the message must fit the probe's buffer.
void SendSysExFromProcessing(ProbeHandle& probe, const std::vector<unsigned char>& bytes)
{
    ProbeScript& s = probe.Script();
    s.canDoMidi = 1;
    std::memcpy(s.sysexOut, bytes.data(), bytes.size());
    s.sysexOutSize = static_cast<VstInt32>(bytes.size());
    s.sysexOutFrame = 17;
    probe.AddTrigger(kProbeOnProcess, audioMasterProcessEvents);
}

struct OutCase
{
    const char* name;
    VstInt32 dumpBytes; // 0: the real size
    int nullDump;
    bool kept;
};

class SysExOut : public testing::TestWithParam<OutCase>
{
};

// A dump that claims more than the bound is never read: the probe's buffer holds 256 bytes.
TEST_P(SysExOut, IsKeptWithinItsBoundsOrCountedAsDropped)
{
    const OutCase& c = GetParam();
    ProbeHandle probe;
    SendSysExFromProcessing(probe, kDump);
    probe.Script().sysexOutDumpBytes = c.dumpBytes;
    probe.Script().sysexOutNull = c.nullDump;
    // Declared before the host, so it is destroyed after the host that was given its address.
    TakingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = nuvtest::LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
    long outputs = 0;
    plugin->Process(64, outputs);
    const SMidiOutEvent* events = nullptr;
    const long count = plugin->GetMidiOutput(events);
    // Each message is accounted for once: either it is listed and nothing is counted as dropped,
    // or the list is empty and the dropped count is 1.
    ASSERT_EQ(count, c.kept ? 1 : 0);
    EXPECT_EQ(plugin->GetMidiOutputDropped(), c.kept ? 0 : 1);
    // The checks below read events[0], which exists only when the message was kept.
    if (!c.kept) return;
    EXPECT_EQ(events[0].deltaFrames, 17);
    // The short data field carries just the status byte as a marker, while the whole message is
    // found through sysex and sysexSize.
    EXPECT_EQ(events[0].data[0], 0xF0);
    ASSERT_NE(events[0].sysex, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(events[0].sysex, events[0].sysex + events[0].sysexSize),
              kDump);
}

// The refused rows go just past the bound and up to the largest 32-bit value, besides claims
// without usable bytes. The names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SysExOut,
    testing::Values(OutCase{"whole", 0, 0, true}, OutCase{"no_bytes", -1, 0, false},
                    OutCase{"negative", -5, 0, false}, OutCase{"null_dump", 0, 1, false},
                    OutCase{"past_the_bound", kMaxSysExBytes + 1, 0, false},
                    OutCase{"huge", 0x7fffffff, 0, false}),
    [](const testing::TestParamInfo<OutCase>& info) { return info.param.name; });

// Copies out the message the probe received as number i. The index is not checked, so callers
// first assert how many arrived.
std::vector<unsigned char> Received(const ProbeHandle& probe, int i)
{
    const ProbeState& s = *probe.state;
    return std::vector<unsigned char>(s.receivedSysEx[i],
                                      s.receivedSysEx[i] + s.receivedSysExSize[i]);
}

// A SysEx message queued at frame 300 reaches the probe in the block that holds it, at its
// offset there, between the notes around it.
TEST(SysExIn, QueuedSysExReachesThePluginOnItsFrame)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    const unsigned char on[3] = {0x90, 60, 100};
    ASSERT_TRUE(engine.AddMidiEvent(299, nuv::kSourceNodes, on, 3));
    ASSERT_TRUE(engine.AddSysExEvent(300, nuv::kSourceNodes, kDump.data(), kDump.size()));
    ASSERT_TRUE(engine.AddMidiEvent(301, nuv::kSourceNodes, on, 3));
    std::vector<float> in(512, 0.0f), outL(512), outR(512);
    const float* input = in.data();
    float* outputs[2] = {outL.data(), outR.data()};
    // With blocks of 256 the 512 frames run as two blocks. Frames 299, 300 and 301 fall in the
    // second, at offsets 43, 44 and 45.
    ASSERT_EQ(engine.Process(&input, 1, outputs, 512), 512);
    ASSERT_EQ(probe.state->numReceivedSysEx, 1);
    EXPECT_EQ(Received(probe, 0), kDump);
    EXPECT_EQ(probe.state->receivedSysExFrame[0], 300 - 256);
    // The last delivery is the one for the second block. It must hold all three events in one call
    // and in frame order, with the SysEx neither moved before the notes nor after them.
    const ProbeCall* delivery = probe.LastDispatch(effProcessEvents);
    ASSERT_NE(delivery, nullptr);
    ASSERT_EQ(delivery->numEvents, 3);
    EXPECT_EQ(delivery->first[0].type, kVstMidiType);
    EXPECT_EQ(delivery->first[1].type, kVstSysExType);
    EXPECT_EQ(delivery->first[1].byteSize, static_cast<VstInt32>(sizeof(VstMidiSysexEvent)));
    EXPECT_EQ(delivery->first[2].type, kVstMidiType);
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, 3);
}

struct RefusedCase
{
    const char* name;
    std::vector<unsigned char> bytes;
};

class SysExRefused : public testing::TestWithParam<RefusedCase>
{
};

// A refusal has to show in three ways: the call returns false, an error text is set, and a block
// processed afterwards delivers nothing to the plug-in.
TEST_P(SysExRefused, IsNotQueuedAndSaysWhy)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    const std::vector<unsigned char>& bytes = GetParam().bytes;
    // For the empty row data() may be null, so the call has to cope with a null pointer of length
    // 0.
    EXPECT_FALSE(engine.AddSysExEvent(0, nuv::kSourceNodes, bytes.data(), bytes.size()));
    EXPECT_STRNE(engine.GetError(), "");
    std::vector<float> in(256, 0.0f), outL(256), outR(256);
    const float* input = in.data();
    float* outputs[2] = {outL.data(), outR.data()};
    engine.Process(&input, 1, outputs, 256);
    EXPECT_EQ(probe.state->numReceivedSysEx, 0);
}

// Builds a well-formed message of any length from 2 up: size 5 gives F0 11 11 11 F7. A size of 0
// is not allowed, as front() and back() need an element.
std::vector<unsigned char> LongDump(size_t size)
{
    std::vector<unsigned char> bytes(size, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// The too_long row is well formed and one byte over the bound, so its length is the only ground
// for refusing it.
INSTANTIATE_TEST_SUITE_P(Shapes, SysExRefused,
                         testing::Values(RefusedCase{"empty", {}}, RefusedCase{"only_f0", {0xF0}},
                                         RefusedCase{"no_f0", {0x7E, 0x01, 0xF7}},
                                         RefusedCase{"no_f7", {0xF0, 0x7E, 0x01}},
                                         RefusedCase{"status_inside", {0xF0, 0x7E, 0x90, 0xF7}},
                                         RefusedCase{"too_long", LongDump(kMaxSysExBytes + 1)}),
                         [](const testing::TestParamInfo<RefusedCase>& info)
                         { return info.param.name; });

// Streaming: SysEx queued call after call, each delivered before the next, passes the bound on
// the queued bytes in total but never at once; every message reaches the plug-in.
TEST(SysExIn, DeliveredSysExLeavesRoomForMoreAcrossCalls)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    // Exactly the largest size accepted, which fills the queue with the fewest messages.
    const std::vector<unsigned char> dump = LongDump(kMaxSysExBytes);
    const int perCall = 16;
    // The division gives the calls that fit under the total bound, rounded down, and the 4 extra
    // go past it. If the bound held 40 messages, 40 / 16 gives 2, so 6 calls would send 96.
    const int calls = static_cast<int>(nuv::kMaxQueuedSysExBytes / dump.size() / perCall) + 4;
    std::vector<float> in(256, 0.0f), outL(256), outR(256);
    const float* input = in.data();
    float* outputs[2] = {outL.data(), outR.data()};
    for (int call = 0; call < calls; ++call)
    {
        // Each round queues its messages on the first 16 frames of the block that follows, so
        // Process delivers them all before the next round adds more.
        const int64_t start = int64_t(call) * 256;
        for (int i = 0; i < perCall; ++i)
            ASSERT_TRUE(
                engine.AddSysExEvent(start + i, nuv::kSourceNodes, dump.data(), dump.size()))
                << "call " << call << ": " << engine.GetError();
        ASSERT_EQ(engine.Process(&input, 1, outputs, 256), 256);
    }
    EXPECT_EQ(probe.state->numReceivedSysEx, calls * perCall);
    EXPECT_EQ(engine.GetNodeFigures(0).eventsDelivered, calls * perCall);
    EXPECT_EQ(probe.state->receivedSysExSize[0], static_cast<VstInt32>(dump.size()));
}

// A SysEx message queued for a later call keeps its bytes while another is queued meanwhile.
TEST(SysExIn, UndeliveredSysExKeepsItsBytesWhenMoreIsQueued)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    LoadedProbe p(probe);
    CRenderEngine engine(p.host);
    engine.AddNode(p.plugin);
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    const std::vector<unsigned char> later = {0xF0, 0x01, 0x02, 0x03, 0xF7};
    std::vector<float> in(256, 0.0f), outL(256), outR(256);
    const float* input = in.data();
    float* outputs[2] = {outL.data(), outR.data()};
    ASSERT_TRUE(engine.AddSysExEvent(10, nuv::kSourceNodes, kDump.data(), kDump.size()));
    // Frame 600 lies in the third block of 256, so this message has to wait through two calls.
    ASSERT_TRUE(engine.AddSysExEvent(600, nuv::kSourceNodes, later.data(), later.size()));
    ASSERT_EQ(engine.Process(&input, 1, outputs, 256), 256);
    // Queued after a delivery and ahead of a waiting message, which is when the stored bytes may
    // be moved or their room reused. The queueing order is 10, 600, 300, but the messages must
    // arrive as 10, 300, 600.
    ASSERT_TRUE(engine.AddSysExEvent(300, nuv::kSourceNodes, kDump.data(), kDump.size()));
    for (int call = 0; call < 2; ++call)
        ASSERT_EQ(engine.Process(&input, 1, outputs, 256), 256);
    ASSERT_EQ(probe.state->numReceivedSysEx, 3);
    EXPECT_EQ(Received(probe, 0), kDump);
    EXPECT_EQ(Received(probe, 1), kDump);
    EXPECT_EQ(Received(probe, 2), later);
    // The third block starts at frame 512, so the offset is 88.
    EXPECT_EQ(probe.state->receivedSysExFrame[2], 600 - 512);
}

// The first probe sends back what it receives: the SysEx is listed as the first node's output
// with its bytes, and reaches the second node too, on the same frame.
TEST(SysExOut, IsListedWithItsBytesAndFeedsTheNextNode)
{
    ProbeHandle probe;
    probe.Script().canDoMidi = 1;
    probe.Script().echoMidi = 1;
    CVst2Host host;
    CVst2Plugin* a = nuvtest::LoadProbe(host);
    // Both plug-ins are loaded from the same probe and share its script and state. Both therefore
    // echo, and the probe's record lists the first node's message as number 0 and the second
    // node's as number 1.
    CVst2Plugin* b = nuvtest::LoadProbe(host);
    CRenderEngine engine(host);
    ASSERT_TRUE(engine.AddChain({a, b}));
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    // Addressed to node 0 alone, so the second node can only get the message from the first one's
    // echo.
    ASSERT_TRUE(engine.AddSysExEvent(40, 0, kDump.data(), kDump.size()));
    std::vector<float> in(512, 0.0f), outL(512), outR(512);
    const float* input = in.data();
    float* outputs[2] = {outL.data(), outR.data()};
    ASSERT_EQ(engine.Process(&input, 1, outputs, 512), 512);
    // The message is sent in the first of two blocks, so its entry and its bytes must still be
    // available after the second has run.
    const std::vector<nuv::SRenderMidiOut>& listed = engine.GetMidiOutput();
    ASSERT_EQ(listed.size(), 2u) << "echoed by the first node, then by the second";
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(listed[i].frame, 40);
        EXPECT_EQ(listed[i].node, static_cast<int>(i));
        ASSERT_EQ(listed[i].sysexSize, kDump.size());
        const unsigned char* bytes = engine.GetMidiOutputSysEx(listed[i]);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + listed[i].sysexSize), kDump);
    }
    ASSERT_EQ(probe.state->numReceivedSysEx, 2);
    EXPECT_EQ(Received(probe, 1), kDump);
    EXPECT_EQ(probe.state->receivedSysExFrame[1], 40);
    EXPECT_EQ(engine.GetNodeFigures(0).midiOutDropped, 0);
    EXPECT_EQ(engine.GetNodeFigures(0).midiOutEvents, 1);
}
} // namespace
