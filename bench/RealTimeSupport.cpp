// The real-time benchmarks' shared parts, the count of heap allocations (this program replaces
// operator new) and the benchmark program's main.
#include "RealTimeSupport.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
// Constant-initialised, so allocations made by static constructors before main are counted too.
std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory here, so an empty request
    // takes one byte.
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
// Counts for itself instead of calling Allocate, whose bad_alloc would end the program in a
// noexcept function; failure is a null return.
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
// Matches the malloc in every operator new above. Releases are not counted, so the count only
// grows.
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

namespace nuvbench
{
ProbeState* Probe()
{
    // The lambda runs on the first call; if it throws, the next call tries again. The library is
    // never closed, which keeps the returned state valid.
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

void ScriptProbe()
{
    ProbeState* state = Probe();
    // Clears the previous benchmark's script and call count together, so it must come before the
    // fields are set.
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

__attribute__((noinline)) void ForgetCalls()
{
    Probe()->numCalls = 0;
    // Makes the compiler treat the reset as seen by other code, so the store is neither dropped
    // nor delayed.
    benchmark::ClobberMemory();
}

namespace
{
CBarePlugin* Of(AEffect* effect)
{
    return static_cast<CBarePlugin*>(effect->object);
}

VstIntPtr BareDispatcher(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    if (opcode == effProcessEvents && ptr) ++Of(effect)->m_lEventBlocks;
    return 0;
}

// The probe's processing at gain 1 without its recording.
void BareProcessReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    // Covers the larger channel count: with 1 input and 2 outputs, channel 0 is copied and channel
    // 1 is filled with zeros. Inputs without an output are skipped.
    const int channels = std::max(effect->numInputs, effect->numOutputs);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = c < effect->numInputs ? inputs[c] : nullptr;
        float* out = c < effect->numOutputs ? outputs[c] : nullptr;
        if (!out) continue;
        for (VstInt32 i = 0; i < frames; ++i)
            out[i] = in ? in[i] : 0.0f;
    }
}
} // namespace

// m_Effect starts zeroed, so what is not set below stays null or 0. The effect and the plug-in
// object then hold pointers into this very object, which is why it cannot be copied.
CBarePlugin::CBarePlugin() : m_Effect{}, m_lEventBlocks(0)
{
    m_Effect.magic = kEffectMagic;
    m_Effect.dispatcher = &BareDispatcher;
    m_Effect.processReplacing = &BareProcessReplacing;
    m_Effect.numInputs = 2;
    m_Effect.numOutputs = 2;
    m_Effect.flags = effFlagsCanReplacing;
    m_Effect.object = this;
    m_Plugin.m_pEffect = &m_Effect;
    m_Plugin.m_lNumInputs = 2;
    m_Plugin.m_lNumOutputs = 2;
    m_Plugin.m_bWantsMidi = true;
}

long Allocations()
{
    return gAllocations.load(std::memory_order_relaxed);
}

void ReportAllocations(benchmark::State& state, long before)
{
    // Taken before the counters are written, since adding an entry to them may allocate: 120
    // before and 420 now gives 300.
    const long made = Allocations() - before;
    state.counters["allocations"] = static_cast<double>(made);
}
} // namespace nuvbench

BENCHMARK_MAIN();
