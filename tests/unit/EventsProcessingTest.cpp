// MIDI event delivery through the event pool, preparing a plug-in for audio, the processing
// forms, idle calls, the MIDI settings of the plug-in interface and the host-wide members.
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using nuvtest::LoadedProbe;
using nuvtest::LoadProbe;
using nuvtest::ProbeHandle;

namespace
{
// Returns the handle it was given, so that MidiProbe can set the script inside its base-class
// initialiser. The flag is then in place before LoadedProbe's constructor runs; set in the body of
// MidiProbe's constructor, it would come after the load.
ProbeHandle& TakingMidi(ProbeHandle& probe)
{
    probe.Script().canDoMidi = 1;
    return probe;
}

// A probe that takes MIDI.
struct MidiProbe : LoadedProbe
{
    explicit MidiProbe(ProbeHandle& probe) : LoadedProbe(TakingMidi(probe)) {}
};

// Packs a message as the packed form of ProcessEvents takes it: status in the low byte, note in
// bits 8 to 15, velocity in bits 16 to 23. NoteOn(60) is 0x643C90. Nothing is masked, so a channel
// above 15 or a note above 255 would spill into its neighbour.
unsigned long NoteOn(int note, int velocity = 100, int channel = 0)
{
    return static_cast<unsigned long>((0x90 | channel) | (note << 8) | (velocity << 16));
}

// Goes through unsigned char because midiData holds plain char: where char is signed, a status
// byte of 0x90 would otherwise compare as -112.
std::vector<int> Bytes(const VstMidiEvent& event)
{
    std::vector<int> bytes;
    for (char c : event.midiData)
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

// Byte 1 is where the note of NoteOn ends up after delivery, which makes the note number a handy
// label for telling which message a record came from.
int Note(const VstMidiEvent& event)
{
    return static_cast<unsigned char>(event.midiData[1]);
}

// Reads a record where the plug-in object keeps it, not the copy the probe took during a call, so
// it also works when no call was made. The pointer is not checked: after CleanupVstEvents the
// entries are null.
const VstMidiEvent& PoolRecord(CVst2Plugin& plugin, int i)
{
    return *reinterpret_cast<const VstMidiEvent*>(plugin.m_VstEvents.events[i]);
}

// Every field a delivery does not write is 0.
void ExpectPlainRecord(const VstMidiEvent& event)
{
    // deltaFrames and midiData are left out here because every delivery writes them; the tests
    // check those two themselves. The 32 expected for byteSize is the size of a whole
    // VstMidiEvent.
    EXPECT_EQ(event.type, kVstMidiType);
    EXPECT_EQ(event.byteSize, 32);
    EXPECT_EQ(event.flags, 0);
    EXPECT_EQ(event.noteLength, 0);
    EXPECT_EQ(event.noteOffset, 0);
    EXPECT_EQ(event.detune, 0);
    EXPECT_EQ(event.noteOffVelocity, 0);
    EXPECT_EQ(event.reserved1, 0);
    EXPECT_EQ(event.reserved2, 0);
}

// Builds messages with rising notes that wrap at 128, so a record's note tells its place in the
// list: with firstNote 0, message 299 carries note 299 - 256 = 43.
std::vector<SMidiMsg> Messages(int count, long target, int firstNote = 0)
{
    std::vector<SMidiMsg> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(SMidiMsg{NoteOn((firstNote + i) % 128), 0, target});
    return messages;
}

// Copies the samples out, so the result can be compared as a vector and stays the same when the
// buffers are processed again or released. The buffer must hold at least the given number of
// frames.
std::vector<float> Channel(float** buffers, int channel, long frames)
{
    return std::vector<float>(buffers[channel], buffers[channel] + frames);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The event pool

TEST(EventPool, ThreeHundredZeroedRecordsPointedToInOrder)
{
    // No plug-in is loaded here: the pool belongs to the object and is ready as soon as it is
    // constructed.
    CVst2Plugin plugin;
    EXPECT_EQ(plugin.m_VstEvents.numEvents, 0);
    EXPECT_EQ(plugin.m_VstEvents.reserved, 0);
    const VstMidiEvent zero{};
    for (int i = 0; i < CVst2Plugin::kEventPoolSize; ++i)
    {
        ASSERT_NE(plugin.m_VstEvents.events[i], nullptr) << i;
        EXPECT_EQ(memcmp(plugin.m_VstEvents.events[i], &zero, sizeof(zero)), 0) << i;
        if (i > 0)
        {
            // Compares each pointer with the one before it, which catches a pool whose entries all
            // point to one record.
            EXPECT_NE(plugin.m_VstEvents.events[i], plugin.m_VstEvents.events[i - 1]);
        }
    }
}

// Cleanup leaves null in every entry, and the same nulls are what a later delivery has to notice.
// Both the packed and the list form are tried on a plug-in that does take MIDI, so the missing
// call can't be put down to the MIDI flag.
TEST(EventPool, CleanupReleasesTheRecordsOnce)
{
    ProbeHandle probe;
    MidiProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->CleanupVstEvents();
    for (VstEvent* event : loaded.plugin->m_VstEvents.events)
        EXPECT_EQ(event, nullptr);
    // A second cleanup, and the destructor after it, release nothing again.
    loaded.plugin->CleanupVstEvents();

    // Delivery after the cleanup finds no pool and calls nothing.
    unsigned long message = NoteOn(60);
    loaded.plugin->ProcessEvents(1, &message, nullptr);
    loaded.plugin->ProcessEvents(Messages(3, -1));
    EXPECT_TRUE(probe.CallsOf(kProbeDispatcher, effProcessEvents).empty());
}

// ---------------------------------------------------------------------------------------------
// Message lists

TEST(MessageList, DeliveredByTargetAndMasterIndex)
{
    ProbeHandle probe;
    MidiProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // From here on, messages with target 5 are meant for this plug-in.
    loaded.plugin->SetMasterIndex(5);
    EXPECT_EQ(loaded.plugin->m_lMasterIndex, 5);

    // Target -1 means every plug-in, 5 is this one, 7 is another one, and -9 shows that any
    // negative target counts as every plug-in. Notes 60, 61 and 63 should arrive in consecutive
    // records, with no gap left for the skipped 62.
    const std::vector<SMidiMsg> messages = {
        {NoteOn(60), 0, -1}, {NoteOn(61), 0, 5}, {NoteOn(62), 0, 7}, {NoteOn(63), 0, -9}};
    loaded.plugin->ProcessEvents(messages);
    const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->numEvents, 3);
    EXPECT_EQ(Note(calls[0]->first[0]), 60);
    EXPECT_EQ(Note(calls[0]->first[1]), 61);
    EXPECT_EQ(Note(calls[0]->first[2]), 63);
    for (int i = 0; i < 3; ++i)
    {
        ExpectPlainRecord(calls[0]->first[i]);
        EXPECT_EQ(calls[0]->first[i].deltaFrames, 0);
    }
    // The count stays in the pool after the call returns; later tests rely on that to see whether
    // a delivery touched it.
    EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, 3);
}

// The limit of 300 applies to the messages looked at, not to those that match. A message for this
// plug-in at place 301 is therefore dropped even when most of the earlier ones were for others.
TEST(MessageList, TheCapAndWhatIsExamined)
{
    struct Case
    {
        const char* what;
        std::vector<SMidiMsg> messages;
        int events;   // numEvents afterwards
        int lastNote; // of the last record handed over, when there is a call
    };
    // 300 messages for plug-in 9, then 100 for everyone. If the limit counted matches, the 100
    // would be delivered; since it counts messages examined, the expected result is no event and
    // no call.
    std::vector<SMidiMsg> blocked = Messages(300, 9);
    const std::vector<SMidiMsg> late = Messages(100, -1);
    blocked.insert(blocked.end(), late.begin(), late.end());
    // 299 messages for plug-in 9 put note 42 at place 300, the last one examined, and note 43 just
    // past it. The one event expected must therefore carry note 42.
    std::vector<SMidiMsg> mixed = Messages(299, 9);
    mixed.push_back(SMidiMsg{NoteOn(42), 0, 5});
    mixed.push_back(SMidiMsg{NoteOn(43), 0, 5}); // the 301st: never examined
    std::vector<SMidiMsg> allButLast = Messages(299, -1);
    allButLast.push_back(SMidiMsg{NoteOn(44), 0, 9});
    // The expected last notes follow from the wrap in Messages: 299 % 128 is 43 and 298 % 128 is
    // 42.
    const Case cases[] = {
        {"350 to all", Messages(350, -1), 300, 299 % 128},
        {"300 to all", Messages(300, -1), 300, 299 % 128},
        {"300 to this plug-in by its index", Messages(300, 5), 300, 299 % 128},
        {"all but the last to all", allButLast, 299, 298 % 128},
        {"first 300 elsewhere", blocked, 0, -1},
        {"one of the first 300 for us", mixed, 1, 42},
        {"empty list", {}, 0, -1},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        MidiProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        loaded.plugin->SetMasterIndex(5);
        // A previous delivery leaves its count behind.
        loaded.plugin->ProcessEvents(Messages(4, -1));
        // This clears the probe's log but not the pool's count, which is still 4. The cases that
        // expect 0 events thus show that the count is reset even when no call follows.
        probe.ClearCalls();

        loaded.plugin->ProcessEvents(c.messages);
        EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, c.events) << c.what;
        const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
        ASSERT_EQ(calls.size(), c.events > 0 ? 1u : 0u) << c.what;
        if (c.events == 0) continue;
        EXPECT_EQ(calls[0]->numEvents, c.events) << c.what;
        EXPECT_EQ(Note(calls[0]->last), c.lastNote) << c.what;
        ExpectPlainRecord(calls[0]->last);
    }
}

// The two forms treat a plug-in without MIDI differently. The packed form still fills the pool,
// which is used here to plant a count of 2; the list form leaves at once and changes neither the
// count nor the records.
TEST(MessageList, APluginThatTakesNoMidiGetsNothingAndTheCountStays)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    ASSERT_FALSE(loaded.plugin->m_bWantsMidi);
    unsigned long packed[2] = {NoteOn(1), NoteOn(2)};
    loaded.plugin->ProcessEvents(2, packed, nullptr);
    ASSERT_EQ(loaded.plugin->m_VstEvents.numEvents, 2);

    // These notes start at 70, so finding note 1 in record 0 afterwards proves that nothing was
    // written over it. The empty list is tried too, because for a plug-in with MIDI it would set
    // the count to 0.
    loaded.plugin->ProcessEvents(Messages(5, -1, 70));
    loaded.plugin->ProcessEvents(std::vector<SMidiMsg>{});
    EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, 2);
    EXPECT_EQ(Note(PoolRecord(*loaded.plugin, 0)), 1) << "the records are not rewritten";
    EXPECT_TRUE(probe.Opcodes().empty());
}

TEST(MessageList, MidiRequestedByThePluginLaterIsHonoured)
{
    ProbeHandle probe;
    // Makes the probe call the host back with audioMasterWantMidi when it receives
    // effMainsChanged. Initialize sends that opcode, so the flag is still false after the load and
    // turns true during Initialize, without any canDoMidi answer.
    probe.AddTrigger(effMainsChanged, audioMasterWantMidi);
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    ASSERT_FALSE(loaded.plugin->m_bWantsMidi);
    loaded.plugin->Initialize(64, 48000.0f);
    EXPECT_TRUE(loaded.plugin->m_bWantsMidi);
    loaded.plugin->ProcessEvents(Messages(2, -1));
    EXPECT_EQ(probe.CallsOf(kProbeDispatcher, effProcessEvents).size(), 1u);
}

// Clears all 256 routing flags explicitly, so the test doesn't lean on their initial state. The
// message list is still delivered, since targets and the master index alone decide who gets it.
TEST(MessageList, RoutingTablePlaysNoPartInDelivery)
{
    ProbeHandle probe;
    MidiProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    for (long row = 0; row < 16; ++row)
        for (long column = 0; column < 16; ++column)
            loaded.plugin->RouteMidiToPlugin(row, column, false);
    loaded.plugin->ProcessEvents(Messages(2, -1));
    EXPECT_EQ(probe.CallsOf(kProbeDispatcher, effProcessEvents).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Packed messages

TEST(PackedMessages, ByteOrderAndDeltaFrames)
{
    ProbeHandle probe;
    MidiProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // The low byte goes out first: 0x403C90 becomes 90 3C 40 00. The second value and the second
    // delta need an unsigned long of 64 bits, and are there to show that just the low half counts:
    // the delta 0x1FFFFFFFF is cut to 0xFFFFFFFF, which is -1 as a signed 32-bit number.
    unsigned long messages[3] = {0x403C90UL, 0xFFFFFFFF12345678UL, 0x7F0000B3UL};
    unsigned long deltas[3] = {0, 0x1FFFFFFFFUL, 17};
    loaded.plugin->ProcessEvents(3, messages, deltas);

    const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
    ASSERT_EQ(calls.size(), 1u);
    const ProbeCall& call = *calls[0];
    EXPECT_EQ(call.numEvents, 3);
    EXPECT_EQ(Bytes(call.first[0]), (std::vector<int>{0x90, 0x3C, 0x40, 0x00}));
    EXPECT_EQ(Bytes(call.first[1]), (std::vector<int>{0x78, 0x56, 0x34, 0x12}))
        << "the upper 32 bits are not used";
    EXPECT_EQ(Bytes(call.first[2]), (std::vector<int>{0xB3, 0x00, 0x00, 0x7F}));
    EXPECT_EQ(call.first[0].deltaFrames, 0);
    EXPECT_EQ(call.first[1].deltaFrames, -1) << "low 32 bits, signed";
    EXPECT_EQ(call.first[2].deltaFrames, 17);
    for (int i = 0; i < 3; ++i)
        ExpectPlainRecord(call.first[i]);
}

// Counts above 300 are cut to 300, and zero or negative counts give no event and no call. A null
// delta array is allowed and stands for a delta of 0 in each record.
TEST(PackedMessages, Counts)
{
    struct Case
    {
        long count;
        bool withDeltas;
        int events;
    } cases[] = {{500, true, 300}, {300, false, 300}, {1, false, 1}, {0, true, 0}, {-4, true, 0}};
    // 500 entries, so that the largest count in the table stays within the arrays even if the
    // limit were not applied. Deltas start at 1000 to keep them apart from both the notes and the
    // default 0.
    std::vector<unsigned long> messages(500), deltas(500);
    for (size_t i = 0; i < messages.size(); ++i)
    {
        messages[i] = NoteOn(static_cast<int>(i % 128));
        deltas[i] = 1000 + i;
    }
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        MidiProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        // Leaves a count of 7 in the pool, so the cases with 0 or -4 messages have to set it back
        // to 0 to pass.
        loaded.plugin->ProcessEvents(Messages(7, -1));
        probe.ClearCalls();

        loaded.plugin->ProcessEvents(c.count, messages.data(),
                                     c.withDeltas ? deltas.data() : nullptr);
        EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, c.events) << c.count;
        const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
        ASSERT_EQ(calls.size(), c.events > 0 ? 1u : 0u) << c.count;
        if (c.events == 0) continue;
        EXPECT_EQ(calls[0]->numEvents, c.events);
        EXPECT_EQ(Note(calls[0]->last), (c.events - 1) % 128);
        // With 300 events the last record is message 299: note 43 and delta 1299.
        EXPECT_EQ(calls[0]->last.deltaFrames, c.withDeltas ? 1000 + c.events - 1 : 0);
        EXPECT_EQ(calls[0]->first[0].deltaFrames, c.withDeltas ? 1000 : 0);
    }
}

// The packed form writes the pool before it looks at whether the plug-in wants MIDI, and that flag
// holds back just the dispatcher call. The message list form checks first and writes nothing.
TEST(PackedMessages, RecordsAreFilledEvenForAPluginThatTakesNoMidi)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    unsigned long messages[2] = {NoteOn(10), NoteOn(11)};
    unsigned long deltas[2] = {3, 4};
    loaded.plugin->ProcessEvents(2, messages, deltas);
    EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, 2);
    EXPECT_EQ(Note(PoolRecord(*loaded.plugin, 1)), 11);
    EXPECT_EQ(PoolRecord(*loaded.plugin, 1).deltaFrames, 4);
    EXPECT_TRUE(probe.Opcodes().empty());
}

TEST(PackedMessages, ADeliveryRewritesItsFieldsWhateverThePluginDidToTheBlock)
{
    ProbeHandle probe;
    MidiProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    unsigned long message = NoteOn(60);
    unsigned long delta = 9;
    loaded.plugin->ProcessEvents(1, &message, &delta);

    // What a careless plug-in might do to the block it was handed.
    VstMidiEvent* record = reinterpret_cast<VstMidiEvent*>(loaded.plugin->m_VstEvents.events[0]);
    // These fields normally have the same value in every delivery, so filling them once at
    // construction would seem enough. The plug-in gets the real records, though, and can change
    // them, so they have to be written again each time.
    record->type = 6;
    record->byteSize = 99;
    record->detune = 5;
    VstMidiEvent foreign{};
    // Redirects the second entry of the pointer array to a record outside the pool. The next
    // delivery has to put its own pointer back before it writes, or it would fill the foreign
    // record.
    loaded.plugin->m_VstEvents.events[1] = reinterpret_cast<VstEvent*>(&foreign);

    unsigned long again[2] = {NoteOn(61), NoteOn(62)};
    loaded.plugin->ProcessEvents(2, again, nullptr);
    const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
    ASSERT_EQ(calls.size(), 2u);
    ExpectPlainRecord(calls[1]->first[0]);
    EXPECT_EQ(calls[1]->first[0].deltaFrames, 0);
    EXPECT_EQ(Note(calls[1]->first[0]), 61);
    // The second record is filled in the pool, not through the pointer the plug-in put there.
    EXPECT_EQ(foreign.type, 0) << "no write through a pointer the plug-in put there";
    // record was taken from entry 0 before the pointers were tampered with, and the pool is one
    // contiguous array, so record[1] is the pool's second record wherever events[1] points now.
    ExpectPlainRecord(record[1]);
    EXPECT_EQ(Note(record[1]), 62);
}

// ---------------------------------------------------------------------------------------------
// A caller's event block

TEST(CallersBlock, HandedOverWhenItHoldsEvents)
{
    // Two conditions have to hold for a call: the plug-in takes MIDI and the block's count is
    // above zero. The count is signed, so -1 must be treated like an empty block and not as a huge
    // number.
    struct Case
    {
        bool midi;
        VstInt32 numEvents;
        bool called;
    } cases[] = {{true, 2, true}, {true, 0, false}, {false, 2, false}, {true, -1, false}};
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().canDoMidi = c.midi ? 1 : 0;
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        VstMidiEvent records[2] = {};
        records[0].type = records[1].type = kVstMidiType;
        records[0].byteSize = records[1].byteSize = 32;
        records[0].midiData[1] = 33;
        records[1].midiData[1] = 34;
        VstEventsTR block{};
        block.numEvents = c.numEvents;
        block.events[0] = reinterpret_cast<VstEvent*>(&records[0]);
        block.events[1] = reinterpret_cast<VstEvent*>(&records[1]);
        loaded.plugin->ProcessEvents(reinterpret_cast<VstEvents*>(&block));

        const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
        ASSERT_EQ(calls.size(), c.called ? 1u : 0u) << c.midi << " " << c.numEvents;
        // The caller's block goes to the plug-in itself instead of being copied into the pool, so
        // the pool's count keeps its initial 0 even when a call was made.
        EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, 0) << "the pool is not used";
        if (!c.called) continue;
        EXPECT_EQ(calls[0]->numEvents, 2);
        EXPECT_EQ(Note(calls[0]->first[0]), 33);
        EXPECT_EQ(Note(calls[0]->last), 34);
    }
}

TEST(CallersBlock, PackedInterfaceFormDoesNothing)
{
    ProbeHandle probe;
    MidiProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    unsigned long message = NoteOn(60);
    // The call goes through the interface pointer to reach the two-argument form, which has no
    // delta array. It does nothing even though this plug-in takes MIDI, so neither the pool nor
    // the plug-in sees the message.
    IPlugin* plugin = loaded.plugin;
    plugin->ProcessEvents(1, &message);
    EXPECT_TRUE(probe.Opcodes().empty());
    EXPECT_EQ(loaded.plugin->m_VstEvents.numEvents, 0);
}

// ---------------------------------------------------------------------------------------------
// Initialize

TEST(Initialize, SendsItsSequenceAndCreatesTheBuffers)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // The routing may ask for more channels than the plug-in has. The larger of the counts decides
    // how many buffers are made, here 6.
    loaded.plugin->m_lInputChannels = 2;
    loaded.plugin->m_lOutputChannels = 6;
    EXPECT_TRUE(loaded.plugin->Initialize(512, 44100.0f));
    // The states these tests see are 0 for an object without a plug-in, 1 after the load and 2
    // once Initialize has succeeded.
    EXPECT_EQ(loaded.plugin->GetState(), 2);
    // The plug-in was opened at its load: Initialize sets it and switches it on.
    EXPECT_EQ(probe.Opcodes(),
              (std::vector<int>{effSetSampleRate, effSetBlockSize, effMainsChanged}));
    // Rate and block size are sent before the plug-in is switched on, because a VST 2 plug-in
    // expects them to change while it is off.
    EXPECT_EQ(probe.LastDispatch(effSetSampleRate)->opt, 44100.0f);
    EXPECT_EQ(probe.LastDispatch(effSetBlockSize)->value, 512);
    EXPECT_EQ(probe.LastDispatch(effMainsChanged)->value, 1);

    ASSERT_NE(loaded.plugin->m_ppOutputBuffers, nullptr);
    EXPECT_EQ(loaded.plugin->m_lNumOutputBuffers, 6);
    EXPECT_EQ(loaded.plugin->m_lBlockSize, 512);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(Channel(loaded.plugin->m_ppOutputBuffers, c, 512), std::vector<float>(512, 0.0f));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(loaded.plugin->m_pfInputVolumes[c], 1.0f);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(loaded.plugin->m_pfOutputVolumes[c], 1.0f);
}

// One set of buffers serves as input and output, so it needs as many channels as the largest of
// the four counts: 4 inputs with 2 outputs make 4 buffers, and a routing of 3 inputs on a 1 by 1
// plug-in makes 3.
TEST(Initialize, BuffersHoldAtLeastThePluginsChannels)
{
    struct Case
    {
        VstInt32 inputs, outputs;
        long routingInputs, routingOutputs;
        long buffers;
    } cases[] = {{2, 2, 0, 0, 2}, {4, 2, 0, 0, 4}, {0, 1, 0, 0, 1},
                 {2, 6, 0, 0, 6}, {1, 1, 3, 0, 3}, {0, 0, 0, 0, 0}};
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().numInputs = c.inputs;
        probe.Script().numOutputs = c.outputs;
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        loaded.plugin->m_lInputChannels = c.routingInputs;
        loaded.plugin->m_lOutputChannels = c.routingOutputs;
        loaded.plugin->Initialize(64, 44100.0f);
        EXPECT_EQ(loaded.plugin->m_lNumOutputBuffers, c.buffers)
            << c.inputs << " in, " << c.outputs << " out";
        // Initialize raises routing counts that are too low, such as the zeros in most cases, to
        // at least the plug-in's own.
        EXPECT_GE(loaded.plugin->m_lInputChannels, c.inputs);
        EXPECT_GE(loaded.plugin->m_lOutputChannels, c.outputs);

        // With no channels at all there are 0 buffers, yet the plug-in is still called once. That
        // differs from having no buffer array, where Process returns null and calls nothing.
        long outputs = -1;
        loaded.plugin->Process(64, outputs);
        EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 1u);
    }
}

TEST(Initialize, RunsTheWholeSequenceAgainWithFreshBuffers)
{
    ProbeHandle probe;
    // The offset turns the silent buffers into 0.5 in one block. Without it, the zeros expected
    // after the second Initialize would prove nothing, as the buffers would have been zero all
    // along.
    probe.Script().processOffset = 0.5f;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(64, 44100.0f);
    long outputs = 0;
    loaded.plugin->Process(64, outputs);
    ASSERT_EQ(loaded.plugin->m_ppOutputBuffers[0][0], 0.5f);
    probe.ClearCalls();

    EXPECT_TRUE(loaded.plugin->Initialize(64, 44100.0f));
    // Switched off first, then the whole sequence.
    EXPECT_EQ(probe.Opcodes(), (std::vector<int>{effMainsChanged, effSetSampleRate, effSetBlockSize,
                                                 effMainsChanged}));
    EXPECT_EQ(loaded.plugin->GetState(), 2);
    EXPECT_EQ(Channel(loaded.plugin->m_ppOutputBuffers, 0, 64), std::vector<float>(64, 0.0f));
}

// A block size or rate that is not positive is refused before anything reaches the plug-in,
// fresh or running: it stays as it was, with the buffers it had.
TEST(Initialize, SizesThatAreNotPositiveAreRefusedAndCallNothing)
{
    struct Case
    {
        const char* what;
        long block;
        float rate;
    } cases[] = {
        {"the host's unset sizes", -1, -1.0f}, {"no frames", 0, 44100.0f},
        {"negative frames", -512, 44100.0f},   {"no rate", 512, 0.0f},
        {"negative rate", 512, -44100.0f},     {"rate that is not a number", 512, std::nanf("")},
    };
    // Each case runs on a plug-in that was only loaded and on one already running, because the
    // refusal must come before the switch-off that a repeated Initialize starts with. Otherwise a
    // bad size would stop a running plug-in.
    for (const bool running : {false, true})
        for (const Case& c : cases)
        {
            const std::string what = std::string(c.what) + (running ? ", running" : ", fresh");
            ProbeHandle probe;
            LoadedProbe loaded(probe);
            ASSERT_NE(loaded.plugin, nullptr);
            if (running)
            {
                ASSERT_TRUE(loaded.plugin->Initialize(64, 48000.0f)) << what;
            }
            float** buffers = loaded.plugin->m_ppOutputBuffers;
            probe.ClearCalls();
            // The rate that is not a number needs care: every ordered comparison with it is false,
            // so a check for rate <= 0 would let it through. The check has to ask whether the rate
            // is above 0 and refuse otherwise.
            EXPECT_FALSE(loaded.plugin->Initialize(c.block, c.rate)) << what;
            EXPECT_TRUE(probe.Opcodes().empty()) << what;
            EXPECT_EQ(loaded.plugin->GetState(), running ? 2 : 1) << what;
            EXPECT_EQ(loaded.plugin->m_ppOutputBuffers, buffers) << what;
            EXPECT_EQ(loaded.plugin->m_lBlockSize, running ? 64 : -1) << what;
        }
}

// InitPlugins before SetBufferSize and SetSampleRate fails and opens no plug-in.
TEST(HostWide, InitPluginsBeforeTheSizesAreSetFails)
{
    ProbeHandle probe;
    CVst2Host host;
    ASSERT_NE(LoadProbe(host), nullptr);
    ASSERT_NE(LoadProbe(host), nullptr);
    probe.ClearCalls();
    EXPECT_FALSE(host.InitPlugins());
    EXPECT_TRUE(probe.Opcodes().empty());
    for (CVst2Plugin* plugin : host.m_vctPlugins)
        EXPECT_EQ(plugin->GetState(), 1);
    // One of the two sizes is not enough. The second failure also sends nothing, so the plug-ins
    // are not left half set up with a block size and no rate.
    host.SetBufferSize(128);
    EXPECT_FALSE(host.InitPlugins()) << "the rate is still unset";
    EXPECT_TRUE(probe.Opcodes().empty());
    host.SetSampleRate(44100.0f);
    EXPECT_TRUE(host.InitPlugins());
    for (CVst2Plugin* plugin : host.m_vctPlugins)
        EXPECT_EQ(plugin->GetState(), 2);
}

// State 0 and the null buffer array show that a failed Initialize doesn't leave buffers behind
// that a later Process might use.
TEST(Initialize, WithoutAPluginReportsFailureAndCallsNothing)
{
    CVst2Plugin plugin;
    EXPECT_FALSE(plugin.Initialize(512, 44100.0f));
    EXPECT_EQ(plugin.GetState(), 0);
    EXPECT_EQ(plugin.m_ppOutputBuffers, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Processing

TEST(ProcessInPlace, BeforeInitializeNothingIsCalled)
{
    ProbeHandle probe;
    probe.Script().numOutputs = 3;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    long outputs = -1;
    EXPECT_EQ(loaded.plugin->Process(256, outputs), nullptr);
    // The output count is filled in from the plug-in even when there is no result, so a caller has
    // to test the returned pointer and not the count.
    EXPECT_EQ(outputs, 3);
    EXPECT_EQ(loaded.plugin->Process(), nullptr);
    EXPECT_TRUE(probe.CallsOf(kProbeProcessReplacing).empty());
}

TEST(ProcessInPlace, TheBuffersAreInputAndOutput)
{
    ProbeHandle probe;
    probe.Script().processGain = 2.0f;
    probe.Script().processOffset = 0.25f;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(128, 44100.0f);
    float** buffers = loaded.plugin->m_ppOutputBuffers;
    // All 128 frames are filled although 64 are processed, so that the untouched second half shows
    // where processing stopped. With gain 2 and offset 0.25, channel 0 goes from 1 to 2.25 and
    // channel 1 from 2 to 4.25.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            buffers[c][i] = static_cast<float>(c + 1);
    probe.ClearCalls();

    long outputs = 0;
    EXPECT_EQ(loaded.plugin->Process(64, outputs), buffers);
    EXPECT_EQ(outputs, 2);
    const auto calls = probe.CallsOf(kProbeProcessReplacing);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->inputs, static_cast<void*>(buffers));
    EXPECT_EQ(calls[0]->outputs, static_cast<void*>(buffers));
    EXPECT_EQ(calls[0]->frames, 64);
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> channel = Channel(buffers, c, 128);
        EXPECT_EQ(std::vector<float>(channel.begin(), channel.begin() + 64),
                  std::vector<float>(64, 2.0f * (c + 1) + 0.25f));
        EXPECT_EQ(std::vector<float>(channel.begin() + 64, channel.end()),
                  std::vector<float>(64, static_cast<float>(c + 1)));
    }
}

// The limit has to be applied while the count is still a long. 0x100000040 cut to 32 bits would be
// 64 and pass as a valid size, but the expected value is 128. Zero and negative counts still make
// a call, with 0 frames.
TEST(ProcessInPlace, NeverMoreFramesThanTheBuffersHold)
{
    struct Case
    {
        long frames;
        VstInt32 handed;
    } cases[] = {{128, 128}, {129, 128}, {0x100000040L, 128}, {1, 1}, {0, 0}, {-5, 0}};
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(128, 44100.0f);
    for (const Case& c : cases)
    {
        probe.ClearCalls();
        long outputs = 0;
        loaded.plugin->Process(c.frames, outputs);
        const auto calls = probe.CallsOf(kProbeProcessReplacing);
        ASSERT_EQ(calls.size(), 1u) << c.frames;
        EXPECT_EQ(calls[0]->frames, c.handed) << c.frames;
    }
}

TEST(ProcessInPlace, WithoutBuffersNothingIsCalled)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(64, 44100.0f);
    loaded.plugin->DeleteMyOutputs();
    probe.ClearCalls();
    long outputs = 0;
    EXPECT_EQ(loaded.plugin->Process(64, outputs), nullptr);
    EXPECT_TRUE(probe.CallsOf(kProbeProcessReplacing).empty());
}

// A missing entry point skips the call but is not treated as a crash, and the buffers are returned
// as usual. Once the entry is put back the next block reaches the plug-in, so the entry is read
// from the effect at every call.
TEST(ProcessInPlace, AnEntryTakenAwayAfterInitializeIsNotCalled)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    ASSERT_TRUE(loaded.plugin->Initialize(64, 44100.0f));
    AEffect* effect = loaded.plugin->m_pEffect;
    const auto entry = effect->processReplacing;
    effect->processReplacing = nullptr;
    long outputs = 0;
    EXPECT_EQ(loaded.plugin->Process(64, outputs), loaded.plugin->m_ppOutputBuffers);
    EXPECT_FALSE(loaded.plugin->m_bCrashed);
    effect->processReplacing = entry;
    loaded.plugin->Process(64, outputs);
    EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 1u);
}

// Without arguments, Process takes the block size given to Initialize, 96 frames here.
TEST(ProcessInPlace, OneBlockOfTheBlockSize)
{
    ProbeHandle probe;
    probe.Script().numOutputs = 4;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(96, 44100.0f);
    probe.ClearCalls();
    EXPECT_EQ(loaded.plugin->Process(), loaded.plugin->m_ppOutputBuffers);
    const auto calls = probe.CallsOf(kProbeProcessReplacing);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->frames, 96);
    EXPECT_EQ(loaded.plugin->m_lNumOutputs, 4);
}

// The exception ends inside Process, and the caller gets the usual buffers and count, so
// m_bCrashed is the sole sign of trouble. The flag is a record and not a lock: it doesn't stop
// later blocks, and a later good block doesn't clear it.
TEST(ProcessInPlace, AnExceptionSetsTheCrashedFlagAndTheNextCallStillReachesThePlugin)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(64, 44100.0f);
    EXPECT_FALSE(loaded.plugin->m_bCrashed);
    probe.Script().throwInProcess = 1;
    long outputs = 0;
    float** result = nullptr;
    EXPECT_NO_THROW(result = loaded.plugin->Process(64, outputs));
    EXPECT_EQ(result, loaded.plugin->m_ppOutputBuffers);
    EXPECT_EQ(outputs, 2);
    EXPECT_TRUE(loaded.plugin->m_bCrashed);

    probe.Script().throwInProcess = 0;
    probe.Script().processOffset = 1.0f;
    EXPECT_EQ(loaded.plugin->Process(64, outputs), loaded.plugin->m_ppOutputBuffers);
    // Two calls in the log: the probe also records the one in which it throws.
    EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 2u);
    EXPECT_EQ(loaded.plugin->m_ppOutputBuffers[0][0], 1.0f);
    EXPECT_TRUE(loaded.plugin->m_bCrashed) << "the flag stays set";
}

// Unlike the in-place form, this one works in state 1, before Initialize, because it needs none of
// the library's buffers. The caller's pointer arrays go to the plug-in as they are, without a
// copy.
TEST(ProcessDirect, TheCallersArraysInEveryState)
{
    ProbeHandle probe;
    probe.Script().processGain = -1.0f;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    ASSERT_EQ(loaded.plugin->GetState(), 1);
    std::vector<float> inL(32, 0.5f), inR(32, 0.25f), outL(32), outR(32);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    loaded.plugin->Process(inputs, outputs, 32);
    const auto calls = probe.CallsOf(kProbeProcessReplacing);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->inputs, static_cast<void*>(inputs));
    EXPECT_EQ(calls[0]->outputs, static_cast<void*>(outputs));
    EXPECT_EQ(calls[0]->frames, 32);
    EXPECT_EQ(outL, std::vector<float>(32, -0.5f));
    EXPECT_EQ(outR, std::vector<float>(32, -0.25f));
}

TEST(ProcessByIndex, PicksChannelsFromTheCallersArray)
{
    ProbeHandle probe;
    probe.Script().processGain = 3.0f;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    std::vector<std::vector<float>> store(4, std::vector<float>(16));
    for (int c = 0; c < 4; ++c)
        store[c].assign(16, static_cast<float>(c + 1));
    float* channels[4] = {store[0].data(), store[1].data(), store[2].data(), store[3].data()};
    // The plug-in's input 0 reads channel 3 and its output 0 writes channel 0, and so on by
    // position. With gain 3, channel 0 becomes 3 * 4 = 12 and channel 2 becomes 3 * 2 = 6.
    long inputIndices[2] = {3, 1};
    long outputIndices[2] = {0, 2};

    loaded.plugin->Process(channels, 16, 2, inputIndices, 2, outputIndices);
    EXPECT_TRUE(probe.CallsOf(kProbeProcessReplacing).empty()) << "not before Initialize";

    loaded.plugin->Initialize(16, 44100.0f);
    loaded.plugin->Process(channels, 16, 2, inputIndices, 2, outputIndices);
    auto calls = probe.CallsOf(kProbeProcessReplacing);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->inputs, static_cast<void*>(loaded.plugin->m_ppInputs));
    EXPECT_EQ(calls[0]->outputs, static_cast<void*>(loaded.plugin->m_ppOutputs));
    EXPECT_EQ(loaded.plugin->m_ppInputs[0], channels[3]);
    EXPECT_EQ(loaded.plugin->m_ppInputs[1], channels[1]);
    EXPECT_EQ(store[0], std::vector<float>(16, 12.0f));
    EXPECT_EQ(store[2], std::vector<float>(16, 6.0f));

    // A short list keeps that side's channels from the previous call.
    long shortList[1] = {2};
    // One index for a side of two channels is too short, so the list is ignored as a whole: even
    // input 0 stays on channel 3 instead of moving to channel 2. The block is processed with the
    // pointers of the earlier call, so those sample arrays must still exist.
    loaded.plugin->Process(channels, 16, 1, shortList, 1, shortList);
    EXPECT_EQ(loaded.plugin->m_ppInputs[0], channels[3]);
    EXPECT_EQ(loaded.plugin->m_ppOutputs[0], channels[0]);
    EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 2u);
}

// A list that is too short falls back on the previous call's channels, but on the first call there
// are none. The plug-in is then not called, as it would read through input pointers that were
// never set.
TEST(ProcessByIndex, ASideWithoutChannelsIsNotProcessed)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->Initialize(16, 44100.0f);
    std::vector<float> a(16), b(16);
    float* channels[2] = {a.data(), b.data()};
    long indices[2] = {0, 1};
    // Outputs given, inputs never: nothing the plug-in could read.
    loaded.plugin->Process(channels, 16, 0, indices, 2, indices);
    EXPECT_TRUE(probe.CallsOf(kProbeProcessReplacing).empty());
    loaded.plugin->Process(channels, 16, 2, indices, 2, indices);
    EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Idle calls and the MIDI settings

TEST(EffectIdle, OnlyForAPluginThatAskedForIt)
{
    ProbeHandle probe;
    // The request comes as the plug-in is switched on, so the same object can be tested before it
    // has asked and after.
    probe.AddTrigger(effMainsChanged, audioMasterNeedIdle);
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->EffectIdle();
    EXPECT_TRUE(probe.Opcodes().empty());

    loaded.plugin->Initialize(64, 44100.0f); // the probe asks for idle calls here
    probe.ClearCalls();
    loaded.plugin->EffectIdle();
    EXPECT_EQ(probe.Opcodes(), std::vector<int>{effIdle});
}

// Both indices run from 0 to 15 and are checked as full longs: 0x100000000 cut to 32 bits would be
// 0 and pass as valid.
TEST(MidiSettings, RouteMidiToPluginStoresOneFlag)
{
    struct Case
    {
        long first, second;
        bool result;
    } cases[] = {{16, 0, false},           {-1, 3, false}, {0, 16, false}, {3, -1, false},
                 {0x100000000L, 0, false}, {15, 15, true}, {0, 0, true},   {7, 9, true}};
    for (const Case& c : cases)
    {
        CVst2Plugin plugin;
        EXPECT_EQ(plugin.RouteMidiToPlugin(c.first, c.second, true), c.result)
            << c.first << "," << c.second;
        // Adding up the whole table shows more than the one entry would: a refused call must leave
        // the sum at 0, and an accepted one must set a single flag and no neighbour.
        int set = 0;
        for (auto& row : plugin.m_cMidiRouting)
            for (char flag : row)
                set += flag;
        EXPECT_EQ(set, c.result ? 1 : 0);
        if (!c.result) continue;
        EXPECT_EQ(plugin.m_cMidiRouting[c.first][c.second], 1);
        EXPECT_TRUE(plugin.RouteMidiToPlugin(c.first, c.second, false));
        EXPECT_EQ(plugin.m_cMidiRouting[c.first][c.second], 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The host-wide members

TEST(HostWide, InitPluginsInitialisesEveryPluginAndGoesOnAfterAFailure)
{
    // A host without plug-ins succeeds even though its block size and rate are unset, since there
    // is nothing to refuse them.
    CVst2Host empty;
    EXPECT_TRUE(empty.InitPlugins());

    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* first = LoadProbe(host);
    CVst2Plugin* third = LoadProbe(host);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    // A plug-in object without a plug-in cannot be initialised.
    CVst2Plugin* unloaded = new CVst2Plugin;
    // The object that must fail goes between the two good ones, so that the third plug-in's state
    // tells whether the loop went on after the failure.
    host.m_vctPlugins.insert(host.m_vctPlugins.begin() + 1, unloaded);
    host.SetBufferSize(256);
    host.SetSampleRate(48000.0f);
    probe.ClearCalls();

    EXPECT_FALSE(host.InitPlugins());
    EXPECT_EQ(first->GetState(), 2);
    EXPECT_EQ(third->GetState(), 2);
    EXPECT_EQ(third->m_lBlockSize, 256);
    const auto rates = probe.CallsOf(kProbeDispatcher, effSetSampleRate);
    ASSERT_EQ(rates.size(), 2u) << "one for each plug-in";
    EXPECT_EQ(rates[0]->opt, 48000.0f);
    // Instance numbers rise in the order of loading, which is also the order of the list here.
    EXPECT_LT(rates[0]->instance, rates[1]->instance) << "in list order";
    EXPECT_EQ(probe.LastDispatch(effSetBlockSize)->value, 256);

    // Taken out of the list before it is deleted, so the host never holds a pointer to a deleted
    // object. InitPlugins then succeeds on the two that remain, although both are already running.
    host.m_vctPlugins.erase(host.m_vctPlugins.begin() + 1);
    delete unloaded;
    EXPECT_TRUE(host.InitPlugins());
}

TEST(HostWide, ProcessEventsHandsTheListToEveryPlugin)
{
    ProbeHandle probe;
    // Set before the loads, so that all three probes say they take MIDI.
    probe.Script().canDoMidi = 1;
    CVst2Host host;
    std::vector<CVst2Plugin*> plugins;
    for (long i = 0; i < 3; ++i)
    {
        plugins.push_back(LoadProbe(host));
        ASSERT_NE(plugins.back(), nullptr);
        plugins.back()->SetMasterIndex(i);
    }
    probe.ClearCalls();
    // The message for everyone reaches all three; the rest go by index. Plug-in 0 gets note 60,
    // plug-in 1 gets 60, 61 and 63, and plug-in 2 gets 60 and 62, which gives the counts 1, 3 and
    // 2.
    const std::vector<SMidiMsg> messages = {
        {NoteOn(60), 0, -1}, {NoteOn(61), 0, 1}, {NoteOn(62), 0, 2}, {NoteOn(63), 0, 1}};
    host.ProcessEvents(messages);

    const auto calls = probe.CallsOf(kProbeDispatcher, effProcessEvents);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_LT(calls[0]->instance, calls[1]->instance);
    EXPECT_LT(calls[1]->instance, calls[2]->instance);
    EXPECT_EQ(calls[0]->numEvents, 1);
    EXPECT_EQ(calls[1]->numEvents, 3);
    EXPECT_EQ(Note(calls[1]->first[1]), 61);
    EXPECT_EQ(Note(calls[1]->first[2]), 63);
    EXPECT_EQ(calls[2]->numEvents, 2);
    EXPECT_EQ(Note(calls[2]->last), 62);
}

TEST(HostWide, ProcessGivesIdleCallsToThePluginsThatAskedForThem)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* quiet = LoadProbe(host);
    // Added between the two loads, so the first plug-in has already been loaded without asking and
    // just the second one sets m_bNeedsIdle.
    probe.AddTrigger(effCanDo, audioMasterNeedIdle); // the next probe asks while it loads
    CVst2Plugin* asking = LoadProbe(host);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(asking, nullptr);
    ASSERT_TRUE(asking->m_bNeedsIdle);
    ASSERT_FALSE(quiet->m_bNeedsIdle);
    probe.ClearCalls();

    host.Process();
    host.Process();
    // Two rounds give two idle calls and nothing else: the quiet plug-in would have added two
    // more. The loop below checks that both went to the same instance.
    EXPECT_EQ(probe.Opcodes(), (std::vector<int>{effIdle, effIdle}));
    for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher))
        EXPECT_EQ(call->instance, probe.CallsOf(kProbeDispatcher)[0]->instance);
}
