// The render engine with isolated nodes against the same engine with in-process nodes, side by
// side in one run, in wall time (the isolated plug-ins' work runs in their workers, out of this
// process's CPU clock): 60 s of stereo at 44.1 kHz through one of Debian's plug-ins (MVerb,
// Dragonfly Room, LSP's stereo compressor), and through the three chained, at blocks of 512
// and 64. The three chained run a third way too: in one worker for the whole chain
// (CIsolatedPlugin::LoadChain), one round trip per block instead of one per plug-in. The
// engines take turns every second of audio within one iteration; the counters give each side's
// seconds and the ratios isolated / in process (a worker per plug-in: `ratio`, the chain in one
// worker: `chain_ratio`).
// Run it on two processors or more per plug-in (each worker needs one of its own):
//   taskset -c 10-13 build/bench/isolated_render_bench
#include "IsolatedPlugin.h"
#include "RenderEngine.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr long kFrames = static_cast<long>(kRate * 60.0);
constexpr long kChunk = static_cast<long>(kRate); // a turn: one second

const char* const kPlugins[] = {"/usr/lib/vst/MVerb-vst.so",
                                "/usr/lib/lxvst/DragonflyRoomReverb-vst.so",
                                "/usr/lib/vst/lsp-plugins/compressor-stereo.so"};
const char* const kLabels[] = {"MVerb", "DragonflyRoom", "LSPCompressorStereo", "AllThree"};

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How a side hosts its plug-ins.
enum class EHosting
{
    kInProcess,
    kWorkerEach, // each plug-in in a worker of its own
    kOneWorker,  // the chain in one worker
};

// One side: its plug-ins (a host's, or isolated ones), the engine over them, and its buffers.
struct SSide
{
    explicit SSide(EHosting hosting) : isolated(hosting == EHosting::kWorkerEach), hosting(hosting)
    {
    }
    bool Build(const std::vector<const char*>& paths, long block, std::string& error)
    {
        host.SetSampleRate(static_cast<float>(kRate));
        engine = std::make_unique<nuv::CRenderEngine>(host);
        if (hosting == EHosting::kOneWorker)
        {
            workers.emplace_back(new nuv::CIsolatedPlugin);
            workers.back()->SetLoadSampleRate(kRate);
            if (!workers.back()->LoadChain(std::vector<std::string>(paths.begin(), paths.end())))
                return (error = workers.back()->GetError()), false;
            if (engine->AddPluginNode(workers.back().get()) != 0)
                return (error = "the chain's node was not added"), false;
        }
        for (const char* path :
             hosting == EHosting::kOneWorker ? std::vector<const char*>() : paths)
        {
            int node;
            if (isolated)
            {
                workers.emplace_back(new nuv::CIsolatedPlugin);
                workers.back()->SetLoadSampleRate(kRate);
                if (!workers.back()->Load(path)) return (error = workers.back()->GetError()), false;
                node = engine->AddPluginNode(workers.back().get());
            }
            else
            {
                CVst2Plugin* plugin = host.LoadPlugin(path);
                if (!plugin) return (error = host.GetLoadError()), false;
                node = engine->AddNode(plugin);
            }
            if (node < 0 || (node > 0 && !engine->Connect(node - 1, node)))
                return (error = "the chain could not be built"), false;
        }
        if (!engine->Prepare(kRate, block)) return (error = engine->GetError()), false;
        nuv::STailSettings none;
        none.mode = nuv::ETailMode::kNone;
        engine->SetTail(none);
        out.assign(2, std::vector<float>(static_cast<size_t>(kChunk)));
        return true;
    }
    // Renders input frames [start, end) and returns the wall seconds it took.
    double Render(const std::vector<std::vector<float>>& input, long start, long end)
    {
        const float* in[2] = {input[0].data() + start, input[1].data() + start};
        float* to[2] = {out[0].data(), out[1].data()};
        const double begin = Now();
        engine->Process(in, 2, to, end - start);
        return Now() - begin;
    }
    bool Failed() const
    {
        for (int node = 0; node < engine->GetNodeCount(); ++node)
            if (engine->GetNodeFigures(node).crashed) return true;
        return false;
    }

    bool isolated;
    EHosting hosting;
    CVst2Host host;
    std::vector<std::unique_ptr<nuv::CIsolatedPlugin>> workers;
    std::unique_ptr<nuv::CRenderEngine> engine;
    std::vector<std::vector<float>> out;
};

void EnginePaired(benchmark::State& state)
{
    const long which = static_cast<long>(state.range(0));
    const long block = static_cast<long>(state.range(1));
    std::vector<const char*> paths;
    if (which < 3)
        paths.push_back(kPlugins[which]);
    else
        paths.assign(std::begin(kPlugins), std::end(kPlugins));
    for (const char* path : paths)
        if (access(path, R_OK) != 0) return state.SkipWithError("a plug-in is not installed");
    nuv::CIsolatedPlugin::SetDefaultWorkerPath(NUV_WORKER_PATH);
    std::vector<std::vector<float>> input(2, std::vector<float>(static_cast<size_t>(kFrames)));
    uint32_t noise = 1;
    for (long i = 0; i < kFrames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        input[0][size_t(i)] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220.0 * i / kRate));
        input[1][size_t(i)] = static_cast<float>(double(noise >> 8) / double(1 << 24) - 0.5) * 0.2f;
    }
    SSide isolated(EHosting::kWorkerEach), here(EHosting::kInProcess), chain(EHosting::kOneWorker);
    const bool chained = paths.size() > 1;
    std::string error;
    if (!isolated.Build(paths, block, error) || !here.Build(paths, block, error) ||
        (chained && !chain.Build(paths, block, error)))
        return state.SkipWithError(error.c_str());
    double isolatedSeconds = 0.0, hereSeconds = 0.0, chainSeconds = 0.0;
    for (auto _ : state)
    {
        isolated.engine->Reset();
        here.engine->Reset();
        if (chained) chain.engine->Reset();
        for (long start = 0; start < kFrames; start += kChunk)
        {
            const long end = std::min(kFrames, start + kChunk);
            isolatedSeconds += isolated.Render(input, start, end);
            hereSeconds += here.Render(input, start, end);
            if (chained) chainSeconds += chain.Render(input, start, end);
        }
        if (isolated.Failed() || here.Failed() || (chained && chain.Failed()))
            return state.SkipWithError("a plug-in failed");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["isolated_s"] = isolatedSeconds / iterations;
    state.counters["in_process_s"] = hereSeconds / iterations;
    state.counters["ratio"] = isolatedSeconds / hereSeconds;
    if (chained)
    {
        state.counters["chain_s"] = chainSeconds / iterations;
        state.counters["chain_ratio"] = chainSeconds / hereSeconds;
    }
    state.SetLabel(kLabels[which]);
}
BENCHMARK(EnginePaired)
    ->ArgNames({"plugin", "block"})
    ->ArgsProduct({{0, 1, 2, 3}, {512, 64}})
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
