// MIDI delivery of 300 messages, as a message list addressed to every plug-in and as packed
// messages with frame offsets, against the least a delivery must do: copy 300 prepared records
// into records of its own and hand them to the same plug-in. Each comparison runs with the
// probe (which records every delivery, on both sides) and with the bare plug-in.
#include "RealTimeSupport.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int kMessages = 300;

// The plug-in a delivery goes to, and what must happen before each delivery on either side.
// One of each for the whole program, so that both sides of a comparison write the same pool.
struct ProbeTarget
{
    static ProbeTarget& Get()
    {
        static ProbeTarget* target = new ProbeTarget(); // kept to the exit
        return *target;
    }
    ProbeTarget() : plugin((nuvbench::ScriptProbe(), nuvbench::LoadProbe(host))) {}
    static void Before() { nuvbench::ForgetCalls(); }
    bool Received() const { return nuvbench::Probe()->numCalls > 0; }
    CVst2Host host;
    CVst2Plugin* plugin;
};

struct BareTarget
{
    static BareTarget& Get()
    {
        static BareTarget* target = new BareTarget(); // kept to the exit
        return *target;
    }
    static void Before() {}
    bool Received() const { return bare.m_lEventBlocks > 0; }
    nuvbench::CBarePlugin bare;
    CVst2Plugin* plugin = &bare.m_Plugin;
};

unsigned long NoteOn(int i)
{
    return 0x400090UL | (static_cast<unsigned long>(i % 128) << 8);
}

// 300 note-on messages; `elsewhere` of them, the last ones, for another plug-in.
std::vector<SMidiMsg> NoteMessages(int elsewhere = 0)
{
    std::vector<SMidiMsg> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(SMidiMsg{NoteOn(i), 0, i < kMessages - elsewhere ? -1L : 9L});
    return messages;
}

template <class Target>
void Finish(benchmark::State& state, Target& target, long before, int events)
{
    nuvbench::ReportAllocations(state, before);
    if (target.plugin->m_VstEvents.numEvents != events || !target.Received())
        state.SkipWithError("not all delivered");
}

template <class Target> void DeliverList(benchmark::State& state)
{
    Target& target = Target::Get();
    const std::vector<SMidiMsg> messages = NoteMessages();
    const long before = nuvbench::Allocations();
    for (auto _ : state)
    {
        Target::Before();
        target.plugin->ProcessEvents(messages);
        benchmark::ClobberMemory();
    }
    Finish(state, target, before, kMessages);
}

// One message of the 300 is for another plug-in: every message is checked.
template <class Target> void DeliverListOneElsewhere(benchmark::State& state)
{
    Target& target = Target::Get();
    const std::vector<SMidiMsg> messages = NoteMessages(1);
    const long before = nuvbench::Allocations();
    for (auto _ : state)
    {
        Target::Before();
        target.plugin->ProcessEvents(messages);
        benchmark::ClobberMemory();
    }
    Finish(state, target, before, kMessages - 1);
}

template <class Target> void DeliverPacked(benchmark::State& state)
{
    Target& target = Target::Get();
    std::vector<unsigned long> messages(kMessages), deltas(kMessages);
    for (int i = 0; i < kMessages; ++i)
    {
        messages[i] = NoteOn(i);
        deltas[i] = static_cast<unsigned long>(i);
    }
    const long before = nuvbench::Allocations();
    for (auto _ : state)
    {
        Target::Before();
        target.plugin->ProcessEvents(kMessages, messages.data(), deltas.data());
        benchmark::ClobberMemory();
    }
    Finish(state, target, before, kMessages);
}

// The same 300 records, prepared beforehand, copied over the plug-in's own pool records and
// handed to it in its own block.
template <class Target> void CopyRecords(benchmark::State& state)
{
    Target& target = Target::Get();
    std::vector<VstMidiEvent> source(kMessages);
    for (int i = 0; i < kMessages; ++i)
    {
        source[i].type = kVstMidiType;
        source[i].byteSize = sizeof(VstMidiEvent);
        source[i].deltaFrames = i;
        const unsigned long message = NoteOn(i);
        memcpy(source[i].midiData, &message, sizeof(source[i].midiData));
    }
    VstEventsTR& block = target.plugin->m_VstEvents;
    VstMidiEvent* const pool = reinterpret_cast<VstMidiEvent*>(block.events[0]);
    block.numEvents = kMessages;
    AEffect* effect = target.plugin->m_pEffect;
    const long before = nuvbench::Allocations();
    for (auto _ : state)
    {
        Target::Before();
        benchmark::DoNotOptimize(source.data());
        memcpy(pool, source.data(), sizeof(VstMidiEvent) * kMessages);
        effect->dispatcher(effect, effProcessEvents, 0, 0, &block, 0.0f);
        benchmark::ClobberMemory();
    }
    nuvbench::ReportAllocations(state, before);
    if (!target.Received()) state.SkipWithError("nothing handed over");
}
} // namespace

BENCHMARK_TEMPLATE(DeliverList, ProbeTarget)->Name("DeliverList/plugin:probe");
BENCHMARK_TEMPLATE(DeliverList, BareTarget)->Name("DeliverList/plugin:bare");
BENCHMARK_TEMPLATE(DeliverPacked, ProbeTarget)->Name("DeliverPacked/plugin:probe");
BENCHMARK_TEMPLATE(DeliverPacked, BareTarget)->Name("DeliverPacked/plugin:bare");
BENCHMARK_TEMPLATE(CopyRecords, ProbeTarget)->Name("CopyRecords/plugin:probe");
BENCHMARK_TEMPLATE(CopyRecords, BareTarget)->Name("CopyRecords/plugin:bare");
BENCHMARK_TEMPLATE(DeliverListOneElsewhere, BareTarget)
    ->Name("DeliverListOneElsewhere/plugin:bare");
