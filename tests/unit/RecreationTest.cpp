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

    const std::vector<std::string> steps = Steps(asking.probe);
    const auto at = [&](const std::string& step)
    { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
    // The old instance, never switched on, is read first and then only closed; the new one is
    // opened once, given the programs (the current one last, with only the value it does not
    // hold already), and then Initialize's own sequence, without a second open.
    ASSERT_GE(steps.size(), 8u);
    EXPECT_EQ(steps.front(), "0 get program");
    EXPECT_LT(at("0 close"), at("1 open"));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "1 open"), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "0 off"), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "1 set 1 0.750000"), 1);
    const std::vector<std::string> tail(steps.end() - 3, steps.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"1 rate 96000", "1 block 512", "1 on"}));
    const auto lastSelection =
        std::find_if(steps.rbegin(), steps.rend(),
                     [](const std::string& step) { return step.compare(0, 9, "1 program") == 0; });
    ASSERT_NE(lastSelection, steps.rend());
    EXPECT_EQ(*lastSelection, "1 program 2") << "the current program is selected last";
    EXPECT_EQ(asking.plugin->GetProgram(), 2);
    EXPECT_FLOAT_EQ(asking.plugin->GetParameter(1), 0.75f);
    // The new instance, asked at its open, was answered the settings of the Initialize.
    EXPECT_EQ(asking.probe.Script().triggers[0].result, 96000);
    EXPECT_EQ(asking.probe.Script().triggers[1].result, 512);
}

// Every program's values and name go over, as a bank would keep them, not only the current
// program's: program 2 at 0.70 and named "My Lead" stays so while program 1 is current.
TEST(FirstInitializeRecreation, KeepsEveryProgramsValuesAndName)
{
    struct Case
    {
        const char* what;
        long current;    // the program current at the Initialize
        VstInt32 params; // parameters of the plug-in
    } cases[] = {
        {"another program current", 1, 3},
        {"the changed program current", 2, 3},
        {"the first program current", 0, 3},
        {"no parameters: the names alone", 1, 0},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().numParams = c.params;
        probe.AddTrigger(effOpen, audioMasterGetSampleRate);
        probe.AddTrigger(effOpen, audioMasterGetBlockSize);
        CVst2Host host;
        CVst2Plugin* plugin = LoadProbe(host);
        ASSERT_NE(plugin, nullptr) << c.what;
        // Each program its own values and name.
        char name[] = "My Lead";
        for (long p = 0; p < 4; ++p)
        {
            plugin->SetProgram(p);
            for (long i = 0; i < c.params; ++i)
                plugin->SetParameter(i, 0.1f * static_cast<float>(p + 1) + 0.01f * i);
        }
        plugin->SetProgram(2);
        if (c.params > 1) plugin->SetParameter(1, 0.70f);
        // Renamed in this instance only (the probe names the current program), as a user
        // renames a program: a new instance starts with the probe's script names.
        AEffect* effect = plugin->m_pEffect;
        effect->dispatcher(effect, effSetProgramName, 0, 0, name, 0.0f);
        plugin->SetProgram(c.current);

        ASSERT_TRUE(plugin->Initialize(512, 96000.0f))
            << c.what << ": " << plugin->GetInitializeError();
        ASSERT_EQ(probe.state->entryCalls, 2) << c.what << ": re-created";
        EXPECT_EQ(plugin->GetProgram(), c.current) << c.what;
        for (long p = 0; p < 4; ++p)
        {
            const std::string expected = p == 2 ? "My Lead" : "Program " + std::to_string(p);
            EXPECT_EQ(std::string(plugin->GetProgramNameByIndex(p)), expected)
                << c.what << ", program " << p;
        }
        for (long p = 0; p < 4; ++p)
        {
            plugin->SetProgram(p);
            for (long i = 0; i < c.params; ++i)
            {
                const float expected =
                    p == 2 && i == 1 ? 0.70f : 0.1f * static_cast<float>(p + 1) + 0.01f * i;
                EXPECT_FLOAT_EQ(plugin->GetParameter(i), expected)
                    << c.what << ", program " << p << ", parameter " << i;
            }
        }
    }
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
