// In-place processing through the plug-in object, Process(long, long&), against calling the
// plug-in's processReplacing directly with the same buffer array, for 64 and 512 frames: with
// the probe (its recording on both sides), the bare plug-in, and a real plug-in of Debian's.
#include "RealTimeSupport.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
// A real plug-in: a three-band equaliser of DPF's, when it is installed.
const char kRealPlugin[] = "/usr/lib/vst/3BandEQ-vst.so";

// The plug-in to process with, initialised for blocks of 512 frames; false when it is missing.
// One of each for the whole program, so that both sides of a comparison process the same
// buffers.
template <class Target> Target* Shared()
{
    static Target* target = []
    {
        Target* made = new Target(); // kept to the exit
        return made->Ready() ? made : nullptr;
    }();
    return target;
}

struct ProbeTarget
{
    bool Ready()
    {
        nuvbench::ScriptProbe();
        plugin = nuvbench::LoadProbe(host);
        return plugin->Initialize(512, 44100.0f);
    }
    static void Before() { nuvbench::ForgetCalls(); }
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
};

struct BareTarget
{
    bool Ready() { return plugin->Initialize(512, 44100.0f); }
    static void Before() {}
    nuvbench::CBarePlugin bare;
    CVst2Plugin* plugin = &bare.m_Plugin;
};

struct RealTarget
{
    bool Ready()
    {
        if (access(kRealPlugin, R_OK) != 0) return false;
        std::string path = kRealPlugin;
        plugin = host.LoadPlugin(&path[0]);
        if (!plugin || !plugin->Initialize(512, 44100.0f)) return false;
        // A signal rather than silence, which some plug-ins process faster.
        for (long c = 0; c < plugin->m_lNumOutputBuffers; ++c)
            for (int i = 0; i < 512; ++i)
                plugin->m_ppOutputBuffers[c][i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        return true;
    }
    static void Before() {}
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
};

template <class Target> void ProcessInPlace(benchmark::State& state)
{
    Target* shared = Shared<Target>();
    if (!shared) return state.SkipWithError("the plug-in is not there");
    Target& target = *shared;
    const long frames = state.range(0);
    for (auto _ : state)
    {
        Target::Before();
        long outputs = 0;
        benchmark::DoNotOptimize(target.plugin->Process(frames, outputs));
        benchmark::ClobberMemory();
    }
    if (target.plugin->m_bCrashed) state.SkipWithError("the plug-in raised an exception");
}

template <class Target> void ProcessReplacingDirect(benchmark::State& state)
{
    Target* shared = Shared<Target>();
    if (!shared) return state.SkipWithError("the plug-in is not there");
    Target& target = *shared;
    AEffect* effect = target.plugin->m_pEffect;
    float** buffers = target.plugin->m_ppOutputBuffers;
    const VstInt32 frames = static_cast<VstInt32>(state.range(0));
    for (auto _ : state)
    {
        Target::Before();
        benchmark::DoNotOptimize(effect);
        effect->processReplacing(effect, buffers, buffers, frames);
        benchmark::ClobberMemory();
    }
}
} // namespace

#define NUV_PROCESS_BENCH(Form, Target, name)                                                      \
    BENCHMARK_TEMPLATE(Form, Target)                                                               \
        ->Name(#Form "/plugin:" name)                                                              \
        ->ArgName("frames")                                                                        \
        ->Arg(64)                                                                                  \
        ->Arg(512)
NUV_PROCESS_BENCH(ProcessInPlace, ProbeTarget, "probe");
NUV_PROCESS_BENCH(ProcessReplacingDirect, ProbeTarget, "probe");
NUV_PROCESS_BENCH(ProcessInPlace, BareTarget, "bare");
NUV_PROCESS_BENCH(ProcessReplacingDirect, BareTarget, "bare");
NUV_PROCESS_BENCH(ProcessInPlace, RealTarget, "3BandEQ");
NUV_PROCESS_BENCH(ProcessReplacingDirect, RealTarget, "3BandEQ");
