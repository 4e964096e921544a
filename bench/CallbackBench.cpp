// The static host callback, which first finds the host of the calling plug-in, against calling
// that host's OnAudioMasterCallback directly; with 1 host of 1 plug-in and with 8 hosts of 16.
// Both sides answer audioMasterVersion, the cheapest answer, so that finding the host weighs
// as much as it can. No plug-in code runs in the timed loops: the probes only fill the lists,
// loaded as every plug-in is, so a bare plug-in would measure the same.
#include "RealTimeSupport.h"

namespace
{
using nuvbench::LoadProbe;
using nuvbench::ScriptProbe;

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
        nuvbench::ForgetCalls();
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
} // namespace

BENCHMARK_TEMPLATE(CallbackStatic, 1)->ArgName("plugins")->Arg(1)->Name("CallbackStatic/hosts:1");
BENCHMARK_TEMPLATE(CallbackDirect, 1)->ArgName("plugins")->Arg(1)->Name("CallbackDirect/hosts:1");
BENCHMARK_TEMPLATE(CallbackStatic, 8)->ArgName("plugins")->Arg(16)->Name("CallbackStatic/hosts:8");
BENCHMARK_TEMPLATE(CallbackDirect, 8)->ArgName("plugins")->Arg(16)->Name("CallbackDirect/hosts:8");
