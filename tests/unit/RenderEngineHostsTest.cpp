// The render engine over plug-ins of several hosts: each host gets the engine's listener and
// the transport, MIDI output crosses from one host's plug-in to another's, the destructor puts
// every host's listener back, and a host that another engine uses is refused.
#include "ProbeFixture.h"
#include "RenderRun.h"
#include "RenderEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::ProbeHandle;

namespace
{
constexpr double kRate = 44100.0;

// A listener that answers "realtime", as an application's host would.
struct RealtimeListener : IHostExtensions
{
    bool ProcessLevel(CVst2Plugin*, VstIntPtr& level) override
    {
        level = kVstProcessLevelRealtime;
        return true;
    }
};

// Two hosts with one probe each, both with a listener of their own installed before.
struct TwoHosts
{
    TwoHosts() : a(nuvtest::LoadProbe(hostA)), b(nuvtest::LoadProbe(hostB))
    {
        hostA.SetExtensions(&beforeA);
        hostB.SetExtensions(&beforeB);
    }
    ~TwoHosts()
    {
        hostA.SetExtensions(nullptr);
        hostB.SetExtensions(nullptr);
    }
    CVst2Host hostA, hostB;
    CVst2Plugin* a;
    CVst2Plugin* b;
    RealtimeListener beforeA, beforeB;
};

std::vector<float> Silence(size_t frames)
{
    return std::vector<float>(frames, 0.0f);
}
} // namespace

// Either constructor: the nodes' hosts come from the host lists, not from the constructor.
TEST(RenderEngineHosts, ChainOfTwoHostsGivesBothTheTransportAndTheOfflineLevel)
{
    for (const bool withHost : {false, true})
    {
        SCOPED_TRACE(withHost ? "constructed with a host" : "default-constructed");
        ProbeHandle probe;
        probe.AddTrigger(kProbeOnProcess, audioMasterGetCurrentProcessLevel);
        TwoHosts h;
        {
            std::unique_ptr<CRenderEngine> engine = withHost
                                                        ? std::make_unique<CRenderEngine>(h.hostA)
                                                        : std::make_unique<CRenderEngine>();
            ASSERT_TRUE(engine->AddChain({h.a, h.b}));
            ASSERT_TRUE(engine->Prepare(kRate, 512)) << engine->GetError();
            ASSERT_TRUE(engine->AddTempoChange(300, 90.0));
            engine->SetTail({nuv::ETailMode::kNone});
            nuvtest::RenderWhole(*engine, {Silence(1024)});
            // The last sub-block started at frame 512, at 90 bpm from frame 300: in both records.
            for (const CVst2Host* host : {&h.hostA, &h.hostB})
            {
                const VstTimeInfo& time = host->m_VstTimeInfo;
                EXPECT_DOUBLE_EQ(time.samplePos, 512.0);
                EXPECT_DOUBLE_EQ(time.sampleRate, kRate);
                EXPECT_DOUBLE_EQ(time.tempo, 90.0);
                EXPECT_NEAR(time.ppqPos, (300.0 * 2.0 + 212.0 * 1.5) / kRate, 1e-12);
                EXPECT_TRUE(time.flags & kVstTransportPlaying);
            }
            // Each host's listener is now the engine's and answers "offline" for its node; the
            // probes asked from inside processing, through their own host's callback.
            EXPECT_GT(probe.Script().triggers[0].fired, 0);
            EXPECT_EQ(probe.Script().triggers[0].result, kVstProcessLevelOffline);
            const std::pair<CVst2Host*, CVst2Plugin*> nodes[] = {{&h.hostA, h.a}, {&h.hostB, h.b}};
            for (const auto& [host, plugin] : nodes)
            {
                IHostExtensions* listener = host->GetExtensions();
                ASSERT_NE(listener, nullptr);
                VstIntPtr level = 0;
                EXPECT_TRUE(listener->ProcessLevel(plugin, level));
                EXPECT_EQ(level, kVstProcessLevelOffline);
            }
        }
        // The destructor put back each host's own listener.
        EXPECT_EQ(h.hostA.GetExtensions(), &h.beforeA);
        EXPECT_EQ(h.hostB.GetExtensions(), &h.beforeB);
    }
}

// A plug-in of one host that is not a node is answered by that host's previous listener.
TEST(RenderEngineHosts, OtherPluginsOfEachHostGoToThatHostsListener)
{
    ProbeHandle probe;
    TwoHosts h;
    CVst2Plugin* otherB = nuvtest::LoadProbe(h.hostB);
    struct UserListener : IHostExtensions
    {
        bool ProcessLevel(CVst2Plugin*, VstIntPtr& level) override
        {
            level = kVstProcessLevelUser;
            return true;
        }
    } userB;
    h.hostB.SetExtensions(&userB);
    {
        CRenderEngine engine;
        ASSERT_TRUE(engine.AddChain({h.a, h.b}));
        ASSERT_TRUE(engine.Prepare(kRate, 256));
        VstIntPtr level = 0;
        EXPECT_TRUE(h.hostB.GetExtensions()->ProcessLevel(otherB, level));
        EXPECT_EQ(level, kVstProcessLevelUser);
        EXPECT_FALSE(h.hostB.GetExtensions()->TakeMidiOutput(otherB));
        EXPECT_TRUE(h.hostB.GetExtensions()->TakeMidiOutput(h.b));
    }
    EXPECT_EQ(h.hostA.GetExtensions(), &h.beforeA);
    EXPECT_EQ(h.hostB.GetExtensions(), &userB);
}

// The first probe, of host A, sends a note at frame 5 of each block: the second, of host B,
// receives it on that frame.
TEST(RenderEngineHosts, MidiOutputCrossesFromOneHostToAnother)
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
    TwoHosts h;
    CRenderEngine engine(h.hostA);
    ASSERT_TRUE(engine.AddChain({h.a, h.b}));
    ASSERT_TRUE(engine.Prepare(kRate, 256));
    probe.ClearCalls();
    std::vector<float> in = Silence(512);
    const float* input = in.data();
    nuvtest::Audio out(2, Silence(512));
    std::vector<float*> to = nuvtest::ChannelsAt(out, 0);
    ASSERT_EQ(engine.Process(&input, 1, to.data(), 512), 512);
    EXPECT_EQ(engine.GetNodeFigures(0).midiOutEvents, 2);
    EXPECT_EQ(engine.GetNodeFigures(1).eventsDelivered, 2);
    // The deliveries to the second node, with the note at its frame in each block.
    std::vector<VstInt32> deltas;
    for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher, effProcessEvents))
        if (call->numEvents > 0 && call->first[0].midiData[1] == 64)
            deltas.push_back(call->first[0].deltaFrames);
    EXPECT_EQ(deltas, (std::vector<VstInt32>{5, 5}));
    const std::vector<nuv::SRenderMidiOut>& listed = engine.GetMidiOutput();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].node, 0);
    EXPECT_EQ(listed[0].frame, 5);
    EXPECT_EQ(listed[1].node, 1);
}

// Host B serves engine `first`: a second engine with a node of host B is refused with the
// node's name, and installs nothing on host A either; host A alone is fine.
TEST(RenderEngineHosts, HostOfAnotherEngineIsRefusedWithTheReason)
{
    ProbeHandle probe;
    TwoHosts h;
    CVst2Plugin* a2 = nuvtest::LoadProbe(h.hostA);
    CRenderEngine first;
    ASSERT_EQ(first.AddNode(h.b), 0);
    ASSERT_TRUE(first.Prepare(kRate, 512));
    {
        CRenderEngine second;
        ASSERT_TRUE(second.AddChain({h.a, h.b}));
        EXPECT_FALSE(second.Prepare(kRate, 512));
        const std::string error = second.GetError();
        EXPECT_NE(error.find("another render engine is using the host of plug-in \""),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(h.b->m_szEffectName), std::string::npos) << error;
        EXPECT_EQ(h.hostA.GetExtensions(), &h.beforeA);
        CRenderEngine third;
        ASSERT_EQ(third.AddNode(a2), 0);
        EXPECT_TRUE(third.Prepare(kRate, 512)) << third.GetError();
    }
    EXPECT_EQ(h.hostA.GetExtensions(), &h.beforeA);
    EXPECT_TRUE(first.Prepare(kRate, 256)); // preparing again keeps its own listener
}
