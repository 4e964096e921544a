// A plug-in that throws out of any of its entries: the call answers its neutral value, the
// plug-in is marked crashed, and the host goes on talking to it.
#include "FileFixture.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using nuvtest::LoadedProbe;
using nuvtest::ProbeHandle;

TEST(PluginExceptions, EveryEntryIsGuarded)
{
    struct Case
    {
        const char* what;
        int kind;
        VstInt32 opcode;
        // Makes the call; true when the answer is the call's neutral value.
        std::function<bool(CVst2Plugin&)> call;
        // The answer of the same call when the plug-in does not throw.
        std::function<bool(CVst2Plugin&)> normal;
    };
    static float in0[64], in1[64], out0[64], out1[64];
    static float* inputs[] = {in0, in1};
    static float* outputs[] = {out0, out1};
    static float* channels[] = {in0, in1, out0, out1};
    static long inputIndices[] = {0, 1};
    static long outputIndices[] = {2, 3};
    const Case cases[] = {
        {"dispatcher, a value", kProbeDispatcher, effVendorSpecific,
         [](CVst2Plugin& p)
         {
             long handled = 0;
             return p.VendorSpecific(handled, 1, 2, nullptr, 0.0f) == 0;
         },
         [](CVst2Plugin& p)
         {
             long handled = 0;
             return p.VendorSpecific(handled, 1, 2, nullptr, 0.0f) == 7;
         }},
        {"dispatcher, the editor", kProbeDispatcher, effEditOpen,
         [](CVst2Plugin& p) { return !p.OpenEditor(nullptr); },
         [](CVst2Plugin& p) { return p.OpenEditor(nullptr); }},
        {"dispatcher, a program", kProbeDispatcher, effGetProgram,
         [](CVst2Plugin& p) { return p.GetProgram() == 0; },
         [](CVst2Plugin& p) { return p.GetProgram() == 2; }},
        {"setParameter", kProbeSetParameter, 0,
         [](CVst2Plugin& p)
         {
             p.SetParameter(0, 0.25f);
             return true;
         },
         [](CVst2Plugin& p)
         {
             p.SetParameter(0, 0.25f);
             return p.GetParameter(0) == 0.25f;
         }},
        {"getParameter", kProbeGetParameter, 0,
         [](CVst2Plugin& p) { return p.GetParameter(1) == 0.0f; },
         [](CVst2Plugin& p) { return p.GetParameter(1) == 0.75f; }},
        {"processReplacing in place", kProbeProcessReplacing, 0,
         [](CVst2Plugin& p)
         {
             long n = 0;
             return p.Process(64, n) == p.m_ppOutputBuffers && n == 2;
         },
         [](CVst2Plugin& p)
         {
             long n = 0;
             return p.Process(64, n) == p.m_ppOutputBuffers && p.m_ppOutputBuffers[0][0] == 0.5f;
         }},
        {"processReplacing direct", kProbeProcessReplacing, 0,
         [](CVst2Plugin& p)
         {
             p.Process(inputs, outputs, 64);
             return true;
         },
         [](CVst2Plugin& p)
         {
             p.Process(inputs, outputs, 64);
             return out0[0] == 0.5f;
         }},
        {"processReplacing by index lists", kProbeProcessReplacing, 0,
         [](CVst2Plugin& p)
         {
             p.Process(channels, 64, 2, inputIndices, 2, outputIndices);
             return true;
         },
         [](CVst2Plugin& p)
         {
             p.Process(channels, 64, 2, inputIndices, 2, outputIndices);
             return out1[0] == 0.5f;
         }},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().vendorSpecificResult = 7;
        probe.Script().processOffset = 0.5f;
        LoadedProbe loaded(probe);
        CVst2Plugin* plugin = loaded.plugin;
        ASSERT_NE(plugin, nullptr) << c.what;
        ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
        plugin->SetProgram(2);
        plugin->SetParameter(1, 0.75f);
        for (float* channel : {in0, in1, out0, out1})
            std::fill(channel, channel + 64, 0.0f);
        ASSERT_FALSE(plugin->m_bCrashed);

        probe.Script().throwKind = c.kind + 1;
        probe.Script().throwOpcode = c.opcode;
        probe.ClearCalls();
        EXPECT_TRUE(c.call(*plugin)) << c.what << ": not the neutral answer";
        EXPECT_TRUE(plugin->m_bCrashed) << c.what;
        EXPECT_EQ(probe.CallsOf(c.kind, c.kind == kProbeDispatcher ? c.opcode : -1).size(), 1u)
            << c.what << ": the call reached the plug-in";

        // The flag stays; the next call reaches the plug-in and gets its real answer.
        probe.Script().throwKind = 0;
        EXPECT_TRUE(c.normal(*plugin)) << c.what;
        EXPECT_TRUE(plugin->m_bCrashed) << c.what;
    }
}

// The values of a preset or a bank pass in one run of calls: a plug-in that throws from every
// one of them is still asked for, or handed, each value once, and the others are not lost.
TEST(PluginExceptions, ValueRunsGoOnPastEachThrow)
{
    ProbeHandle probe;
    probe.Script().numParams = 3;
    probe.Script().numPrograms = 2;
    LoadedProbe loaded(probe);
    CVst2Plugin* plugin = loaded.plugin;
    ASSERT_NE(plugin, nullptr);
    const float values[] = {0.25f, 0.5f, 0.75f};
    for (long i = 0; i < 3; ++i)
        plugin->SetParameter(i, values[i]);
    const long size = plugin->GetPresetSize();
    ASSERT_EQ(size, 56 + 3 * 4);
    std::vector<char> saved(static_cast<size_t>(size));
    ASSERT_EQ(plugin->SavePreset(nullptr, saved.data()), size);

    // Saving: every value asked for, each stored as the neutral 0.
    probe.Script().throwKind = kProbeGetParameter + 1;
    probe.ClearCalls();
    std::vector<char> neutral(static_cast<size_t>(size), 'x');
    EXPECT_EQ(plugin->SavePreset(nullptr, neutral.data()), size);
    EXPECT_TRUE(plugin->m_bCrashed);
    EXPECT_EQ(probe.CallsOf(kProbeGetParameter).size(), 3u);
    const char zeros[12] = {};
    EXPECT_EQ(memcmp(neutral.data() + 56, zeros, sizeof(zeros)), 0);

    // Reading from memory, and a bank from a file: every value handed on once, in order.
    nuvtest::TempDir folder;
    probe.Script().throwKind = 0;
    char* bank = folder.Path("throws.fxb");
    ASSERT_TRUE(plugin->WriteBank(bank));
    probe.Script().throwKind = kProbeSetParameter + 1;
    for (const bool fromBank : {false, true})
    {
        probe.ClearCalls();
        ASSERT_TRUE(fromBank ? plugin->ReadBank(bank)
                             : plugin->ReadPreset(nullptr, saved.data(), size));
        const auto calls = probe.CallsOf(kProbeSetParameter);
        ASSERT_EQ(calls.size(), fromBank ? 6u : 3u) << fromBank;
        for (size_t c = 0; c < calls.size(); ++c)
        {
            EXPECT_EQ(calls[c]->index, static_cast<VstInt32>(c % 3)) << fromBank << c;
        }
        for (size_t c = 0; c < calls.size(); ++c)
        {
            // Only the first program's values were set; the second's are the probe's zeros.
            EXPECT_EQ(calls[c]->opt, c < 3 ? values[c] : 0.0f) << fromBank << c;
        }
    }
}

TEST(PluginExceptions, ThrowsWhileLoadingAndClosingAreCaught)
{
    ProbeHandle probe;
    probe.Script().throwKind = kProbeDispatcher + 1;
    probe.Script().throwOpcode = effGetEffectName;
    {
        CVst2Host host;
        std::string path = NUV_PROBE_PATH;
        CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
        ASSERT_NE(plugin, nullptr) << "a name that throws is no name";
        EXPECT_STREQ(plugin->GetName(), "scroob_the_doob");
        EXPECT_TRUE(plugin->m_bCrashed);
        EXPECT_STREQ(plugin->m_szVendor, "Nuv Tests") << "the load went on";

        // Switching off throws while the host destroys the plug-in: it is closed all the same.
        probe.Script().throwOpcode = effMainsChanged;
    }
    EXPECT_EQ(probe.state->closedInstances, 1);
    EXPECT_EQ(probe.Opcodes().back(), effClose);
}
