// The first Initialize of a plug-in that asked the host's rate or block size at its load-time
// open and was answered other settings: the plug-in is closed and made anew through its entry
// point, its program and values carried over, before the usual sequence. And the plug-ins that
// keep their instance: those that did not ask, were answered these settings, have their editor
// open, or are initialised again.
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using nuvtest::LoadProbe;
using nuvtest::ProbeHandle;

namespace
{
constexpr VstInt32 kNoTrigger = -100;

// The calls received, in order, each as what it was after its instance: 0 for the instance of
// the first call, 1 for the one made after it.
std::vector<std::string> Steps(const ProbeHandle& probe)
{
    std::vector<std::string> steps;
    const int first = probe.state->numCalls > 0 ? probe.state->calls[0].instance : 0;
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        std::string step = std::to_string(call.instance - first) + " ";
        if (call.kind == kProbeGetParameter)
            step += "get " + std::to_string(call.index);
        else if (call.kind == kProbeSetParameter)
            step += "set " + std::to_string(call.index) + " " + std::to_string(call.opt);
        else if (call.kind != kProbeDispatcher)
            continue;
        else if (call.opcode == effOpen)
            step += "open";
        else if (call.opcode == effClose)
            step += "close";
        else if (call.opcode == effMainsChanged)
            step += call.value ? "on" : "off";
        else if (call.opcode == effSetProgram)
            step += "program " + std::to_string(call.value);
        else if (call.opcode == effGetProgram)
            step += "get program";
        else if (call.opcode == effGetChunk)
            step += "get chunk " + std::to_string(call.index);
        else if (call.opcode == effSetChunk)
            step += "set chunk " + std::to_string(call.index) + " " + std::to_string(call.value);
        else if (call.opcode == effSetSampleRate)
            step += "rate " + std::to_string(static_cast<long>(call.opt));
        else if (call.opcode == effSetBlockSize)
            step += "block " + std::to_string(call.value);
        else
            step += "opcode " + std::to_string(call.opcode);
        steps.push_back(step);
    }
    return steps;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Which first Initialize re-creates

TEST(FirstInitializeRecreation, OnlyAPluginToldOtherSettingsAtItsOpen)
{
    struct Case
    {
        const char* what;
        VstInt32 rateAskedOn, blockAskedOn; // the probe's trigger; kNoTrigger: not asked
        long hostBlock;                     // the host's settings at the load; -1: none
        float hostRate;
        bool editorOpen;
        bool recreated;
    } cases[] = {
        {"asked nothing", kNoTrigger, kNoTrigger, -1, -1.0f, false, false},
        {"asked both, answered 0", effOpen, effOpen, -1, -1.0f, false, true},
        {"asked the rate, answered another", effOpen, kNoTrigger, -1, 48000.0f, false, true},
        {"asked the rate, answered this one", effOpen, kNoTrigger, -1, 96000.0f, false, false},
        {"asked the block size, answered another", kNoTrigger, effOpen, 256, -1.0f, false, true},
        {"asked both, the block size answered 0", effOpen, effOpen, -1, 96000.0f, false, true},
        {"asked both from the entry point only", -1, -1, -1, -1.0f, false, false},
        {"asked both at switching on only", effMainsChanged, effMainsChanged, -1, -1.0f, false,
         false},
        {"asked both, answered 0, editor open", effOpen, effOpen, -1, -1.0f, true, false},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        if (c.rateAskedOn != kNoTrigger) probe.AddTrigger(c.rateAskedOn, audioMasterGetSampleRate);
        if (c.blockAskedOn != kNoTrigger) probe.AddTrigger(c.blockAskedOn, audioMasterGetBlockSize);
        CVst2Host host;
        host.SetBufferSize(c.hostBlock);
        host.SetSampleRate(c.hostRate);
        CVst2Plugin* plugin = LoadProbe(host);
        ASSERT_NE(plugin, nullptr) << c.what;
        if (c.editorOpen)
        {
            bool flag = false;
            long value = 0, x = 0, y = 0, width = 0, height = 0;
            ASSERT_TRUE(plugin->OpenEditor(nullptr, flag, value, x, y, width, height)) << c.what;
        }
        ASSERT_EQ(probe.state->entryCalls, 1) << c.what;

        EXPECT_TRUE(plugin->Initialize(512, 96000.0f)) << c.what;
        EXPECT_STREQ(plugin->GetInitializeError(), "") << c.what;
        EXPECT_EQ(probe.state->entryCalls, c.recreated ? 2 : 1) << c.what;
        EXPECT_EQ(probe.state->closedInstances, c.recreated ? 1 : 0) << c.what;
        EXPECT_EQ(probe.state->liveInstances, 1) << c.what;
        EXPECT_EQ(plugin->GetState(), 2) << c.what;
        // The instance that runs is answered the settings of this Initialize.
        EXPECT_EQ(CVst2Host::AudioMasterCallback(plugin->m_pEffect, audioMasterGetSampleRate, 0, 0,
                                                 nullptr, 0.0f),
                  96000)
            << c.what;
        if (c.editorOpen) plugin->CloseEditor();

        // Later ones at other settings change the rate as before.
        EXPECT_TRUE(plugin->Initialize(128, 44100.0f)) << c.what;
        EXPECT_EQ(probe.state->entryCalls, c.recreated ? 2 : 1) << c.what;
    }
}

TEST(FirstInitializeRecreation, TheHostsSettingsAtLoadInitialiseWithoutIt)
{
    // The load initialises at the host's settings, which the open was answered: the first
    // Initialize is the load's, and an Initialize at other settings after it re-creates nothing.
    ProbeHandle probe;
    probe.AddTrigger(effOpen, audioMasterGetSampleRate);
    probe.AddTrigger(effOpen, audioMasterGetBlockSize);
    CVst2Host host;
    host.SetBufferSize(256);
    host.SetSampleRate(48000.0f);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->GetState(), 2);
    EXPECT_TRUE(plugin->Initialize(512, 96000.0f));
    EXPECT_EQ(probe.state->entryCalls, 1);
    EXPECT_EQ(probe.state->closedInstances, 0);
}

// ---------------------------------------------------------------------------------------------
// What is carried over, and in which order

namespace
{
// A probe that asks both settings at every open, loaded into a host without settings, with
// program 2 selected and parameter 1 of it changed.
struct AskingProbe
{
    explicit AskingProbe(int flags = effFlagsCanReplacing)
    {
        probe.Script().flags = flags;
        probe.AddTrigger(effOpen, audioMasterGetSampleRate);
        probe.AddTrigger(effOpen, audioMasterGetBlockSize);
        plugin = LoadProbe(host);
        if (!plugin) return;
        plugin->SetProgram(2);
        plugin->SetParameter(1, 0.75f);
        probe.ClearCalls();
    }
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
};
} // namespace

TEST(FirstInitializeRecreation, CarriesTheProgramAndValuesInOrder)
{
    AskingProbe asking;
    ASSERT_NE(asking.plugin, nullptr);
    ASSERT_TRUE(asking.plugin->Initialize(512, 96000.0f)) << asking.plugin->GetInitializeError();

    const std::vector<std::string> expected = {
        // The old instance, never switched on: its program and values read, then closed.
        "0 get program", "0 get 0", "0 get 1", "0 get 2", "0 close",
        // The new one, opened and given them (only the value it does not hold already).
        "1 open", "1 program 2", "1 get 0", "1 get 1", "1 set 1 0.750000", "1 get 2",
        // Initialize's own sequence, without a second open.
        "1 rate 96000", "1 block 512", "1 on"};
    EXPECT_EQ(Steps(asking.probe), expected);
    EXPECT_EQ(asking.plugin->GetProgram(), 2);
    EXPECT_FLOAT_EQ(asking.plugin->GetParameter(1), 0.75f);
    // The new instance, asked at its open, was answered the settings of the Initialize.
    EXPECT_EQ(asking.probe.Script().triggers[0].result, 96000);
    EXPECT_EQ(asking.probe.Script().triggers[1].result, 512);
}

TEST(FirstInitializeRecreation, CarriesTheBankChunkOfAChunkPlugin)
{
    AskingProbe asking(effFlagsCanReplacing | effFlagsProgramChunks);
    ASSERT_NE(asking.plugin, nullptr);
    const char bank[] = "the bank as it was";
    memcpy(asking.probe.Script().bankChunk, bank, sizeof(bank));
    asking.probe.Script().bankChunkSize = sizeof(bank);
    ASSERT_TRUE(asking.plugin->Initialize(512, 96000.0f)) << asking.plugin->GetInitializeError();

    const std::vector<std::string> steps = Steps(asking.probe);
    const std::vector<std::string> head(steps.begin(),
                                        steps.begin() + std::min<size_t>(steps.size(), 6));
    const std::vector<std::string> expected = {
        "0 get program", "0 get chunk 0", "0 close",
        "1 open",        "1 program 2",   "1 set chunk 0 " + std::to_string(sizeof(bank))};
    EXPECT_EQ(head, expected);
    EXPECT_EQ(asking.probe.state->setChunkCalls, 1);
    EXPECT_EQ(asking.probe.state->setChunkIndex, 0);
    ASSERT_EQ(asking.probe.state->setChunkSize, static_cast<VstIntPtr>(sizeof(bank)));
    EXPECT_STREQ(asking.probe.state->setChunk, bank);
    // A chunk plug-in's state is its chunk: no parameter is read or set.
    EXPECT_TRUE(asking.probe.CallsOf(kProbeSetParameter).empty());
    EXPECT_TRUE(asking.probe.CallsOf(kProbeGetParameter).empty());
}

// ---------------------------------------------------------------------------------------------
// A new instance that cannot be hosted as the old one was

TEST(FirstInitializeRecreation, ANewInstanceUnlikeTheOldFailsWithTheReason)
{
    struct Case
    {
        const char* what;
        void (*change)(ProbeScript&);
        const char* reason;
        int closed; // instances closed by the end
    } cases[] = {
        {"no instance", [](ProbeScript& s) { s.entryMode = kProbeEntryNull; },
         "entry point returned no plug-in", 1},
        {"wrong magic", [](ProbeScript& s) { s.entryMode = kProbeEntryWrongMagic; }, "wrong magic",
         1},
        {"throws", [](ProbeScript& s) { s.entryMode = kProbeEntryThrows; }, "entry point threw", 1},
        {"more parameters", [](ProbeScript& s) { s.numParams = 5; }, "numParams 5, 3 at load", 2},
        {"fewer outputs", [](ProbeScript& s) { s.numOutputs = 1; }, "numOutputs 1, 2 at load", 2},
        {"inputs out of range",
         [](ProbeScript& s)
         {
             s.numInputs = -3;
             s.staticRecord = 1; // refused uncalled: no instance behind it
         },
         "numInputs out of range: -3", 1},
    };
    for (const Case& c : cases)
    {
        AskingProbe asking;
        ASSERT_NE(asking.plugin, nullptr) << c.what;
        c.change(asking.probe.Script());
        EXPECT_FALSE(asking.plugin->Initialize(512, 96000.0f)) << c.what;
        EXPECT_NE(strstr(asking.plugin->GetInitializeError(), c.reason), nullptr)
            << c.what << ": " << asking.plugin->GetInitializeError();
        EXPECT_EQ(asking.plugin->m_pEffect, nullptr) << c.what;
        EXPECT_EQ(asking.probe.state->closedInstances, c.closed) << c.what;
        // Closed, it is sent nothing more, and says so.
        asking.probe.ClearCalls();
        EXPECT_FALSE(asking.plugin->Initialize(512, 96000.0f)) << c.what;
        EXPECT_STREQ(asking.plugin->GetInitializeError(), "the plug-in is closed") << c.what;
        EXPECT_EQ(asking.probe.state->numCalls, 0) << c.what;
    }
}
