// The host: its process-wide list, the static callback's routing and the answers it gives.
#include "ProbeFixture.h"
#include "QuitRecorder.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using nuvtest::ProbeHandle;
using nuvtest::QuitRecorder;

namespace
{
// Gives the path as a writable char*, which a string literal does not allow. The string is static
// so that the pointer stays valid after the return.
char* ProbePath()
{
    static std::string path = NUV_PROBE_PATH;
    return &path[0];
}

// Keeps the parameter notices in the order they came, so a test can check index, value and number
// at once.
struct RecordingMainHost : IMainHost
{
    std::vector<std::pair<long, float>> parameters;
    int updates = 0;
    void SetHostParameter(long index, float value) override
    {
        parameters.push_back({index, value});
    }
    void UpdateParameters() override { ++updates; }
};

struct RecordingEditor : IDefaultEditor
{
    std::vector<std::pair<long, float>> changes;
    void ParameterChanged(long index, float value) override { changes.push_back({index, value}); }
};

// Goes through the static entry point, as a plug-in does, so each use also tests how the host is
// found from the effect. The value argument is always 0.
VstIntPtr Call(AEffect* effect, int opcode, int index = 0, void* ptr = nullptr, float opt = 0.0f)
{
    return CVst2Host::AudioMasterCallback(effect, opcode, index, 0, ptr, opt);
}

// An effect no host has loaded. Being static, it keeps one address that cannot coincide with that
// of a loaded plug-in.
AEffect* Unknown()
{
    static AEffect nobody{};
    return &nobody;
}
} // namespace

TEST(HostList, WithoutHostsEveryCallbackAnswersZero)
{
    // The list is shared by the whole process, so this test holds only if every earlier host has
    // been destroyed.
    ASSERT_TRUE(gVctHosts.empty());
    char buffer[64];
    // The fill shows that the product string request left the buffer alone, and did not merely
    // answer 0.
    memset(buffer, 'x', sizeof(buffer));
    for (int opcode : {audioMasterVersion, audioMasterGetProductString, audioMasterGetVendorVersion,
                       audioMasterGetTime, audioMasterUpdateDisplay})
        EXPECT_EQ(Call(nullptr, opcode, 0, buffer), 0) << opcode;
    EXPECT_EQ(buffer[0], 'x');
}

TEST(HostList, ActualHostAnswersTheUnknownUntilAHostIsDestroyed)
{
    {
        CVst2Host first;
        // The first host built becomes the actual one, and a second does not take its place.
        EXPECT_EQ(pVst2Host, &first);
        {
            CVst2Host second;
            EXPECT_EQ(pVst2Host, &first);
            ASSERT_EQ(gVctHosts.size(), 2u);
            EXPECT_EQ(gVctHosts[1], &second);
            char buffer[64] = {};
            // The return value is 0 here too; that the actual host answered shows in the filled
            // buffer.
            EXPECT_EQ(Call(Unknown(), audioMasterGetProductString, 0, buffer), 0);
            EXPECT_STREQ(buffer, "NuvVstHost");
            EXPECT_EQ(Call(Unknown(), audioMasterGetVendorVersion), 1);
            EXPECT_EQ(Call(Unknown(), audioMasterVersion), 0) << "only 33 and 34 are forwarded";
        }
        // The host just destroyed was not the actual one, and still the pointer is cleared. The
        // remaining host is listed but no longer answers unknown effects, until SetActualAAXHost
        // names it again.
        EXPECT_EQ(pVst2Host, nullptr);
        ASSERT_EQ(gVctHosts.size(), 1u);
        char untouched[16];
        memset(untouched, 'x', sizeof(untouched));
        EXPECT_EQ(Call(Unknown(), audioMasterGetProductString, 0, untouched), 0);
        EXPECT_EQ(untouched[0], 'x');
        first.SetActualAAXHost();
        EXPECT_EQ(pVst2Host, &first);
        EXPECT_EQ(Call(Unknown(), audioMasterGetVendorVersion), 1);
    }
    EXPECT_TRUE(gVctHosts.empty());
}

TEST(HostCallback, EntryPointCallbacksReachTheLoadingHost)
{
    ProbeHandle probe;
    // -1 makes the probe call back from its entry point, when the host has no finished plug-in to
    // look up yet. The answers must come from the host that is doing the load.
    probe.AddTrigger(-1, audioMasterVersion);
    probe.AddTrigger(-1, audioMasterWantMidi);
    // The probe denies MIDI when asked by canDo, so m_bWantsMidi can be true only because of the
    // request made while loading.
    probe.Script().canDoMidi = 0;
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(probe.Script().triggers[0].result, 2400);
    EXPECT_TRUE(plugin->m_bMidiRequested);
    EXPECT_TRUE(plugin->m_bWantsMidi) << "a request made while loading survives the canDo answer";
}

TEST(HostCallback, AnswersAndNotices)
{
    ProbeHandle probe;
    QuitRecorder quit;
    CVst2Host host;
    RecordingMainHost mainHost;
    RecordingEditor editor;
    CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
    ASSERT_NE(plugin, nullptr);
    AEffect* effect = plugin->m_pEffect;

    // Automation before a listener is set goes nowhere and answers 0.
    EXPECT_EQ(Call(effect, audioMasterAutomate, 3, nullptr, 0.75f), 0);
    host.m_pMainHost = &mainHost;
    plugin->m_pDefaultEditor = &editor;
    // A negative index is passed on unchanged, to the main host and to the plug-in's own editor
    // alike.
    EXPECT_EQ(Call(effect, audioMasterAutomate, -888, nullptr, 1.0f), 0);
    ASSERT_EQ(mainHost.parameters.size(), 1u);
    EXPECT_EQ(mainHost.parameters[0], std::make_pair(-888L, 1.0f));
    ASSERT_EQ(editor.changes.size(), 1u);
    EXPECT_EQ(editor.changes[0], std::make_pair(-888L, 1.0f));

    EXPECT_EQ(Call(effect, audioMasterVersion), 2400);
    EXPECT_EQ(Call(effect, audioMasterGetVendorVersion), 1);
    EXPECT_EQ(Call(effect, audioMasterCurrentId), 0);
    EXPECT_EQ(Call(effect, 9999), 0);

    EXPECT_FALSE(plugin->m_bNeedsIdle);
    // The answer is 0 even though the request is granted; its effect shows in the flag alone.
    EXPECT_EQ(Call(effect, audioMasterNeedIdle), 0);
    EXPECT_TRUE(plugin->m_bNeedsIdle);

    // 16 bytes filled with 'x': the ten letters of the name and the final zero take positions 0 to
    // 10, so position 11 must be untouched.
    char product[16];
    memset(product, 'x', sizeof(product));
    EXPECT_EQ(Call(effect, audioMasterGetProductString, 0, product), 0);
    EXPECT_STREQ(product, "NuvVstHost");
    EXPECT_EQ(product[11], 'x') << "exactly 11 bytes are written";
    // A null buffer must be tolerated and answered like any other.
    EXPECT_EQ(Call(effect, audioMasterGetProductString, 0, nullptr), 0);

    // The answer is the address of the host's own time info, the same on each call. A plug-in that
    // keeps it sees later changes, as the new sample rate shows below.
    const VstIntPtr time = Call(effect, audioMasterGetTime);
    EXPECT_EQ(time, Call(effect, audioMasterGetTime));
    host.SetSampleRate(48000.0f);
    EXPECT_EQ(reinterpret_cast<VstTimeInfo*>(time)->sampleRate, 48000.0);
    EXPECT_EQ(reinterpret_cast<VstTimeInfo*>(time)->flags, kVstTransportPlaying | kVstTempoValid);

    // Vendor-specific: the quit request first, then the 999 notice with opt.
    mainHost.parameters.clear();
    // Runs at the moment of the quit request. The parameter list, cleared just before, must still
    // be empty then, which proves the order of the two.
    quit.onQuit = [&] { EXPECT_TRUE(mainHost.parameters.empty()); };
    EXPECT_EQ(Call(effect, audioMasterVendorSpecific, 5, nullptr, 0.25f), 0);
    EXPECT_EQ(quit.Count(), 1);
    ASSERT_EQ(mainHost.parameters.size(), 1u);
    EXPECT_EQ(mainHost.parameters[0], std::make_pair(999L, 0.25f));
    EXPECT_EQ(Call(Unknown(), audioMasterVendorSpecific), 0);
    EXPECT_EQ(quit.Count(), 1) << "an unknown effect does not end the application";

    // Display updates are passed on only for plug-ins with two programs or more.
    EXPECT_EQ(Call(effect, audioMasterUpdateDisplay), 1);
    EXPECT_EQ(mainHost.updates, 1) << "the probe has 4 programs";
    EXPECT_EQ(Call(Unknown(), audioMasterUpdateDisplay), 0);
    EXPECT_EQ(mainHost.updates, 1);
    // The editor is a local declared after the host and is destroyed before it, so the plug-in,
    // which the host closes later, must not go on pointing to it.
    plugin->m_pDefaultEditor = nullptr;
}

// The application's listeners may throw; the exception stops in the host, never in plug-in code.
TEST(HostCallback, AListenerThatThrowsAnswersZeroAndStopsThere)
{
    // The listeners throw a standard exception, a plain int and a bad_alloc, so a handler for
    // std::exception alone would not be enough.
    struct ThrowingMainHost : IMainHost
    {
        void SetHostParameter(long, float) override { throw std::runtime_error("listener"); }
        void UpdateParameters() override { throw 1; }
    };
    struct ThrowingEditor : IDefaultEditor
    {
        void ParameterChanged(long, float) override { throw std::bad_alloc(); }
    };
    ProbeHandle probe;
    QuitRecorder quit;
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
    ASSERT_NE(plugin, nullptr);
    ThrowingMainHost mainHost;
    ThrowingEditor editor;
    // One listener is installed per row, so a failure points to the call that let the exception
    // through.
    struct Case
    {
        int opcode;
        bool mainHost, editor;
    } cases[] = {{audioMasterAutomate, true, false},
                 {audioMasterAutomate, false, true},
                 {audioMasterVendorSpecific, true, false},
                 {audioMasterUpdateDisplay, true, false}};
    for (const Case& c : cases)
    {
        host.m_pMainHost = c.mainHost ? &mainHost : nullptr;
        plugin->m_pDefaultEditor = c.editor ? &editor : nullptr;
        // Starts at -1, so a 0 afterwards can only have come from the callback.
        VstIntPtr answer = -1;
        EXPECT_NO_THROW(answer = Call(plugin->m_pEffect, c.opcode, 1, nullptr, 0.5f))
            << "opcode " << c.opcode;
        EXPECT_EQ(answer, 0) << "opcode " << c.opcode;
    }
    // The quit handler throws as well. Both listeners are removed first, which leaves it as the
    // one source of an exception here.
    quit.onQuit = [] { throw std::runtime_error("quit handler"); };
    host.m_pMainHost = nullptr;
    plugin->m_pDefaultEditor = nullptr;
    EXPECT_NO_THROW(Call(plugin->m_pEffect, audioMasterVendorSpecific));
    EXPECT_FALSE(plugin->m_bCrashed) << "the plug-in did nothing wrong";
    EXPECT_EQ(Call(plugin->m_pEffect, audioMasterVersion), 2400) << "the host goes on";
}

TEST(HostCallback, OneProgramGetsNoDisplayUpdate)
{
    ProbeHandle probe;
    probe.Script().numPrograms = 1;
    CVst2Host host;
    RecordingMainHost mainHost;
    host.m_pMainHost = &mainHost;
    CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
    ASSERT_NE(plugin, nullptr);
    // The answer is 1 as for a plug-in with several programs; only the notice to the main host is
    // left out.
    EXPECT_EQ(Call(plugin->m_pEffect, audioMasterUpdateDisplay), 1);
    EXPECT_EQ(mainHost.updates, 0);
}

TEST(HostCallback, TheOwningHostAnswersAmongSeveral)
{
    ProbeHandle probe;
    CVst2Host first, second;
    RecordingMainHost firstListener, secondListener;
    first.m_pMainHost = &firstListener;
    second.m_pMainHost = &secondListener;
    CVst2Plugin* a = first.LoadPlugin(ProbePath());
    CVst2Plugin* b = second.LoadPlugin(ProbePath());
    ASSERT_TRUE(a && b);
    // The call comes from the second host's plug-in. The first host, built earlier, must hear
    // nothing of it.
    Call(b->m_pEffect, audioMasterAutomate, 1, nullptr, 0.5f);
    EXPECT_TRUE(firstListener.parameters.empty());
    EXPECT_EQ(secondListener.parameters.size(), 1u);
    // -1 means that the effect is not in this host's list. Otherwise the result is its position
    // there.
    EXPECT_EQ(first.GetEffectIndex(b->m_pEffect), -1);
    EXPECT_EQ(second.GetEffectIndex(b->m_pEffect), 0);
}

// Many hosts of many plug-ins, changed by loads and closes: every callback still reaches the
// calling plug-in's own host, with that plug-in as the caller, and nothing else.
TEST(HostCallback, EveryPluginAmongManyHostsIsFoundAfterLoadsAndCloses)
{
    ProbeHandle probe;
    constexpr int kHosts = 3;
    CVst2Host hosts[kHosts];
    RecordingMainHost listeners[kHosts];
    std::vector<std::pair<int, CVst2Plugin*>> plugins; // host position, plug-in
    for (int h = 0; h < kHosts; ++h)
    {
        hosts[h].m_pMainHost = &listeners[h];
        // Twelve plug-ins, four per host, stored host by host. The positions worked out below
        // depend on that order.
        for (int p = 0; p < 4; ++p)
            plugins.push_back({h, hosts[h].LoadPlugin(ProbePath())});
    }
    // Close one plug-in in the middle of every host, then load one more into the first.
    for (int h = 0; h < kHosts; ++h)
    {
        // Each earlier round removed one entry, so host h now starts at position h * 3, and + 1 is
        // its second plug-in: positions 1, 4 and 7.
        auto closing = plugins.begin() + h * 3 + 1;
        ASSERT_TRUE(hosts[h].ClosePlugin(closing->second));
        plugins.erase(closing);
    }
    // Goes to the end of the list though it belongs to host 0, so from here on only the stored
    // host number tells the owner.
    plugins.push_back({0, hosts[0].LoadPlugin(ProbePath())});

    for (const auto& entry : plugins)
    {
        ASSERT_NE(entry.second, nullptr);
        for (RecordingMainHost& listener : listeners)
            listener.parameters.clear();
        // Every flag is reset before each round, as it would otherwise still be set from the
        // plug-in tested before.
        for (const auto& other : plugins)
            other.second->m_bNeedsIdle = false;

        // The two callbacks check different things: the idle flag shows which plug-in was taken as
        // the caller, the parameter notice which host answered.
        Call(entry.second->m_pEffect, audioMasterNeedIdle);
        Call(entry.second->m_pEffect, audioMasterAutomate, 7, nullptr, 0.25f);
        for (const auto& other : plugins)
            EXPECT_EQ(other.second->m_bNeedsIdle, other.second == entry.second);
        for (int h = 0; h < kHosts; ++h)
            EXPECT_EQ(listeners[h].parameters.size(), h == entry.first ? 1u : 0u);

        // A host asked directly answers a plug-in of another host as an unknown caller.
        entry.second->m_bNeedsIdle = false;
        // The next host, wrapping from the last to the first, so never the owner.
        hosts[(entry.first + 1) % kHosts].OnAudioMasterCallback(
            entry.second->m_pEffect, audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
        EXPECT_FALSE(entry.second->m_bNeedsIdle);
    }
}

// A callback made from inside another callback's answer (the listener calls into a second
// plug-in, which calls back): each answer keeps its own caller.
TEST(HostCallback, ANestedCallbackKeepsEachCallersAnswer)
{
    struct CallingBack : IMainHost
    {
        AEffect* nested = nullptr;
        void SetHostParameter(long, float) override
        {
            // The target is taken and cleared before the call, so the nested callback is made once
            // even if this listener were entered again.
            if (AEffect* effect = nested)
            {
                nested = nullptr;
                Call(effect, audioMasterNeedIdle);
            }
        }
        void UpdateParameters() override {}
    };
    ProbeHandle probe;
    CVst2Host host;
    CallingBack listener;
    host.m_pMainHost = &listener;
    CVst2Plugin* outer = host.LoadPlugin(ProbePath());
    CVst2Plugin* inner = host.LoadPlugin(ProbePath());
    ASSERT_TRUE(outer && inner);
    RecordingEditor outerEditor, innerEditor;
    outer->m_pDefaultEditor = &outerEditor;
    inner->m_pDefaultEditor = &innerEditor;

    listener.nested = inner->m_pEffect;
    // The main host's listener makes the inner plug-in call back while this answer is still under
    // way. If the host kept the caller in one shared place, the inner plug-in would overwrite it,
    // and the editor notice could go to the wrong editor.
    Call(outer->m_pEffect, audioMasterAutomate, 3, nullptr, 0.5f);
    EXPECT_TRUE(inner->m_bNeedsIdle);
    EXPECT_FALSE(outer->m_bNeedsIdle);
    EXPECT_EQ(outerEditor.changes.size(), 1u) << "the outer answer still has its own caller";
    EXPECT_TRUE(innerEditor.changes.empty());
}

// After a plug-in is closed or its host destroyed, its effect is one that no host knows.
TEST(HostCallback, AGonePluginsEffectIsUnknown)
{
    ProbeHandle probe;
    // Stays alive with a plug-in of its own, so the zeros below come from a search that finds
    // nothing and not from an empty host list.
    CVst2Host keeper;
    ASSERT_NE(keeper.LoadPlugin(ProbePath()), nullptr);
    AEffect* closed = nullptr;
    AEffect* destroyed = nullptr;
    {
        CVst2Host host;
        CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
        CVst2Plugin* staying = host.LoadPlugin(ProbePath());
        ASSERT_TRUE(plugin && staying);
        // The two effects are kept as addresses only; after the close the test hands them to the
        // callback without reading through them.
        closed = plugin->m_pEffect;
        destroyed = staying->m_pEffect;
        EXPECT_EQ(Call(closed, audioMasterVersion), 2400);
        ASSERT_TRUE(host.ClosePlugin(plugin));
        EXPECT_EQ(Call(closed, audioMasterVersion), 0);
        // The plug-in that stays must still be found after its neighbour has been removed.
        EXPECT_EQ(Call(destroyed, audioMasterVersion), 2400);
    }
    EXPECT_EQ(Call(destroyed, audioMasterVersion), 0);
    EXPECT_EQ(Call(closed, audioMasterVersion), 0);
}

TEST(HostSettings, TempoSetsOrClearsTheValidFlag)
{
    CVst2Host host;
    // The steps share one host, so their order counts. A tempo of 0, below 0 or NaN clears the
    // valid flag and leaves the last good tempo in place: 120 at the start, 90 after the second
    // step.
    struct Step
    {
        float tempo;
        double expectTempo;
        bool valid;
    } steps[] = {{0.0f, 120.0, false},
                 {90.0f, 90.0, true},
                 {-3.0f, 90.0, false},
                 {NAN, 90.0, false},
                 {140.0f, 140.0, true}};
    for (const Step& step : steps)
    {
        host.SetTempo(step.tempo);
        EXPECT_EQ(host.m_VstTimeInfo.tempo, step.expectTempo) << step.tempo;
        EXPECT_EQ((host.m_VstTimeInfo.flags & kVstTempoValid) != 0, step.valid) << step.tempo;
        // Changing the tempo flag must leave the other bits alone.
        EXPECT_TRUE(host.m_VstTimeInfo.flags & kVstTransportPlaying);
    }
    host.SetBufferSize(256);
    EXPECT_EQ(host.m_lBufferSize, 256);
    // A changed position shows that InitTimeInfo sets the values back, and does not just fill in
    // empty ones.
    host.m_VstTimeInfo.samplePos = 12.0;
    host.InitTimeInfo();
    EXPECT_EQ(host.m_VstTimeInfo.samplePos, 0.0);
    EXPECT_EQ(host.m_VstTimeInfo.sampleRate, 44100.0);
    EXPECT_EQ(host.m_VstTimeInfo.smpteFrameRate, 25);
    // 1026 is 1024 + 2, the bits for a valid tempo and a playing transport.
    EXPECT_EQ(host.m_VstTimeInfo.flags, 1026);
}

TEST(HostPlugins, LoadWithoutBlockSizeLeavesThePluginUninitialised)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
    ASSERT_NE(plugin, nullptr);
    // State 1 is loaded but not initialised; the next test gets 2 once Initialize has run.
    EXPECT_EQ(plugin->GetState(), 1);
    // Opened once at load, and not switched on.
    EXPECT_EQ(probe.CallsOf(kProbeDispatcher, effOpen).size(), 1u);
    EXPECT_TRUE(probe.CallsOf(kProbeDispatcher, effMainsChanged).empty());
}

TEST(HostPlugins, LoadWithBlockSizeAndRateInitialises)
{
    ProbeHandle probe;
    CVst2Host host;
    host.SetBufferSize(128);
    host.SetSampleRate(48000.0f);
    CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetState(), 2);
    // Initialize sends each setting twice, so the last dispatch is the one that stays in force.
    // The rate travels in opt and the block size in value.
    const ProbeCall* rate = probe.LastDispatch(effSetSampleRate);
    const ProbeCall* block = probe.LastDispatch(effSetBlockSize);
    ASSERT_TRUE(rate && block);
    EXPECT_EQ(rate->opt, 48000.0f);
    EXPECT_EQ(block->value, 128);
}

TEST(HostPlugins, ClosePluginKeepsTheOthersInOrder)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* a = host.LoadPlugin(ProbePath());
    CVst2Plugin* b = host.LoadPlugin(ProbePath());
    CVst2Plugin* c = host.LoadPlugin(ProbePath());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(host.GetEffectIndex(c->m_pEffect), 2);
    EXPECT_TRUE(host.ClosePlugin(b));
    ASSERT_EQ(host.m_vctPlugins.size(), 2u);
    EXPECT_EQ(host.m_vctPlugins[0], a);
    EXPECT_EQ(host.m_vctPlugins[1], c);
    // A plug-in already closed is no longer in the list, so closing it again is refused, as is
    // null.
    EXPECT_FALSE(host.ClosePlugin(b));
    EXPECT_FALSE(host.ClosePlugin(nullptr));
    EXPECT_EQ(probe.state->closedInstances, 1);
    // Reset closes the two that are left, which brings the closed count from 1 to 3 and leaves no
    // live instance.
    host.Reset();
    EXPECT_TRUE(host.m_vctPlugins.empty());
    EXPECT_EQ(probe.state->closedInstances, 3);
    EXPECT_EQ(probe.state->liveInstances, 0);
}

// A plug-in calling back while it is destroyed: through Reset and ClosePlugin its host still
// knows it; through the host's destruction no host does.
TEST(HostPlugins, CallbacksDuringDestruction)
{
    ProbeHandle probe;
    // Each effClose makes one callback, so fired counts the closings: two by Reset, one by
    // ClosePlugin and one when the host is destroyed, four in all.
    probe.AddTrigger(effClose, audioMasterVersion);
    {
        CVst2Host host;
        ASSERT_NE(host.LoadPlugin(ProbePath()), nullptr);
        ASSERT_NE(host.LoadPlugin(ProbePath()), nullptr);
        host.Reset();
        EXPECT_EQ(probe.Script().triggers[0].fired, 2);
        EXPECT_EQ(probe.Script().triggers[0].result, 2400);

        // The host can load again after Reset.
        CVst2Plugin* plugin = host.LoadPlugin(ProbePath());
        ASSERT_NE(plugin, nullptr);
        EXPECT_TRUE(host.ClosePlugin(plugin));
        EXPECT_EQ(probe.Script().triggers[0].result, 2400);

        ASSERT_NE(host.LoadPlugin(ProbePath()), nullptr);
    }
    // result holds the latest answer, so the 0 below belongs to the fourth closing, the one made
    // by the host's destruction.
    EXPECT_EQ(probe.Script().triggers[0].fired, 4);
    EXPECT_EQ(probe.Script().triggers[0].result, 0) << "the destroyed host is no longer listed";
}
