// The load order (effOpen first and once), and the callbacks the host forwards to a program's
// listener: answered from it when one is installed and takes them, 0 otherwise.
#include "AllocationCounter.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using nuvtest::LoadedProbe;
using nuvtest::LoadProbe;
using nuvtest::ProbeHandle;

namespace
{
// A listener that takes everything and records what it was told.
class CRecordingListener : public IHostExtensions
{
public:
    // The return value decides whether the events are kept. midiOffers counts the questions rather
    // than the events, so a batch of two declined events still counts as one offer.
    bool TakeMidiOutput(CVst2Plugin* plugin) override
    {
        lastPlugin = plugin;
        ++midiOffers;
        return takeMidi;
    }
    bool IOChanged(CVst2Plugin* plugin, long in, long out, long delay) override
    {
        lastPlugin = plugin;
        inputs = in;
        outputs = out;
        latency = delay;
        return true;
    }
    bool SizeWindow(CVst2Plugin* plugin, long w, long h) override
    {
        lastPlugin = plugin;
        width = w;
        height = h;
        return true;
    }
    // The return value says whether the listener answers at all, and the answer itself goes out
    // through the reference. A level of 0 therefore stays distinct from declining.
    bool ProcessLevel(CVst2Plugin* plugin, VstIntPtr& answer) override
    {
        lastPlugin = plugin;
        answer = level;
        return true;
    }
    // Only records the question. The answer comes from the base class, so tests that use this
    // listener check the real table in IHostExtensions and not a copy of it kept here.
    bool CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer) override
    {
        lastPlugin = plugin;
        asked = capability;
        return IHostExtensions::CanDo(plugin, capability, answer);
    }
    bool HandlesSizeWindow() const override { return true; }
    bool BeginEdit(CVst2Plugin* plugin, long index) override
    {
        lastPlugin = plugin;
        gestures.push_back("begin " + std::to_string(index));
        return true;
    }
    bool EndEdit(CVst2Plugin* plugin, long index) override
    {
        lastPlugin = plugin;
        // Begins and ends go into one list, so a test can check their order relative to each other
        // as well as their indices.
        gestures.push_back("end " + std::to_string(index));
        return true;
    }
    // Fills the whole buffer with no terminator: the host must terminate the plug-in's copy.
    bool VendorString(CVst2Plugin* plugin, char* vendor, size_t capacity) override
    {
        lastPlugin = plugin;
        std::memset(vendor, 'V', capacity);
        return true;
    }

    std::vector<std::string> gestures; // "begin N", "end N"
    bool takeMidi = true;
    // Starts at a level that is not 0, so an answer that came from the listener can be told from
    // the 0 of an unanswered callback.
    VstIntPtr level = kVstProcessLevelOffline;
    // Stays null until the first callback that records its plug-in, which lets a test prove that
    // nothing was forwarded.
    CVst2Plugin* lastPlugin = nullptr;
    int midiOffers = 0;
    // Starts at -1, which no test reports, so a value of 0 that was really delivered differs from
    // a callback that never came.
    long inputs = -1, outputs = -1, latency = -1, width = -1, height = -1;
    std::string asked;
};

// A listener that declines everything.
class CDecliningListener : public IHostExtensions
{
public:
    // CanDo needs this override because the base class answers it from a table, with 1 for names
    // such as sendVstMidiEvent. The other callbacks keep the base class defaults, which the tests
    // expect to end in 0 as well.
    bool CanDo(CVst2Plugin*, const char*, VstIntPtr&) override { return false; }
};

// A listener whose every answer throws.
class CThrowingListener : public IHostExtensions
{
public:
    bool TakeMidiOutput(CVst2Plugin*) override { throw std::runtime_error("listener"); }
    bool SizeWindow(CVst2Plugin*, long, long) override { throw std::runtime_error("listener"); }
    bool ProcessLevel(CVst2Plugin*, VstIntPtr&) override { throw std::runtime_error("listener"); }
};

// Builds a complete event from zeroed memory. The fourth data byte therefore stays 0, and tests
// can compare all four bytes of a kept event.
VstMidiEvent Note(VstInt32 frame, unsigned char status, unsigned char key, unsigned char velocity)
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = frame;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(key);
    event.midiData[2] = static_cast<char>(velocity);
    return event;
}

// Scripts the probe to send `count` events (a note each, at frame 10 * i) from processing.
void SendMidiFromProcessing(ProbeHandle& probe, int count)
{
    // The count must fit the script's midiOut array; the tests here use at most 8. With a count of
    // 3 the probe gets keys 60, 61 and 62 at frames 0, 10 and 20.
    ProbeScript& s = probe.Script();
    s.numMidiOut = count;
    for (int i = 0; i < count; ++i)
        s.midiOut[i] = Note(10 * i, 0x90, static_cast<unsigned char>(60 + i), 100);
    // Triggers are numbered in the order they are added. A test that calls this helper first finds
    // the MIDI result in triggers[0], and its own triggers follow from index 1.
    probe.AddTrigger(kProbeOnProcess, audioMasterProcessEvents);
}

// Asks for 64 frames, the block size that the tests using this helper pass to Initialize.
long ProcessOneBlock(CVst2Plugin& plugin)
{
    long outputs = 0;
    plugin.Process(64, outputs);
    return outputs;
}

// Copies the events out of the plug-in's list, because the next processing call empties that list.
// The copy allocates memory, so the allocation test calls GetMidiOutput directly instead.
std::vector<SMidiOutEvent> MidiOut(const CVst2Plugin& plugin)
{
    const SMidiOutEvent* events = nullptr;
    const long count = plugin.GetMidiOutput(events);
    return std::vector<SMidiOutEvent>(events, events + count);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Load order

TEST(LoadOrder, OpenedFirstAndOnceThenInitializeKeepsItsSequence)
{
    // Declared before the host so that it is destroyed after it. The host closes its plug-ins in
    // its destructor, and the probe must still be there to receive those calls.
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    const std::vector<int> load = probe.Opcodes();
    ASSERT_FALSE(load.empty());
    EXPECT_EQ(load.front(), effOpen);
    // The check of the first opcode alone would miss a second effOpen later in the load, so the
    // calls are counted too.
    EXPECT_EQ(probe.CallsOf(kProbeDispatcher, effOpen).size(), 1u);

    probe.ClearCalls();
    ASSERT_TRUE(plugin->Initialize(256, 48000.0f));
    // The whole list is compared, which also shows that Initialize sends no second effOpen and no
    // switching off to a plug-in that was not yet running.
    EXPECT_EQ(probe.Opcodes(),
              (std::vector<int>{effSetSampleRate, effSetBlockSize, effMainsChanged}));
}

TEST(LoadOrder, AHostWithSettingsOpensAtLoadAndThenInitialises)
{
    ProbeHandle probe;
    CVst2Host host;
    // With both settings present the load itself initialises the plug-in, so this test never calls
    // Initialize.
    host.SetBufferSize(128);
    host.SetSampleRate(44100.0f);
    ASSERT_NE(LoadProbe(host), nullptr);
    const std::vector<int> opcodes = probe.Opcodes();
    const std::vector<int> initialize = {effSetSampleRate, effSetBlockSize, effMainsChanged};
    // Strictly longer, so that taking the last three opcodes below is valid and the first opcode
    // lies outside that tail.
    ASSERT_GT(opcodes.size(), initialize.size());
    EXPECT_EQ(opcodes.front(), effOpen);
    EXPECT_EQ(std::vector<int>(opcodes.end() - static_cast<long>(initialize.size()), opcodes.end()),
              initialize);
    EXPECT_EQ(probe.CallsOf(kProbeDispatcher, effOpen).size(), 1u) << "at the load only";
}

// The probe changes its input count while it handles effOpen. A host that read or checked the
// count before opening would see the old number and fail these cases, in the accepted and in the
// refused direction.
TEST(LoadOrder, TheCountsAreThoseOfTheOpenPlugin)
{
    struct Case
    {
        VstInt32 inputsAtOpen;
        bool loads;
        const char* error;
    } cases[] = {{4, true, ""},
                 {0, true, ""},
                 {-3, false, "numInputs out of range: -3"},
                 {5000, false, "numInputs out of range: 5000"}};
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        // The change has a switch of its own because 0 is one of the counts to be set.
        probe.Script().setInputsAtOpen = 1;
        probe.Script().numInputsAtOpen = c.inputsAtOpen;
        CVst2Host host;
        CVst2Plugin* plugin = LoadProbe(host);
        EXPECT_EQ(plugin != nullptr, c.loads) << c.inputsAtOpen;
        EXPECT_STREQ(host.GetLoadError(), c.error);
        if (plugin)
        {
            EXPECT_EQ(plugin->m_lNumInputs, c.inputsAtOpen);
        }
        else
        {
            // Opened, so closed again, and nothing after that; never switched on, so not
            // switched off.
            EXPECT_EQ(probe.state->liveInstances, 0) << c.inputsAtOpen;
            const std::vector<int> opcodes = probe.Opcodes();
            ASSERT_GE(opcodes.size(), 1u);
            EXPECT_EQ(opcodes.back(), effClose);
            EXPECT_TRUE(probe.CallsOf(kProbeDispatcher, effMainsChanged).empty());
            EXPECT_TRUE(host.m_vctPlugins.empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Forwarded callbacks: without a listener, with one that declines, with one that takes them

TEST(ForwardedCallbacks, WithoutAListenerOrDeclinedEachAnswersZero)
{
    struct Case
    {
        const char* what;
        // The call during which the probe asks the host: an effect opcode, kProbeOnProcess for the
        // processing call, or -1 for the plug-in's entry point.
        VstInt32 onOpcode;
        VstInt32 hostOpcode;
        // The index and value go to the host as they stand. For the window size they are width and
        // height, 640 and 480; for an edit gesture the index is the parameter.
        VstInt32 index;
        VstIntPtr value;
        const char* text;
    } cases[] = {
        {"MIDI output", kProbeOnProcess, audioMasterProcessEvents, 0, 0, ""},
        {"I/O change", kProbeOnProcess, audioMasterIOChanged, 0, 0, ""},
        {"window size", effEditOpen, audioMasterSizeWindow, 640, 480, ""},
        {"process level", kProbeOnProcess, audioMasterGetCurrentProcessLevel, 0, 0, ""},
        {"can do, at load", effOpen, audioMasterCanDo, 0, 0, "sendVstMidiEvent"},
        {"can do, from the entry point", -1, audioMasterCanDo, 0, 0, "sizeWindow"},
        {"begin edit", effOpen, audioMasterBeginEdit, 3, 0, ""},
        {"end edit", effOpen, audioMasterEndEdit, 3, 0, ""},
        {"vendor string", effOpen, audioMasterGetVendorString, 0, 0, ""},
    };
    CDecliningListener declining;
    // The casts give both list elements the same pointer type, which the loop over a braced list
    // needs.
    for (IHostExtensions* listener :
         {static_cast<IHostExtensions*>(nullptr), static_cast<IHostExtensions*>(&declining)})
        for (const Case& c : cases)
        {
            ProbeHandle probe;
            SendMidiFromProcessing(probe, 2);
            // Drops the trigger that the helper has just added but keeps its two scripted events.
            // The case's own trigger then becomes triggers[0], and the MIDI case still has
            // something to send.
            probe.Script().numTriggers = 0;
            probe.Script().delayAtProcess = 220;
            probe.AddTrigger(c.onOpcode, c.hostOpcode, c.index);
            ProbeTrigger& trigger = probe.Script().triggers[0];
            trigger.value = c.value;
            strcpy(trigger.text, c.text);
            // A value the host would not answer, so the 0 expected below must have been written by
            // the callback and cannot be left over from the setup.
            trigger.result = -99;
            CVst2Host host;
            // Must come before the load: several cases ask from the entry point or during effOpen,
            // when a listener installed later would be too late.
            host.SetExtensions(listener);
            CVst2Plugin* plugin = LoadProbe(host);
            ASSERT_NE(plugin, nullptr);
            // Every case runs through the same load, processing and editor calls, whichever of
            // them its trigger waits for. The check of the fired count below then proves that the
            // question was really asked.
            ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
            ProcessOneBlock(*plugin);
            long x = 0, y = 0, w = 0, h = 0;
            bool flag = false;
            long v = 0;
            plugin->OpenEditor(nullptr, flag, v, x, y, w, h);
            const std::string who =
                std::string(c.what) + (listener ? ", declined" : ", no listener");
            ASSERT_GE(trigger.fired, 1) << who;
            EXPECT_EQ(trigger.result, 0) << who;
            EXPECT_TRUE(MidiOut(*plugin).empty()) << who;
        }
}

TEST(ForwardedCallbacks, AListenerAnswersWindowSizeProcessLevelAndIOChange)
{
    ProbeHandle probe;
    probe.Script().delayAtProcess = 220;
    // The order of these three calls fixes the indices used below: 0 is the window size, 1 the
    // process level and 2 the I/O change.
    probe.AddTrigger(effEditOpen, audioMasterSizeWindow, 640);
    probe.Script().triggers[0].value = 480;
    probe.AddTrigger(kProbeOnProcess, audioMasterGetCurrentProcessLevel);
    probe.AddTrigger(kProbeOnProcess, audioMasterIOChanged);
    CRecordingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    EXPECT_EQ(host.GetExtensions(), &listener);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
    EXPECT_EQ(plugin->GetLatency(), 0) << "reported only once processing starts";

    ProcessOneBlock(*plugin);
    // Points into the live script, so the same pointer shows the new results after the second
    // block and after the editor call.
    const ProbeTrigger* t = probe.Script().triggers;
    EXPECT_EQ(t[1].result, kVstProcessLevelOffline);
    EXPECT_EQ(t[2].result, 1);
    EXPECT_EQ(listener.inputs, 2);
    EXPECT_EQ(listener.outputs, 2);
    // The delay reaches two places, the listener through IOChanged and the plug-in object through
    // GetLatency. Both must show 220.
    EXPECT_EQ(listener.latency, 220);
    EXPECT_EQ(plugin->GetLatency(), 220);
    EXPECT_EQ(listener.lastPlugin, plugin);

    // Changed between two blocks to show that the host asks the listener anew for each question
    // and does not keep the first answer.
    listener.level = kVstProcessLevelRealtime;
    ProcessOneBlock(*plugin);
    EXPECT_EQ(t[1].result, kVstProcessLevelRealtime);

    long x = 0, y = 0, w = 0, h = 0, v = 0;
    bool flag = false;
    plugin->OpenEditor(nullptr, flag, v, x, y, w, h);
    EXPECT_EQ(t[0].result, 1);
    EXPECT_EQ(listener.width, 640);
    EXPECT_EQ(listener.height, 480);
}

TEST(ForwardedCallbacks, AListenerTakesGesturesAndGivesTheVendor)
{
    ProbeHandle probe;
    probe.AddTrigger(effOpen, audioMasterBeginEdit, 5);
    probe.AddTrigger(effOpen, audioMasterEndEdit, 5);
    probe.AddTrigger(effOpen, audioMasterGetVendorString);
    probe.AddTrigger(effOpen, audioMasterBeginEdit, -7); // an index only the plug-in knows
    CRecordingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    const ProbeTrigger* t = probe.Script().triggers;
    EXPECT_EQ(t[0].result, 1);
    EXPECT_EQ(t[1].result, 1);
    EXPECT_EQ(t[2].result, 1);
    EXPECT_EQ(t[3].result, 1);
    // The index is forwarded without a range check, so -7 arrives unchanged, and the gestures keep
    // the order in which the plug-in sent them.
    EXPECT_EQ(listener.gestures, (std::vector<std::string>{"begin 5", "end 5", "begin -7"}));
    // These callbacks came during effOpen, before LoadProbe had returned. The host must therefore
    // already connect the effect with its plug-in object at that point, or the listener could not
    // be given the right pointer.
    EXPECT_EQ(listener.lastPlugin, plugin);
    // The listener filled all 64 bytes: the plug-in gets 63 and a terminator.
    EXPECT_EQ(std::string(t[2].text, strnlen(t[2].text, sizeof(t[2].text))),
              std::string(kVstMaxVendorStrLen - 1, 'V'));
}

TEST(ForwardedCallbacks, CanDoAnswersFromTheListenersTable)
{
    struct Case
    {
        const char* capability;
        // Matters for receiveVstMidiEvent: the same name is answered 1 when the listener takes
        // MIDI output and 0 when it does not, so the table follows the listener's behaviour.
        bool takeMidi;
        VstIntPtr answer;
    } cases[] = {
        {"sendVstEvents", true, 1},
        {"sendVstMidiEvent", true, 1},
        {"sendVstTimeInfo", true, 1},
        {"receiveVstEvents", true, 1},
        {"receiveVstMidiEvent", true, 1},
        {"receiveVstMidiEvent", false, 0},
        {"sizeWindow", true, 1},
        {"offline", true, 1},
        {"supplyIdle", true, 0},
        {"openFileSelector", true, 0},
        {"", true, 0},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.AddTrigger(effOpen, audioMasterCanDo);
        strcpy(probe.Script().triggers[0].text, c.capability);
        CRecordingListener listener;
        listener.takeMidi = c.takeMidi;
        CVst2Host host;
        host.SetExtensions(&listener);
        ASSERT_NE(LoadProbe(host), nullptr);
        EXPECT_EQ(probe.Script().triggers[0].result, c.answer) << c.capability;
        // Checks that the listener itself was asked, with the name unchanged. Without this an
        // answer of 0 could also mean that the question never reached it.
        EXPECT_EQ(listener.asked, c.capability);
    }
}

TEST(ForwardedCallbacks, AListenerThatThrowsAnswersZero)
{
    ProbeHandle probe;
    SendMidiFromProcessing(probe, 1);
    probe.AddTrigger(kProbeOnProcess, audioMasterGetCurrentProcessLevel);
    CThrowingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
    ProcessOneBlock(*plugin);
    // An exception that left the callback would enter the plug-in's code that made the call. The
    // host has to stop it and turn it into 0, for the MIDI events in trigger 0 and the process
    // level in trigger 1.
    EXPECT_EQ(probe.Script().triggers[0].result, 0);
    EXPECT_EQ(probe.Script().triggers[1].result, 0);
    EXPECT_TRUE(MidiOut(*plugin).empty());
}

TEST(ForwardedCallbacks, AnEffectTheHostDoesNotKnowIsNotForwarded)
{
    CRecordingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    AEffect stranger{};
    // A writable array, because the callback takes a plain void pointer and a string literal does
    // not convert to one.
    char capability[] = "sendVstEvents";
    // The recording listener answers 1 to this name for a plug-in of the host, so a 0 here shows
    // that the question was not passed on.
    EXPECT_EQ(host.OnAudioMasterCallback(&stranger, audioMasterCanDo, 0, 0, capability, 0.0f), 0);
    EXPECT_EQ(host.OnAudioMasterCallback(&stranger, audioMasterSizeWindow, 10, 10, nullptr, 0.0f),
              0);
    // The static callback has no host to start from and must find one through the effect. For this
    // effect there is none, so it answers 0.
    EXPECT_EQ(CVst2Host::AudioMasterCallback(&stranger, audioMasterCanDo, 0, 0, capability, 0.0f),
              0);
    EXPECT_EQ(listener.lastPlugin, nullptr);
    EXPECT_TRUE(listener.asked.empty());
}

// ---------------------------------------------------------------------------------------------
// MIDI output

TEST(MidiOutput, EventsSentDuringProcessingAreKeptWithTheirFrames)
{
    ProbeHandle probe;
    SendMidiFromProcessing(probe, 3);
    // Replaces the third note, key 62 at frame 20, with a note-off at frame 63, the last frame of
    // a 64-frame block.
    probe.Script().midiOut[2] = Note(63, 0x80, 62, 0);
    CRecordingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
    EXPECT_TRUE(MidiOut(*plugin).empty());

    ProcessOneBlock(*plugin);
    EXPECT_EQ(probe.Script().triggers[0].result, 1);
    EXPECT_EQ(listener.lastPlugin, plugin);
    const std::vector<SMidiOutEvent> out = MidiOut(*plugin);
    ASSERT_EQ(out.size(), 3u);
    const VstInt32 frames[] = {0, 10, 63};
    const unsigned char bytes[3][4] = {{0x90, 60, 100, 0}, {0x90, 61, 100, 0}, {0x80, 62, 0, 0}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(out[i].deltaFrames, frames[i]) << i;
        EXPECT_EQ(std::memcmp(out[i].data, bytes[i], 4), 0) << i;
    }
    EXPECT_EQ(plugin->GetMidiOutputDropped(), 0);
}

TEST(MidiOutput, ProcessingWithAListenerAllocatesNothing)
{
    ProbeHandle probe;
    SendMidiFromProcessing(probe, 8);
    // The 8 events are sent 4 times in each block, which makes 32 per block and 320 over the ten
    // blocks below.
    probe.Script().midiOutTimes = 4;
    probe.Script().delayAtProcess = 64;
    probe.AddTrigger(kProbeOnProcess, audioMasterIOChanged);
    probe.AddTrigger(kProbeOnProcess, audioMasterGetCurrentProcessLevel);
    probe.AddTrigger(kProbeOnProcess, audioMasterCanDo);
    // Index 3 because the helper added the MIDI trigger first and three more followed it.
    strcpy(probe.Script().triggers[3].text, "receiveVstMidiEvent");
    CRecordingListener listener;
    listener.asked.reserve(64); // the recording's own string, not the host's doing
    CVst2Host host;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
    long before = nuvtest::AllocationsOnThisThread();
    int* volatile counted = new int(1); // volatile: the pair may not be left out
    delete counted;
    ASSERT_EQ(nuvtest::AllocationsOnThisThread(), before + 1) << "the counter counts";
    // Read again, since the counter now includes the allocation made to test it.
    before = nuvtest::AllocationsOnThisThread();
    long kept = 0;
    for (int b = 0; b < 10; ++b)
    {
        ProcessOneBlock(*plugin);
        // Takes the pointer straight from the plug-in, because the MidiOut helper would build a
        // vector and be counted.
        const SMidiOutEvent* events = nullptr;
        kept += plugin->GetMidiOutput(events);
    }
    // Stored before the checks, so that nothing the test macros allocate can enter the count.
    const long allocations = nuvtest::AllocationsOnThisThread() - before;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(kept, 10 * 32);
    EXPECT_EQ(listener.latency, 64);
}

TEST(MidiOutput, EveryProcessingFormEmptiesTheListFirst)
{
    enum Form
    {
        kWithCount,
        kPlain,
        kDirect,
        kByIndex
    };
    for (Form form : {kWithCount, kPlain, kDirect, kByIndex})
    {
        ProbeHandle probe;
        SendMidiFromProcessing(probe, 2);
        CRecordingListener listener;
        CVst2Host host;
        host.SetExtensions(&listener);
        CVst2Plugin* plugin = LoadProbe(host);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
        // Four channels of 64 samples in one block of memory. The first two serve as inputs and
        // the last two as outputs, both for the direct form and, through the index arrays, for the
        // form by index.
        std::vector<float> storage(4 * 64, 0.0f);
        float* channels[4] = {&storage[0], &storage[64], &storage[128], &storage[192]};
        long in[2] = {0, 1}, out[2] = {2, 3};
        auto process = [&]
        {
            switch (form)
            {
            case kWithCount:
                ProcessOneBlock(*plugin);
                break;
            case kPlain:
                plugin->Process();
                break;
            case kDirect:
                plugin->Process(channels, channels + 2, 64);
                break;
            case kByIndex:
                plugin->Process(channels, 64, 2, in, 2, out);
                break;
            }
        };
        process();
        // The second run would leave four events if this form only appended to the list; two show
        // that it was emptied first.
        process();
        EXPECT_EQ(MidiOut(*plugin).size(), 2u) << "form " << form << ": one block's events";
        // With nothing sent, the list can become empty only if the processing call itself clears
        // it, not the arrival of new events.
        probe.Script().numMidiOut = 0;
        process();
        EXPECT_TRUE(MidiOut(*plugin).empty()) << "form " << form;
    }
}

TEST(MidiOutput, KeepsUpToItsCapacityAndCountsTheRest)
{
    ProbeHandle probe;
    SendMidiFromProcessing(probe, 8);
    // This is the event with key 63, since the helper numbers keys from 60. The loop below looks
    // for that key in the kept events.
    probe.Script().midiOut[3].type = 3; // an event of another type: not a MIDI message
    probe.Script().midiOutTimes = 150;  // 1200 events in one block
    CRecordingListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
    ProcessOneBlock(*plugin);
    const std::vector<SMidiOutEvent> out = MidiOut(*plugin);
    ASSERT_EQ(out.size(), static_cast<size_t>(CVst2Plugin::kMidiOutCapacity));
    // The dropped count covers both reasons: the 150 records of the other type and the MIDI events
    // that came after the list was full.
    EXPECT_EQ(plugin->GetMidiOutputDropped(), 1200 - CVst2Plugin::kMidiOutCapacity);
    for (const SMidiOutEvent& event : out)
        EXPECT_NE(event.data[1], 63) << "the record of another type is never kept";

    // One pass of 8 events gives 7 kept and 1 dropped. The dropped count therefore starts again
    // with each block and does not add to the previous one.
    probe.Script().midiOutTimes = 1;
    ProcessOneBlock(*plugin);
    EXPECT_EQ(MidiOut(*plugin).size(), 7u);
    EXPECT_EQ(plugin->GetMidiOutputDropped(), 1);
}

TEST(MidiOutput, EventsOutsideProcessingOrDeclinedAreNotKept)
{
    struct Case
    {
        const char* what;
        VstInt32 onOpcode;
        bool takeMidi;
        // One offer in both cases: the listener is asked once for the batch of two. In the editor
        // case it agrees, yet the events are refused because no processing call is under way.
        int offers; // how often the listener is asked
    } cases[] = {
        {"sent from an editor call", effEditIdle, true, 1},
        {"declined by the listener", kProbeOnProcess, false, 1},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        SendMidiFromProcessing(probe, 2);
        // Moves the helper's trigger to the call under test. Each case then runs both the
        // processing and the idle call, and only one of them sends the events.
        probe.Script().triggers[0].onOpcode = c.onOpcode;
        CRecordingListener listener;
        listener.takeMidi = c.takeMidi;
        CVst2Host host;
        host.SetExtensions(&listener);
        CVst2Plugin* plugin = LoadProbe(host);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->Initialize(64, 44100.0f));
        ProcessOneBlock(*plugin);
        plugin->Idle();
        EXPECT_EQ(probe.Script().triggers[0].result, 0) << c.what;
        EXPECT_EQ(listener.midiOffers, c.offers) << c.what;
        EXPECT_TRUE(MidiOut(*plugin).empty()) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Latency and tail

TEST(TimingQueries, TailAndLatencyAsThePluginReportsThem)
{
    // The plug-in's number is passed on as it stands, including 1, which in VST 2 means that there
    // is no tail.
    struct Case
    {
        VstIntPtr tail;
        long expected;
    } cases[] = {{0, 0}, {1, 1}, {44100, 44100}};
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().tailSize = c.tail;
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        EXPECT_EQ(loaded.plugin->GetTailSize(), c.expected);
        // The exact list shows that the query costs one dispatcher call and that nothing from the
        // load is left in the record.
        EXPECT_EQ(probe.Opcodes(), std::vector<int>{effGetTailSize});
        EXPECT_EQ(loaded.plugin->GetLatency(), 0);
    }
    // A plug-in object with no effect behind it must answer both queries with 0 and not try to
    // call the effect.
    CVst2Plugin unloaded;
    EXPECT_EQ(unloaded.GetTailSize(), 0);
    EXPECT_EQ(unloaded.GetLatency(), 0);
}
