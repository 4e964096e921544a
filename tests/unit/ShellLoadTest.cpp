// Shell plug-ins on the probe made into one: the host lists the shell, loads one of its
// sub-plug-ins by ID or by name by answering audioMasterCurrentId with its ID while the entry
// point and effOpen run, refuses with a reason what the shell does not hold, and answers 0 at
// every other time, as it did before.
#include "ProbeFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <chrono>
#include <thread>

using nuvtest::ProbeHandle;

namespace
{
constexpr VstInt32 kDelay = 0x50725330;   // 'PrS0'
constexpr VstInt32 kChorus = 0x50725331;  // 'PrS1'
constexpr VstInt32 kSynth = 0x50725332;   // 'PrS2'
constexpr VstInt32 kShellId = 0x50725368; // 'PrSh'

// The probe as a shell of three plug-ins that differ in their counts.
void ScriptShell(ProbeHandle& probe)
{
    ProbeScript& s = probe.Script();
    s.category = kPlugCategShell;
    s.uniqueID = kShellId;
    s.numShellPlugins = 3;
    const char* const names[] = {"Probe Shell Delay", "Probe Shell Chorus", "Probe Shell Synth"};
    const VstInt32 ids[] = {kDelay, kChorus, kSynth};
    const VstInt32 inputs[] = {2, 1, 0}, outputs[] = {2, 2, 2}, params[] = {3, 5, 7};
    const VstIntPtr categories[] = {1, 1, kPlugCategSynth};
    for (int i = 0; i < 3; ++i)
    {
        s.shellIds[i] = ids[i];
        nuvtest::SetText(s.shellNames[i], sizeof(s.shellNames[i]), names[i]);
        s.shellInputs[i] = inputs[i];
        s.shellOutputs[i] = outputs[i];
        s.shellParams[i] = params[i];
        s.shellCategories[i] = categories[i];
    }
}

std::string Path()
{
    return NUV_PROBE_PATH;
}

// The load a case asks for: by ID when `name` is null, else by name.
CVst2Plugin* LoadSub(CVst2Host& host, VstInt32 id, const char* name)
{
    return name ? host.LoadPluginNamed(Path().c_str(), name) : host.LoadPlugin(Path().c_str(), id);
}
} // namespace

TEST(ShellLoad, TheShellIsListedWhole)
{
    ProbeHandle probe;
    ScriptShell(probe);
    CVst2Host host;
    std::vector<SShellPlugin> plugins;
    ASSERT_TRUE(host.ListShellPlugins(Path().c_str(), plugins)) << host.GetLoadError();
    ASSERT_EQ(plugins.size(), 3u);
    EXPECT_EQ(plugins[0].iId, kDelay);
    EXPECT_STREQ(plugins[1].szName, "Probe Shell Chorus");
    EXPECT_EQ(plugins[2].iId, kSynth);
    EXPECT_TRUE(host.m_vctPlugins.empty()) << "the shell is closed after the question";
    // A second listing in the same process gives the same list: the shell starts again.
    ASSERT_TRUE(host.ListShellPlugins(Path().c_str(), plugins));
    EXPECT_EQ(plugins.size(), 3u);
}

TEST(ShellLoad, ASubPluginLoadsByIdOrName)
{
    struct Case
    {
        const char* what;
        VstInt32 id;
        const char* name; // null: by ID
        VstInt32 expectedId;
        const char* expectedName;
        long inputs, outputs, params;
        bool instrument;
    } cases[] = {
        {"by ID", kDelay, nullptr, kDelay, "Probe Shell Delay", 2, 2, 3, false},
        {"by ID, the last", kSynth, nullptr, kSynth, "Probe Shell Synth", 0, 2, 7, true},
        {"by its exact name", 0, "Probe Shell Chorus", kChorus, "Probe Shell Chorus", 1, 2, 5,
         false},
        {"by name in other case", 0, "probe shell SYNTH", kSynth, "Probe Shell Synth", 0, 2, 7,
         true},
        {"by four characters", 0, "PrS1", kChorus, "Probe Shell Chorus", 1, 2, 5, false},
        {"by decimal number", 0, "1349669680", kDelay, "Probe Shell Delay", 2, 2, 3, false},
        {"by hexadecimal number", 0, "0x50725332", kSynth, "Probe Shell Synth", 0, 2, 7, true},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        ScriptShell(probe);
        CVst2Host host;
        CVst2Plugin* plugin = LoadSub(host, c.id, c.name);
        ASSERT_NE(plugin, nullptr) << c.what << ": " << host.GetLoadError();
        EXPECT_EQ(static_cast<VstInt32>(plugin->m_ulUniqueID), c.expectedId) << c.what;
        EXPECT_STREQ(plugin->GetName(), c.expectedName) << c.what;
        EXPECT_EQ(plugin->m_lNumInputs, c.inputs) << c.what;
        EXPECT_EQ(plugin->m_lNumOutputs, c.outputs) << c.what;
        EXPECT_EQ(plugin->GetNumParameters(), c.params) << c.what;
        EXPECT_EQ(plugin->IsInstrument(), c.instrument) << c.what;
        // Asked at the entry point and at effOpen, and answered the ID both times.
        EXPECT_EQ(probe.state->currentIdAtEntry, c.expectedId) << c.what;
        EXPECT_EQ(probe.state->currentIdAtOpen, c.expectedId) << c.what;
        EXPECT_STREQ(host.GetLoadError(), "") << c.what;
        EXPECT_EQ(host.m_vctPlugins.size(), 1u) << c.what << ": only the sub-plug-in stays";
    }
}

TEST(ShellLoad, WhatTheShellDoesNotHoldIsRefusedWithItsReason)
{
    struct Case
    {
        const char* what;
        bool shell;
        VstInt32 id;
        const char* name;
        const char* reason; // a part of the reason
    } cases[] = {
        {"a plug-in that is no shell, by ID", false, kDelay, nullptr, "not a shell"},
        {"a plug-in that is no shell, by name", false, 0, "Probe", "not a shell"},
        {"an ID the shell does not list", true, 0x50725339, nullptr, "no plug-in with ID 'PrS9'"},
        {"a name the shell does not list", true, 0, "Probe Shell Flanger",
         "no plug-in named \"Probe Shell Flanger\""},
        {"a part of a name", true, 0, "Probe Shell", "no plug-in named"},
        {"an ID written as text that the shell does not list", true, 0, "PrS9",
         "no plug-in named \"PrS9\""},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        if (c.shell) ScriptShell(probe);
        CVst2Host host;
        EXPECT_EQ(LoadSub(host, c.id, c.name), nullptr) << c.what;
        EXPECT_NE(std::string(host.GetLoadError()).find(c.reason), std::string::npos)
            << c.what << ": " << host.GetLoadError();
        EXPECT_TRUE(host.m_vctPlugins.empty()) << c.what;
        EXPECT_EQ(probe.state->liveInstances, 0) << c.what << ": every instance is closed";
    }
}

TEST(ShellLoad, NamesChooseExactlyThenWithoutCaseAndRefuseWhatIsAmbiguous)
{
    struct Case
    {
        const char* names[3];
        const char* asked;
        VstInt32 expected; // 0: refused as ambiguous
    } cases[] = {
        {{"Dup", "dup", "Other"}, "Dup", kDelay},     {{"Dup", "dup", "Other"}, "dup", kChorus},
        {{"Dup", "dup", "Other"}, "DUP", 0},          {{"Same", "Same", "Other"}, "Same", 0},
        {{"Same", "Same", "Other"}, "other", kSynth},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        ScriptShell(probe);
        for (int i = 0; i < 3; ++i)
            nuvtest::SetText(probe.Script().shellNames[i], sizeof(probe.Script().shellNames[i]),
                             c.names[i]);
        CVst2Host host;
        CVst2Plugin* plugin = host.LoadPluginNamed(Path().c_str(), c.asked);
        if (c.expected == 0)
        {
            EXPECT_EQ(plugin, nullptr) << c.asked;
            EXPECT_NE(std::string(host.GetLoadError()).find("ambiguous"), std::string::npos)
                << c.asked << ": " << host.GetLoadError();
            continue;
        }
        ASSERT_NE(plugin, nullptr) << c.asked << ": " << host.GetLoadError();
        EXPECT_EQ(static_cast<VstInt32>(plugin->m_ulUniqueID), c.expected) << c.asked;
    }
}

TEST(ShellLoad, AShellThatDoesNotBecomeThePluginAskedForIsRefused)
{
    ProbeHandle probe;
    ScriptShell(probe);
    probe.Script().shellIgnoresCurrentId = 1;
    CVst2Host host;
    EXPECT_EQ(host.LoadPlugin(Path().c_str(), kChorus), nullptr);
    EXPECT_NE(std::string(host.GetLoadError()).find("did not become"), std::string::npos)
        << host.GetLoadError();
    EXPECT_TRUE(host.m_vctPlugins.empty());
    EXPECT_EQ(probe.state->liveInstances, 0);
}

TEST(ShellLoad, OutsideALoadByIdTheHostAnswersZeroAsBefore)
{
    ProbeHandle probe;
    ScriptShell(probe);
    // A load without an ID: asked, answered 0, and the shell stays the shell.
    {
        CVst2Host host;
        std::string path = Path();
        CVst2Plugin* shell = host.LoadPlugin(&path[0]);
        ASSERT_NE(shell, nullptr);
        EXPECT_EQ(probe.state->currentIdAsked, 2);
        EXPECT_EQ(probe.state->currentIdAtEntry, 0);
        EXPECT_EQ(probe.state->currentIdAtOpen, 0);
        EXPECT_EQ(static_cast<VstInt32>(shell->m_ulUniqueID), kShellId);
    }
    // After a load by ID: the sub-plug-in's later questions are answered 0.
    probe.AddTrigger(effSetSampleRate, audioMasterCurrentId);
    CVst2Host host;
    host.SetBufferSize(64);
    host.SetSampleRate(48000.0f);
    CVst2Plugin* plugin = host.LoadPlugin(Path().c_str(), kChorus);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    EXPECT_EQ(plugin->GetState(), 2);
    ASSERT_GE(probe.Script().triggers[0].fired, 1);
    EXPECT_EQ(probe.Script().triggers[0].result, 0);
    EXPECT_EQ(CVst2Host::AudioMasterCallback(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f),
              0);
}

TEST(ShellLoad, AReCreatedSubPluginIsAskedForAgain)
{
    // The probe asks the rate while it opens at load, where the host has none: the first
    // Initialize makes the instance anew through the entry point, which must become the same
    // sub-plug-in (the shell itself has other counts, which the re-creation refuses).
    ProbeHandle probe;
    ScriptShell(probe);
    probe.AddTrigger(effOpen, audioMasterGetSampleRate);
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(Path().c_str(), kChorus);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    const int entriesBefore = probe.state->entryCalls;
    ASSERT_TRUE(plugin->Initialize(64, 48000.0f)) << plugin->GetInitializeError();
    EXPECT_EQ(probe.state->entryCalls, entriesBefore + 1) << "re-created";
    EXPECT_EQ(probe.state->currentIdAtEntry, kChorus);
    EXPECT_EQ(probe.state->currentIdAtOpen, kChorus);
    EXPECT_EQ(plugin->m_pEffect->numInputs, 1);
}

TEST(ShellLoad, TheIdBelongsToTheLoadOnItsThread)
{
    ProbeHandle probe;
    ScriptShell(probe);
    // A load on another thread, with a host of its own, beside this thread's host.
    CVst2Host mainHost;
    VstInt32 loadedId = 0;
    std::string reason;
    std::thread loader(
        [&]
        {
            CVst2Host host;
            CVst2Plugin* plugin = host.LoadPlugin(Path().c_str(), kSynth);
            reason = host.GetLoadError();
            if (plugin) loadedId = static_cast<VstInt32>(plugin->m_ulUniqueID);
        });
    loader.join();
    EXPECT_EQ(loadedId, kSynth) << reason;
    // Here no load by ID is in progress: this thread's host answers 0.
    std::string path = Path();
    CVst2Plugin* whole = mainHost.LoadPlugin(&path[0]);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(probe.state->currentIdAtEntry, 0);
    EXPECT_EQ(static_cast<VstInt32>(whole->m_ulUniqueID), kShellId);
}

TEST(ShellLoad, AnotherThreadIsAnsweredZeroWhileALoadByIdRuns)
{
    // The shell's entry point holds the load by ID on its thread; meanwhile this thread asks,
    // as a plug-in of another host would from its own thread.
    ProbeHandle probe;
    ScriptShell(probe);
    probe.Script().shellHoldEntry = 1;
    CVst2Host other;
    std::string path = Path();
    probe.Script().shellHoldEntry = 0;
    CVst2Plugin* otherPlugin = other.LoadPlugin(&path[0]); // the shell whole, loaded before
    ASSERT_NE(otherPlugin, nullptr);
    probe.Script().shellHoldEntry = 1;
    VstInt32 loadedId = 0;
    std::thread loader(
        [&]
        {
            CVst2Host host;
            CVst2Plugin* plugin = host.LoadPlugin(Path().c_str(), kChorus);
            if (plugin) loadedId = static_cast<VstInt32>(plugin->m_ulUniqueID);
        });
    // Waits for the load to be inside the entry point, with a generous limit.
    for (int i = 0; i < 100000 && !__atomic_load_n(&probe.state->shellHeld, __ATOMIC_SEQ_CST); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const bool held = __atomic_load_n(&probe.state->shellHeld, __ATOMIC_SEQ_CST) != 0;
    const VstIntPtr fromNowhere =
        CVst2Host::AudioMasterCallback(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
    const VstIntPtr fromOther = CVst2Host::AudioMasterCallback(
        otherPlugin->m_pEffect, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
    __atomic_store_n(&probe.state->shellReleased, 1, __ATOMIC_SEQ_CST);
    loader.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(fromNowhere, 0);
    EXPECT_EQ(fromOther, 0);
    EXPECT_EQ(loadedId, kChorus);
}
