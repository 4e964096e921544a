// Loading a plug-in from a path, what the host learns at load, and destruction.
#include "DlcloseCounter.h"
#include "PluginBundle.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

using nuvtest::DlcloseCalls;
using nuvtest::ProbeHandle;
using nuvtest::SetText;

namespace
{
// Hands the host a writable copy of the path that lives until the load returns, so the tests can
// pass literals and strings alike.
CVst2Plugin* LoadInto(CVst2Host& host, std::string path)
{
    return host.LoadPlugin(&path[0]);
}

// RTLD_NOLOAD gives a handle just when the code is already in the process and never maps it, so
// asking does not change the answer. A successful query still takes a reference, which is given
// back at once.
bool CodeIsMapped(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}
} // namespace

TEST(Load, ReadsNamesCountsAndFlags)
{
    ProbeHandle probe;
    ProbeScript& s = probe.Script();
    s.flags = effFlagsHasEditor | effFlagsIsSynth | effFlagsCanReplacing;
    s.numInputs = 0;
    s.numOutputs = 2;
    s.uniqueID = -2; // widened with its sign
    s.version = 1234;
    CVst2Host host;
    CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->GetName(), "Probe");
    EXPECT_STREQ(plugin->m_szVendor, "Nuv Tests");
    EXPECT_STREQ(plugin->m_szProduct, "Probe Product");
    EXPECT_EQ(plugin->m_lNumPrograms, 4);
    EXPECT_EQ(plugin->m_lNumParams, 3);
    EXPECT_EQ(plugin->m_lNumInputs, 0);
    EXPECT_EQ(plugin->m_lNumOutputs, 2);
    // With a 64-bit long, -2 widened with its sign is 0xFFFFFFFFFFFFFFFE. Widening it as an
    // unsigned 32-bit number would give 0xFFFFFFFE and fail here.
    EXPECT_EQ(plugin->m_ulUniqueID, static_cast<unsigned long>(-2L));
    EXPECT_EQ(plugin->m_ulVersion, 1234u);
    EXPECT_TRUE(plugin->IsInstrument());
    EXPECT_TRUE(plugin->m_bLoaded);
    EXPECT_EQ(plugin->GetState(), 1);
    // A side with no channels gets no pointer array at all, so code that uses these arrays must go
    // by the channel count first.
    EXPECT_EQ(plugin->m_ppInputs, nullptr);
    EXPECT_NE(plugin->m_ppOutputs, nullptr);
    long in = 0, out = 0;
    EXPECT_TRUE(plugin->GetChannels(in, out));
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 2);

    // The load sequence: opened first, then names, VST version, canDo, then the pins
    // (outputs only here).
    const std::vector<int> expected = {
        effOpen,          effGetEffectName, effGetVendorString,     effGetProductString,
        effGetVstVersion, effCanDo,         effGetOutputProperties, effGetOutputProperties};
    // The whole list is compared, so an additional, missing or reordered call fails. The two
    // outputs account for two pin queries, and with no inputs there is no input query.
    EXPECT_EQ(probe.Opcodes(), expected);
    EXPECT_STREQ(probe.LastDispatch(effCanDo)->text, "receiveVstMidiEvent");
}

TEST(Load, NamesAreBoundedAndAnEmptyNameIsReplaced)
{
    ProbeHandle probe;
    // The 599 characters are far more than the host keeps: the name is cut to 255.
    SetText(probe.Script().effectName, sizeof(probe.Script().effectName), std::string(599, 'N'));
    CVst2Host host;
    CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(std::string(plugin->GetName()), std::string(255, 'N'));

    // A zero in the first byte makes each text empty. The script is read again at the next load,
    // so the first plug-in keeps its long name while the second sees the empty ones.
    probe.Script().effectName[0] = 0;
    probe.Script().vendor[0] = 0;
    probe.Script().product[0] = 0;
    CVst2Plugin* unnamed = LoadInto(host, NUV_PROBE_PATH);
    ASSERT_NE(unnamed, nullptr);
    // Just the name has a replacement text; an empty vendor or product stays empty.
    EXPECT_STREQ(unnamed->GetName(), "scroob_the_doob");
    EXPECT_STREQ(unnamed->m_szVendor, "");
    EXPECT_STREQ(unnamed->m_szProduct, "");
}

// A plug-in counts as wanting MIDI when it answers exactly 1 to canDo or asks through
// audioMasterWantMidi. Other answers, 2 and -1 among them, do not count as yes.
TEST(Load, MidiWishFromCanDo)
{
    struct Case
    {
        VstIntPtr answer;
        bool requestWhileLoading;
        bool wants;
    } cases[] = {{1, false, true},
                 {0, false, false},
                 {-1, false, false},
                 {2, false, false},
                 {0, true, true}};
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().canDoMidi = c.answer;
        // The request arrives while the host is still waiting for the canDo answer. That answer is
        // 0 in this row, and it must not wipe out the wish the callback has just recorded.
        if (c.requestWhileLoading) probe.AddTrigger(effCanDo, audioMasterWantMidi);
        CVst2Host host;
        CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->m_bWantsMidi, c.wants) << "canDo answer " << c.answer;
    }
}

// Ports are made by walking the pins. A stereo pin makes one port of two channels and the walk
// skips the pin after it, so two stereo inputs need one query. A pin the plug-in does not know, or
// one that uses a speaker arrangement, ends the walk: in the second row pin 0 makes a port, pin 1
// is asked about and stops it, and pin 2 is never queried.
TEST(Load, PortLists)
{
    struct Pin
    {
        VstInt32 flags;
        VstIntPtr known;
    };
    // In the row with stereo at the last pin the ports add up to 1 + 1 + 2 = 4 channels although
    // the plug-in has 3 inputs, so the sum of port channels must not be taken for the input count.
    struct Case
    {
        const char* what;
        int inputs;
        std::vector<Pin> pins;
        std::vector<long> channels; // of the ports made
        int queries;
    } cases[] = {
        {"stereo pair", 2, {{kVstPinIsStereo, 1}, {kVstPinIsStereo, 1}}, {2}, 1},
        {"speaker pin stops", 3, {{0, 1}, {kVstPinUseSpeaker, 1}, {0, 1}}, {1}, 2},
        {"unknown pins", 4, {{0, 0}, {0, 1}, {0, 1}, {0, 1}}, {}, 1},
        {"stereo at the last pin", 3, {{0, 1}, {0, 1}, {kVstPinIsStereo, 1}}, {1, 1, 2}, 3},
        {"no inputs", 0, {}, {}, 0},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        ProbeScript& s = probe.Script();
        s.numInputs = c.inputs;
        s.numOutputs = 0;
        for (size_t i = 0; i < c.pins.size(); ++i)
        {
            s.inputPins[i].flags = c.pins[i].flags;
            s.inputKnown[i] = c.pins[i].known;
        }
        CVst2Host host;
        CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
        ASSERT_NE(plugin, nullptr) << c.what;
        // The sizes must agree before the loop below indexes the ports by the expected list.
        ASSERT_EQ(plugin->m_vctInputPorts.size(), c.channels.size()) << c.what;
        for (size_t i = 0; i < c.channels.size(); ++i)
            EXPECT_EQ(plugin->m_vctInputPorts[i].lChannels, c.channels[i]) << c.what;
        if (!c.channels.empty())
        {
            EXPECT_STREQ(plugin->m_vctInputPorts[0].szName, "In 1");
        }
        // Counting the queries shows what the port list cannot: that the second half of a stereo
        // pair is skipped and that nothing is asked after a pin that ends the walk.
        EXPECT_EQ(probe.CallsOf(kProbeDispatcher, effGetInputProperties).size(),
                  static_cast<size_t>(c.queries))
            << c.what;
        EXPECT_TRUE(plugin->m_vctOutputPorts.empty());
        // The channel pointers depend on the input count alone. The row with unknown pins makes no
        // ports, yet its four inputs still have their array.
        EXPECT_EQ(plugin->m_ppInputs == nullptr, c.inputs == 0) << c.what;
    }
}

TEST(Load, OutputPortsCarryOutputLabels)
{
    ProbeHandle probe;
    probe.Script().numInputs = 0;
    probe.Script().numOutputs = 2;
    SetText(probe.Script().outputPins[0].label, 64, std::string(64, 'L')); // no terminator
    SetText(probe.Script().outputPins[1].label, 64, "Right");
    CVst2Host host;
    CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->m_vctOutputPorts.size(), 2u);
    // The label fills all 64 bytes, so the host must stop at the field's end by itself. It keeps
    // 63 characters and uses the last place for a terminator.
    EXPECT_EQ(std::string(plugin->m_vctOutputPorts[0].szName), std::string(63, 'L'));
    EXPECT_STREQ(plugin->m_vctOutputPorts[1].szName, "Right");
}

TEST(Load, BundleFoldersAndTheLegacyEntryPoint)
{
    // One bundle keeps its code under Contents/x86_64-linux, one directly in the folder and is
    // named with a trailing slash, and the last path is the legacy probe.
    for (const std::string& path :
         {std::string(NUV_PROBE_BUNDLES) + "/ProbeA.vst",
          std::string(NUV_PROBE_BUNDLES) + "/ProbeB.vst/", std::string(NUV_PROBE_LEGACY_PATH)})
    {
        // The handle needs the code file inside the bundle, while the host is given the folder.
        // The entry call shows up in this handle's state just when the host picked that same file.
        ProbeHandle probe(path == NUV_PROBE_LEGACY_PATH
                              ? NUV_PROBE_LEGACY_PATH
                              : (path.find("ProbeA") != std::string::npos ? NUV_PROBE_BUNDLES
                                     "/ProbeA.vst/Contents/x86_64-linux/ProbeA.so"
                                                                          : NUV_PROBE_BUNDLES
                                     "/ProbeB.vst/ProbeB.so"));
        CVst2Host host;
        CVst2Plugin* plugin = LoadInto(host, path);
        ASSERT_NE(plugin, nullptr) << path;
        EXPECT_EQ(probe.state->entryCalls, 1) << path;
        EXPECT_STREQ(plugin->GetName(), "Probe");
    }
}

// A plug-in that exports only the platform's legacy entry name ("main", "main_macho" on macOS,
// where the symbol carries Mach-O's leading underscore) loads through it.
TEST(Load, LegacyEntryPointAlone)
{
    // Two paths again: the handle takes the one of the code, the host the one a user would name.
    ProbeHandle probe(NUV_PROBE_LEGACY_CODE_PATH);
    CVst2Host host;
    CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_LEGACY_PATH);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    EXPECT_EQ(probe.state->entryCalls, 1);
    EXPECT_STREQ(plugin->GetName(), "Probe");
}

// A path that may not be written (a string literal, a const string's text) is taken as it is;
// this binary is built with string literals as char* an error.
TEST(Load, PathsThatMayNotBeWrittenAreTaken)
{
    ProbeHandle probe;
    CVst2Host host;
    // The literal is passed straight through, without the writable copy LoadInto makes, because
    // that is the call under test.
    CVst2Plugin* plugin = host.LoadPlugin(NUV_PROBE_PATH);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    EXPECT_STREQ(plugin->GetName(), "Probe");
    EXPECT_EQ(host.m_vctPlugins.size(), 1u);
    const std::string missing = "/nonexistent/Thing.vst";
    EXPECT_EQ(host.LoadPlugin(missing.c_str()), nullptr);
    EXPECT_STRNE(host.GetLoadError(), "");
    // The cast gives the null the type const char*, so this checks null on the same signature as
    // the const paths above.
    EXPECT_EQ(host.LoadPlugin(static_cast<const char*>(nullptr)), nullptr);
    // The two refused paths neither added an entry nor removed the plug-in loaded first.
    EXPECT_EQ(host.m_vctPlugins.size(), 1u);
}

// Every way a path can fail to give a plug-in: null, the host's list unchanged, and whatever
// the plug-in made of itself released.
TEST(Load, FailuresReturnNullAndLeaveTheListAsItWas)
{
    char notCode[] = "/tmp/nuv-not-a-shared-object.so";
    // The file really exists and has contents, so its row fails when the loader rejects the bytes
    // and not because the path is missing.
    FILE* file = fopen(notCode, "w");
    ASSERT_NE(file, nullptr);
    fputs("not ELF\n", file);
    fclose(file);

    struct Case
    {
        const char* what;
        std::string path;
        int entryMode;
    } cases[] = {
        {"missing path", "/nonexistent/Plugin.vst", kProbeEntryNormal},
        {"empty path", "", kProbeEntryNormal},
        {"folder without code", std::string(NUV_PROBE_BUNDLES) + "/Empty.vst", kProbeEntryNormal},
        {"not a shared object", notCode, kProbeEntryNormal},
        {"no entry point", NUV_PROBE_NOENTRY_PATH, kProbeEntryNormal},
        {"null AEffect", NUV_PROBE_PATH, kProbeEntryNull},
        {"wrong magic", NUV_PROBE_PATH, kProbeEntryWrongMagic},
        {"throwing entry point", NUV_PROBE_PATH, kProbeEntryThrows},
    };
    ProbeHandle probe;
    CVst2Host host;
    // A working plug-in goes in first: the list then has one known entry, and a failure that
    // removed or replaced it would be noticed.
    CVst2Plugin* good = LoadInto(host, NUV_PROBE_PATH);
    ASSERT_NE(good, nullptr);
    for (const Case& c : cases)
    {
        // Set after the good plug-in has loaded, so the failing entry modes touch just the loads
        // in this loop.
        probe.Script().entryMode = c.entryMode;
        probe.ClearCalls();
        EXPECT_EQ(LoadInto(host, c.path), nullptr) << c.what;
        ASSERT_EQ(host.m_vctPlugins.size(), 1u) << c.what;
        EXPECT_EQ(host.m_vctPlugins[0], good) << c.what;
        // The good plug-in runs the same probe code and reports to the same record, so an empty
        // list also shows that it was not disturbed by the failure.
        EXPECT_TRUE(probe.Opcodes().empty()) << c.what << ": nothing sent to a failed plug-in";
    }
    EXPECT_EQ(host.LoadPlugin(nullptr), nullptr);
    unlink(notCode);
}

TEST(Load, NullHostIsRefused)
{
    // The plug-in object is made without a host, since CVst2Host::LoadPlugin would supply one. The
    // state stays 0, where a successful load gives 1.
    CVst2Plugin plugin;
    char path[] = NUV_PROBE_PATH;
    EXPECT_FALSE(plugin.Load(path, nullptr));
    EXPECT_EQ(plugin.m_pBundle, nullptr);
    EXPECT_EQ(plugin.GetState(), 0);
}

TEST(Load, FailedEntryReleasesTheBundleOnce)
{
    // The test's own handle is the handle of the same loaded code as the library's.
    void* code = dlopen(NUV_PROBE_NOENTRY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(code, nullptr);
    // The count is taken as a baseline because the counter runs for the whole process; the checks
    // below look at the difference alone.
    const int before = DlcloseCalls(code);
    {
        CVst2Host host;
        CVst2Plugin plugin;
        char path[] = NUV_PROBE_NOENTRY_PATH;
        EXPECT_FALSE(plugin.Load(path, &host));
        EXPECT_EQ(plugin.m_pBundle, nullptr);
        EXPECT_EQ(plugin.m_pEffect, nullptr);
        // Checked while the plug-in object still exists, which separates a release by the failed
        // load from one by the destructor.
        EXPECT_EQ(DlcloseCalls(code), before + 1) << "released when the load failed";
    }
    EXPECT_EQ(DlcloseCalls(code), before + 1) << "destroying it releases nothing more";
    // The test's own reference goes last, after the counts are compared, since this dlclose uses
    // the same handle. The code must still be mapped afterwards, with both references given back.
    dlclose(code);
    EXPECT_TRUE(CodeIsMapped(NUV_PROBE_NOENTRY_PATH)) << "plug-in code stays mapped";
}

TEST(Destruction, ClosesThenUnloads)
{
    // Switched off only when it was switched on: DPF asserts on switching off what is not on.
    struct Case
    {
        const char* what;
        bool initialise;
        std::vector<int> opcodes;
    } cases[] = {
        {"never switched on", false, {effClose}},
        {"switched on", true, {effMainsChanged, effClose}},
    };
    // Held by pointer so that the test can drop its reference by hand, after the hosts are gone
    // and before it asks whether the code is mapped.
    auto probe = std::make_unique<ProbeHandle>();
    for (const Case& c : cases)
    {
        CVst2Host host;
        CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
        ASSERT_NE(plugin, nullptr);
        if (c.initialise)
        {
            ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
        }
        // Loading and Initialize have sent opcodes of their own. Clearing them here leaves just
        // what destruction sends, and the instance count is zeroed because both rows share one
        // probe.
        probe->ClearCalls();
        probe->state->closedInstances = 0;
        host.Reset();
        EXPECT_EQ(probe->Opcodes(), c.opcodes) << c.what;
        if (c.initialise)
        {
            ASSERT_NE(probe->LastDispatch(effMainsChanged), nullptr);
            // The same opcode switches on and off, so the list alone cannot tell them apart; the
            // value 0 is the switching off.
            EXPECT_EQ(probe->LastDispatch(effMainsChanged)->value, 0);
        }
        EXPECT_EQ(probe->state->closedInstances, 1) << c.what;
    }
    probe.reset(); // the test's own reference was the last one left
    // Unmapping plug-in code is not safe (toolkits keep pointers into it): it stays mapped.
    EXPECT_TRUE(CodeIsMapped(NUV_PROBE_PATH));
}

// Destruction sends effEditClose before effClose while an editor is open, and leaves it out when
// CloseEditor has already been called. A second close would appear in the middle row as one opcode
// too many.
TEST(Destruction, AnEditorStillOpenIsClosedFirst)
{
    struct Case
    {
        const char* what;
        bool open, close;
        std::vector<int> opcodes;
    } cases[] = {
        // Never switched on: not switched off either.
        {"open", true, false, {effEditClose, effClose}},
        {"opened and closed", true, true, {effClose}},
        {"never opened", false, false, {effClose}},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        CVst2Host host;
        CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
        ASSERT_NE(plugin, nullptr);
        // The address of this byte serves as the parent window. It is declared outside the
        // condition so that it is still valid when Reset closes the editor.
        char parent = 0;
        if (c.open) plugin->OpenEditor(&parent);
        if (c.close) plugin->CloseEditor();
        probe.ClearCalls();
        host.Reset();
        EXPECT_EQ(probe.Opcodes(), c.opcodes) << c.what;
    }
}

TEST(Destruction, EveryBundleIsClosedExactlyOnce)
{
    ProbeHandle probe;
    // Each successful load holds one reference on the same handle. From the baseline the count
    // goes up by 1 when the second plug-in is closed, and by 2 more when both hosts leave the
    // block, which makes 3.
    const int before = DlcloseCalls(probe.handle);
    {
        CVst2Host host, other;
        ASSERT_NE(LoadInto(host, NUV_PROBE_PATH), nullptr);
        CVst2Plugin* second = LoadInto(host, NUV_PROBE_PATH);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(LoadInto(other, NUV_PROBE_PATH), nullptr);
        EXPECT_EQ(DlcloseCalls(probe.handle), before);
        EXPECT_TRUE(host.ClosePlugin(second));
        // Closing one plug-in gives back its own reference and no other, although three plug-ins
        // share the handle.
        EXPECT_EQ(DlcloseCalls(probe.handle), before + 1);
        // The others still run the same code.
        EXPECT_STREQ(host.m_vctPlugins[0]->GetName(), "Probe");
        EXPECT_STREQ(other.m_vctPlugins[0]->GetName(), "Probe");
    }
    EXPECT_EQ(DlcloseCalls(probe.handle), before + 3);
    EXPECT_EQ(probe.state->closedInstances, 3);
}

TEST(Destruction, FreeLibReleasesTheBundleOnlyOnce)
{
    CVst2Host host;
    ProbeHandle probe;
    CVst2Plugin* plugin = LoadInto(host, NUV_PROBE_PATH);
    ASSERT_NE(plugin, nullptr);
    const int before = DlcloseCalls(probe.handle);
    // The first call releases the reference and clears m_pBundle. The second finds null and does
    // nothing, and so does the release during Reset, which is why the count stays at one.
    plugin->FreeLib();
    EXPECT_EQ(plugin->m_pBundle, nullptr);
    plugin->FreeLib();
    EXPECT_EQ(DlcloseCalls(probe.handle), before + 1);
    // The code stays mapped, so closing still reaches the plug-in.
    host.Reset();
    // FreeLib does not close the instance. m_pEffect must outlive it so that effClose can still be
    // sent.
    EXPECT_EQ(probe.state->closedInstances, 1);
    EXPECT_EQ(DlcloseCalls(probe.handle), before + 1);
}

// The use count behind macOS bundles, whose one shared bundle object per URL unloads its code
// for every reference at once: only the last use lets the code go.
TEST(SharedCodeUses, OnlyTheLastUseLetsTheCodeGo)
{
    // The two integers just provide two distinct addresses to use as keys; their values play no
    // part.
    int codeA = 0, codeB = 0;
    const void* a = &codeA;
    const void* b = &codeB;
    struct Step
    {
        bool add; // else remove
        const void* code;
        // For Add, true means this is the first use of the code; for Remove, that the last use has
        // gone.
        bool result;
        long countAfter;
    };
    // The steps build on each other. Two uses of a take its count to 2, so its first removal
    // returns false and leaves 1, and the one after b has gone returns true. Both counts end at 0,
    // so running the test again in one process starts from the same point.
    const Step steps[] = {
        {false, a, false, 0}, // a key without uses is left alone
        {true, a, true, 1},   {true, a, false, 2}, {true, b, true, 1},
        {false, a, false, 1}, {false, b, true, 0}, {false, a, true, 0},
        {false, a, false, 0}, {true, a, true, 1},  {false, a, true, 0},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& step = steps[i];
        const bool result = step.add ? nuv::CSharedCodeUses::Add(step.code)
                                     : nuv::CSharedCodeUses::Remove(step.code);
        EXPECT_EQ(result, step.result) << "step " << i;
        EXPECT_EQ(nuv::CSharedCodeUses::Count(step.code), step.countAfter) << "step " << i;
    }
}
