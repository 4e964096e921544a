// The real-time paths of the hosting library against the least work they could do, side by side
// in one run: the static host callback against a direct call of the owning host, MIDI delivery
// against a plain copy of the records, in-place processing against calling processReplacing.
#include "ProbeControl.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Every heap allocation of this program is counted, so that a benchmark can report how many
// happened while it ran.
namespace
{
std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace
{
// The probe plug-in, opened once and scripted for the benchmarks.
ProbeState* Probe()
{
    static ProbeState* state = []
    {
        void* handle = dlopen(NUV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        auto control = reinterpret_cast<ProbeControlProc>(dlsym(handle, "ProbeControl"));
        if (!control) throw std::runtime_error("the probe has no ProbeControl");
        return control();
    }();
    return state;
}

// A plain stereo effect that takes MIDI, as the probe is scripted for every benchmark here.
void ScriptProbe()
{
    ProbeState* state = Probe();
    memset(state, 0, sizeof(*state));
    ProbeScript& s = state->script;
    s.numPrograms = 1;
    s.numParams = 1;
    s.numInputs = 2;
    s.numOutputs = 2;
    s.flags = effFlagsCanReplacing;
    s.uniqueID = 0x50726231;
    strcpy(s.effectName, "Probe");
    s.canDoMidi = 1;
    s.writeTexts = 1;
    s.processGain = 1.0f;
}

CVst2Plugin* LoadProbe(CVst2Host& host)
{
    std::string path = NUV_PROBE_PATH;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    if (!plugin) throw std::runtime_error("the probe did not load");
    return plugin;
}

// The probe records every call in a fixed table; keep it from filling up during a run.
void ForgetCalls()
{
    Probe()->numCalls = 0;
}

// ---------------------------------------------------------------------------------------------
// Host callback: hosts x plug-ins, and the last plug-in of the last host calls back.

// `Count` hosts of `plugins` probes each, live together for one benchmark; the last probe of
// the last host is the one that calls back.
template <int Count> struct Hosts
{
    explicit Hosts(int plugins)
    {
        ScriptProbe();
        for (CVst2Host& host : list)
            for (int p = 0; p < plugins; ++p)
                last = LoadProbe(host);
        ForgetCalls();
    }
    CVst2Host list[Count]; // constructed in order, so listed process-wide in this order
    CVst2Plugin* last = nullptr;
};

template <int Count> void CallbackStatic(benchmark::State& state)
{
    Hosts<Count> hosts(static_cast<int>(state.range(0)));
    AEffect* effect = hosts.last->m_pEffect;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(effect);
        benchmark::DoNotOptimize(
            CVst2Host::AudioMasterCallback(effect, audioMasterVersion, 0, 0, nullptr, 0.0f));
    }
}

template <int Count> void CallbackDirect(benchmark::State& state)
{
    Hosts<Count> hosts(static_cast<int>(state.range(0)));
    AEffect* effect = hosts.last->m_pEffect;
    CVst2Host* owner = &hosts.list[Count - 1];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(effect);
        benchmark::DoNotOptimize(
            owner->OnAudioMasterCallback(effect, audioMasterVersion, 0, 0, nullptr, 0.0f));
    }
}

BENCHMARK_TEMPLATE(CallbackStatic, 1)->ArgName("plugins")->Arg(1)->Name("CallbackStatic/hosts:1");
BENCHMARK_TEMPLATE(CallbackDirect, 1)->ArgName("plugins")->Arg(1)->Name("CallbackDirect/hosts:1");
BENCHMARK_TEMPLATE(CallbackStatic, 8)->ArgName("plugins")->Arg(16)->Name("CallbackStatic/hosts:8");
BENCHMARK_TEMPLATE(CallbackDirect, 8)->ArgName("plugins")->Arg(16)->Name("CallbackDirect/hosts:8");

// ---------------------------------------------------------------------------------------------
// MIDI: 300 messages to a plug-in that takes MIDI, against copying 300 prepared records.

constexpr int kMessages = 300;

std::vector<SMidiMsg> NoteMessages()
{
    std::vector<SMidiMsg> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(
            SMidiMsg{0x400090UL | (static_cast<unsigned long>(i % 128) << 8), 0, -1});
    return messages;
}

void ReportAllocations(benchmark::State& state, long before)
{
    const long made = gAllocations.load(std::memory_order_relaxed) - before;
    state.counters["allocations"] = static_cast<double>(made);
    state.counters["allocs/delivery"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void DeliverMessageList(benchmark::State& state)
{
    ScriptProbe();
    CVst2Host host;
    CVst2Plugin* plugin = LoadProbe(host);
    const std::vector<SMidiMsg> messages = NoteMessages();
    const long before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
    {
        ForgetCalls();
        plugin->ProcessEvents(messages);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
    if (plugin->m_VstEvents.numEvents != kMessages) state.SkipWithError("not all delivered");
}

void DeliverPacked(benchmark::State& state)
{
    ScriptProbe();
    CVst2Host host;
    CVst2Plugin* plugin = LoadProbe(host);
    const std::vector<SMidiMsg> list = NoteMessages();
    std::vector<unsigned long> messages(kMessages), deltas(kMessages);
    for (int i = 0; i < kMessages; ++i)
    {
        messages[i] = list[i].ulMsg;
        deltas[i] = static_cast<unsigned long>(i);
    }
    const long before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
    {
        ForgetCalls();
        plugin->ProcessEvents(kMessages, messages.data(), deltas.data());
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
    if (plugin->m_VstEvents.numEvents != kMessages) state.SkipWithError("not all delivered");
}

// The same delivery to a plug-in whose dispatcher does nothing but count: what the library's
// own part costs, without the probe's recording of every call.
std::atomic<long> gBareDispatches{0};
VstIntPtr BareDispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    if (opcode == effProcessEvents && ptr) gBareDispatches.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void DeliverMessageListBarePlugin(benchmark::State& state)
{
    ScriptProbe();
    CVst2Host host;
    CVst2Plugin* plugin = LoadProbe(host);
    const std::vector<SMidiMsg> messages = NoteMessages();
    AEffectDispatcherProc probeDispatcher = plugin->m_pEffect->dispatcher;
    plugin->m_pEffect->dispatcher = &BareDispatcher;
    const long before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
    {
        plugin->ProcessEvents(messages);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
    plugin->m_pEffect->dispatcher = probeDispatcher; // the probe closes itself at the end
    if (plugin->m_VstEvents.numEvents != kMessages || gBareDispatches.load() == 0)
        state.SkipWithError("not all delivered");
}

// The least a delivery must do: the same 300 records, copied into records of their own.
void CopyRecords(benchmark::State& state)
{
    std::vector<VstMidiEvent> source(kMessages), target(kMessages);
    for (int i = 0; i < kMessages; ++i)
    {
        source[i].type = kVstMidiType;
        source[i].byteSize = sizeof(VstMidiEvent);
        source[i].midiData[0] = static_cast<char>(0x90);
        source[i].midiData[1] = static_cast<char>(i % 128);
        source[i].midiData[2] = 0x40;
    }
    const long before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
    {
        ForgetCalls();
        benchmark::DoNotOptimize(source.data());
        memcpy(target.data(), source.data(), sizeof(VstMidiEvent) * kMessages);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
}

BENCHMARK(DeliverMessageList);
BENCHMARK(DeliverMessageListBarePlugin);
BENCHMARK(DeliverPacked);
BENCHMARK(CopyRecords);

// ---------------------------------------------------------------------------------------------
// Audio: in place through the plug-in object against the plug-in's processReplacing itself.

void ProcessInPlace(benchmark::State& state)
{
    ScriptProbe();
    CVst2Host host;
    CVst2Plugin* plugin = LoadProbe(host);
    plugin->Initialize(512, 44100.0f);
    const long frames = state.range(0);
    for (auto _ : state)
    {
        ForgetCalls();
        long outputs = 0;
        benchmark::DoNotOptimize(plugin->Process(frames, outputs));
        benchmark::ClobberMemory();
    }
    if (plugin->m_bCrashed) state.SkipWithError("the probe raised an exception");
}

void ProcessReplacingDirect(benchmark::State& state)
{
    ScriptProbe();
    CVst2Host host;
    CVst2Plugin* plugin = LoadProbe(host);
    plugin->Initialize(512, 44100.0f);
    AEffect* effect = plugin->m_pEffect;
    float** buffers = plugin->m_ppOutputBuffers;
    const VstInt32 frames = static_cast<VstInt32>(state.range(0));
    for (auto _ : state)
    {
        ForgetCalls();
        benchmark::DoNotOptimize(effect);
        effect->processReplacing(effect, buffers, buffers, frames);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(ProcessInPlace)->ArgName("frames")->Arg(64)->Arg(512);
BENCHMARK(ProcessReplacingDirect)->ArgName("frames")->Arg(64)->Arg(512);
} // namespace

BENCHMARK_MAIN();
