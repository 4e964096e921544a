// Initialize on a fresh and on a running plug-in, the sample rate and block size the host
// answers a plug-in, and a failed allocation of the processing buffers.
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

using nuvtest::LoadedProbe;
using nuvtest::LoadProbe;
using nuvtest::ProbeHandle;

namespace
{
// The dispatcher calls received, each as its opcode with the value or the rate it carried.
std::vector<std::string> Sequence(const ProbeHandle& probe)
{
    // Steps are kept as text so that a whole call order can be compared at once and a failure
    // prints both lists.
    std::vector<std::string> steps;
    for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher))
    {
        switch (call->opcode)
        {
        case effOpen:
            steps.push_back("open");
            break;
        case effSetSampleRate:
            // The rate travels in the float argument and the block size in the integer one. The
            // cast drops any fraction, so the tests that use this pass whole rates.
            steps.push_back("rate " + std::to_string(static_cast<long>(call->opt)));
            break;
        case effSetBlockSize:
            steps.push_back("block " + std::to_string(static_cast<long>(call->value)));
            break;
        case effMainsChanged:
            steps.push_back(call->value ? "on" : "off");
            break;
        default:
            // An opcode without a name is still listed, so an extra call between the expected ones
            // breaks the comparison instead of passing unnoticed.
            steps.push_back("opcode " + std::to_string(call->opcode));
        }
    }
    return steps;
}

VstIntPtr Ask(AEffect* effect, int opcode)
{
    // Goes through the static callback, as a plug-in would, so the effect pointer is all that
    // tells who is asking.
    return CVst2Host::AudioMasterCallback(effect, opcode, 0, 0, nullptr, 0.0f);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Call order

TEST(InitializeOrder, FreshThenRunningThenRunningAgain)
{
    struct Step
    {
        long block;
        float rate;
        std::vector<std::string> sequence;
    } steps[] = {
        // Opened once, at the load: never again here.
        {512, 96000.0f, {"rate 96000", "block 512", "on"}},
        {128, 44100.0f, {"off", "rate 44100", "block 128", "on"}},
        {128, 44100.0f, {"off", "rate 44100", "block 128", "on"}},
    };
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    for (const Step& step : steps)
    {
        probe.ClearCalls();
        EXPECT_TRUE(loaded.plugin->Initialize(step.block, step.rate));
        EXPECT_EQ(Sequence(probe), step.sequence) << step.block << " at " << step.rate;
        EXPECT_EQ(loaded.plugin->GetState(), 2);
        EXPECT_EQ(loaded.plugin->m_lBlockSize, step.block);
    }
}

TEST(InitializeOrder, TheHostInitialisesAtLoadInTheSameOrder)
{
    ProbeHandle probe;
    CVst2Host host;
    host.SetBufferSize(256);
    host.SetSampleRate(48000.0f);
    ASSERT_NE(LoadProbe(host), nullptr);
    std::vector<std::string> sequence = Sequence(probe);
    const std::vector<std::string> tail = {"rate 48000", "block 256", "on"};
    ASSERT_GE(sequence.size(), tail.size());
    sequence.erase(sequence.begin(), sequence.end() - static_cast<long>(tail.size()));
    EXPECT_EQ(sequence, tail);
}

// ---------------------------------------------------------------------------------------------
// audioMasterGetSampleRate and audioMasterGetBlockSize

TEST(RateAndBlockSizeAnswers, ThePluginLearnsItsOwnSettingsWhereverItAsks)
{
    struct Case
    {
        const char* when;
        VstInt32 onOpcode; // -1: from the entry point
        long hostBlock;
        float hostRate;
        long block; // the plug-in's Initialize; 0: none
        float rate;
        VstIntPtr expectRate, expectBlock;
    } cases[] = {
        {"entry point, host without settings", -1, -1, -1.0f, 0, 0.0f, 0, 0},
        {"entry point, host settings", -1, 256, 48000.0f, 0, 0.0f, 48000, 256},
        {"effOpen of a first Initialize", effOpen, -1, -1.0f, 512, 96000.0f, 96000, 512},
        // Opened once, at the load, which the host's settings initialise: a later Initialize
        // sends its settings, but no second effOpen that would ask again.
        {"effOpen at a load with the host's settings", effOpen, 256, 48000.0f, 1024, 88200.0f,
         48000, 256},
        {"switching on", effMainsChanged, -1, -1.0f, 64, 22050.0f, 22050, 64},
        {"a rate that is not whole", effOpen, -1, -1.0f, 32, 44100.6f, 44101, 32},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.AddTrigger(c.onOpcode, audioMasterGetSampleRate);
        probe.AddTrigger(c.onOpcode, audioMasterGetBlockSize);
        CVst2Host host;
        host.SetBufferSize(c.hostBlock);
        host.SetSampleRate(c.hostRate);
        CVst2Plugin* plugin = LoadProbe(host);
        ASSERT_NE(plugin, nullptr) << c.when;
        if (c.block)
        {
            EXPECT_TRUE(plugin->Initialize(c.block, c.rate)) << c.when;
        }
        EXPECT_GE(probe.Script().triggers[0].fired, 1) << c.when;
        EXPECT_EQ(probe.Script().triggers[0].result, c.expectRate) << c.when;
        EXPECT_EQ(probe.Script().triggers[1].result, c.expectBlock) << c.when;
    }
}

TEST(RateAndBlockSizeAnswers, EachPluginHasItsOwnAndTheUnknownGetTheHosts)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* first = LoadProbe(host);
    CVst2Plugin* second = LoadProbe(host);
    CVst2Plugin* third = LoadProbe(host);
    ASSERT_TRUE(first && second && third);
    // Set only after the three loads, so that loading does not initialise the plug-ins and the
    // third can stay without settings of its own.
    host.SetBufferSize(2048);
    host.SetSampleRate(32000.0f);
    first->Initialize(256, 48000.0f);
    second->Initialize(1024, 88200.0f);
    // The first is asked after the second was initialised, so settings shared between plug-ins
    // would show as 88200 and 1024.
    EXPECT_EQ(Ask(first->m_pEffect, audioMasterGetSampleRate), 48000);
    EXPECT_EQ(Ask(first->m_pEffect, audioMasterGetBlockSize), 256);
    EXPECT_EQ(Ask(second->m_pEffect, audioMasterGetSampleRate), 88200);
    EXPECT_EQ(Ask(second->m_pEffect, audioMasterGetBlockSize), 1024);
    // Never initialised: the host's settings, which its Initialize would get.
    EXPECT_EQ(Ask(third->m_pEffect, audioMasterGetSampleRate), 32000);
    EXPECT_EQ(Ask(third->m_pEffect, audioMasterGetBlockSize), 2048);
    // A caller the host does not know, asking the host directly.
    static AEffect stranger{};
    // Called on the host object, the question falls back to the host's settings. The static
    // callback has to find a host from the effect first, and so has no settings to fall back on.
    EXPECT_EQ(host.OnAudioMasterCallback(&stranger, audioMasterGetSampleRate, 0, 0, nullptr, 0),
              32000);
    EXPECT_EQ(host.OnAudioMasterCallback(&stranger, audioMasterGetBlockSize, 0, 0, nullptr, 0),
              2048);
    // Through the static callback an effect that no host knows is answered 0, as before.
    EXPECT_EQ(Ask(&stranger, audioMasterGetSampleRate), 0);
}

// ---------------------------------------------------------------------------------------------
// No memory for the processing buffers

namespace
{
// A block size whose buffers no machine can hold: the allocation fails at once.
constexpr long kImpossibleBlock = LONG_MAX;

// Shared by the fresh and the running case. It clears the recorded calls, so callers must check
// their own sequence before calling it.
void ExpectNotRunningWithoutBuffers(CVst2Plugin& plugin, ProbeHandle& probe)
{
    // State 1 with null pointers and a zero count is the consistent "off" state; a pointer left
    // over from freed buffers would fail here.
    EXPECT_EQ(plugin.GetState(), 1);
    EXPECT_EQ(plugin.m_ppOutputBuffers, nullptr);
    EXPECT_EQ(plugin.m_lNumOutputBuffers, 0);
    EXPECT_EQ(plugin.m_pfInputVolumes, nullptr);
    EXPECT_EQ(plugin.m_pfOutputVolumes, nullptr);
    EXPECT_EQ(plugin.m_pbBufferFlags, nullptr);
    const ProbeCall* mains = probe.LastDispatch(effMainsChanged);
    // A fresh plug-in may never have received this call, which gives null. A running one has, and
    // its last one must be the switch-off.
    EXPECT_TRUE(!mains || mains->value == 0) << "not switched on without buffers";
    probe.ClearCalls();
    long outputs = -1;
    // Both forms of Process must give null without reaching the plug-in, which would otherwise be
    // handed buffers that do not exist.
    EXPECT_EQ(plugin.Process(64, outputs), nullptr);
    EXPECT_EQ(plugin.Process(), nullptr);
    EXPECT_TRUE(probe.CallsOf(kProbeProcessReplacing).empty());
}
} // namespace

TEST(InitializeWithoutMemory, AFreshPluginStaysOffWithNullBuffers)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    EXPECT_FALSE(loaded.plugin->Initialize(kImpossibleBlock, 44100.0f));
    // The block size is the last step sent, so Initialize gives up before open and before
    // switching on.
    EXPECT_EQ(Sequence(probe).back(), "block " + std::to_string(kImpossibleBlock));
    ExpectNotRunningWithoutBuffers(*loaded.plugin, probe);

    // It can still be initialised with a block size that fits.
    EXPECT_TRUE(loaded.plugin->Initialize(64, 44100.0f));
    EXPECT_EQ(loaded.plugin->GetState(), 2);
    ASSERT_NE(loaded.plugin->m_ppOutputBuffers, nullptr);
    EXPECT_EQ(loaded.plugin->m_lNumOutputBuffers, 2);
    long outputs = 0;
    loaded.plugin->Process(64, outputs);
    // Exactly one, because the helper cleared the calls and its own two Process attempts recorded
    // none.
    EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 1u);
}

TEST(InitializeWithoutMemory, ARunningPluginIsSwitchedOffAndLosesItsBuffers)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    ASSERT_TRUE(loaded.plugin->Initialize(64, 44100.0f));
    probe.ClearCalls();
    EXPECT_FALSE(loaded.plugin->Initialize(kImpossibleBlock, 44100.0f));
    // Taking the front of an empty list would be undefined, so this has to stop the test.
    ASSERT_FALSE(Sequence(probe).empty());
    // The switch-off comes before anything else, so the plug-in is no longer on when its buffers
    // go away.
    EXPECT_EQ(Sequence(probe).front(), "off");
    ExpectNotRunningWithoutBuffers(*loaded.plugin, probe);
    // Destroyed in that state by its host: nothing is released twice (the sanitizer build
    // checks that), and the plug-in is closed.
    loaded.host.Reset();
    EXPECT_EQ(probe.state->closedInstances, 1);
}

TEST(InitializeWithoutMemory, LoadPluginGivesNullLeavesNoPluginAndSaysWhy)
{
    ProbeHandle probe;
    CVst2Host host;
    host.SetBufferSize(kImpossibleBlock);
    host.SetSampleRate(44100.0f);
    // The load initialises with the host's block size, so the failed allocation surfaces as a
    // failed load.
    EXPECT_EQ(LoadProbe(host), nullptr);
    EXPECT_NE(std::string(host.GetLoadError()).find("no memory"), std::string::npos)
        << host.GetLoadError();
    EXPECT_TRUE(host.m_vctPlugins.empty()) << "a load that answers null leaves nothing behind";
    EXPECT_EQ(probe.state->closedInstances, 1) << "the plug-in was closed";
    // The same host is used again, to show that a failed load does not spoil the next one.
    host.SetBufferSize(32);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    EXPECT_EQ(plugin->GetState(), 2);
    // One entry, the new plug-in: the failed one was neither kept nor counted.
    EXPECT_EQ(host.m_vctPlugins.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Opened once and closed once per instance; switched off only when it was switched on

namespace
{
// What one instance received over its life: opens, closes, switches on and off.
struct SLifeCounts
{
    int open = 0, close = 0, on = 0, off = 0;
    bool operator==(const SLifeCounts& other) const
    {
        return open == other.open && close == other.close && on == other.on && off == other.off;
    }
};

std::ostream& operator<<(std::ostream& out, const SLifeCounts& c)
{
    return out << "open " << c.open << ", close " << c.close << ", on " << c.on << ", off "
               << c.off;
}

// The counts of every instance the probe made, the first instance first.
std::vector<SLifeCounts> LifeCounts(const ProbeHandle& probe)
{
    std::vector<SLifeCounts> counts;
    const std::vector<const ProbeCall*> calls = probe.CallsOf(kProbeDispatcher);
    if (calls.empty()) return counts;
    const int first = calls.front()->instance;
    for (const ProbeCall* call : calls)
    {
        const size_t instance = static_cast<size_t>(call->instance - first);
        if (counts.size() <= instance) counts.resize(instance + 1);
        SLifeCounts& c = counts[instance];
        if (call->opcode == effOpen) ++c.open;
        if (call->opcode == effClose) ++c.close;
        if (call->opcode == effMainsChanged) ++(call->value ? c.on : c.off);
    }
    return counts;
}
} // namespace

TEST(InstanceLife, OpenedAndClosedOnceAcrossPreparations)
{
    struct Case
    {
        const char* what;
        bool askAtOpen; // re-created at the first Initialize
        int preparations;
        std::vector<SLifeCounts> expected;
    } cases[] = {
        {"never prepared", false, 0, {{1, 1, 0, 0}}},
        {"prepared once", false, 1, {{1, 1, 1, 1}}},
        {"prepared three times", false, 3, {{1, 1, 3, 3}}},
        // The instance of the load is closed unopened a second time and never switched on; the
        // new one is opened once for the three preparations.
        {"re-created, then prepared three times", true, 3, {{1, 1, 0, 0}, {1, 1, 3, 3}}},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        if (c.askAtOpen)
        {
            probe.AddTrigger(effOpen, audioMasterGetSampleRate);
            probe.AddTrigger(effOpen, audioMasterGetBlockSize);
        }
        {
            CVst2Host host;
            CVst2Plugin* plugin = LoadProbe(host);
            ASSERT_NE(plugin, nullptr) << c.what;
            const long blocks[] = {512, 256, 128};
            for (int i = 0; i < c.preparations; ++i)
                EXPECT_TRUE(plugin->Initialize(blocks[i], 48000.0f)) << c.what;
        }
        EXPECT_EQ(LifeCounts(probe), c.expected) << c.what;
        EXPECT_EQ(probe.state->liveInstances, 0) << c.what;
    }
}
