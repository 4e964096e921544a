// What isolation costs, measured side by side in one run, in wall time (the plug-in's work
// runs in the worker, out of this process's CPU clock):
// - RoundTrip: one block of 64 (and 512, 256) frames through the dying test plug-in while it
//   behaves (a gain, the barest processing), isolated and in process. Each block is timed alone;
//   the counters give the median and the 99th percentile of a block, in microseconds.
// - RenderPaired: 60 s of stereo at 44.1 kHz through one of Debian's plug-ins (MVerb, Dragonfly
//   Room, LSP's stereo compressor) in a plain block loop, isolated and in process, taking turns
//   every second of audio in one iteration; the counters give each side's seconds and the
//   ratio isolated / in process.
// - RenderAlone: the same 60 s rendered whole by one side at a time.
// Run it on two processors or more (the worker needs one of its own):
//   taskset -c 12,13 build/bench/isolation_bench
#include "InProcessNode.h"
#include "IsolatedPlugin.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr double kSeconds = 60.0;
constexpr long kFrames = static_cast<long>(kRate * kSeconds);

const char* const kPlugins[] = {"/usr/lib/vst/MVerb-vst.so",
                                "/usr/lib/lxvst/DragonflyRoomReverb-vst.so",
                                "/usr/lib/vst/lsp-plugins/compressor-stereo.so"};
const char* const kPluginNames[] = {"MVerb", "DragonflyRoom", "LSPCompressorStereo"};

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A plug-in of this process with its host.
struct SInProcess
{
    explicit SInProcess(const char* path)
    {
        plugin = host.LoadPlugin(path);
        if (plugin) node.reset(new nuv::CInProcessNode(host, *plugin));
    }
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
    std::unique_ptr<nuv::CInProcessNode> node;
};

// The input: a sine under noise, stereo, and room for the output.
struct SSignal
{
    SSignal() : input(2, std::vector<float>(kFrames)), output(2, std::vector<float>(kFrames))
    {
        uint32_t seed = 1;
        for (long i = 0; i < kFrames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.05f;
            const float sine = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / kRate));
            input[0][size_t(i)] = sine + noise;
            input[1][size_t(i)] = sine - noise;
        }
    }
    std::vector<std::vector<float>> input, output;
};

SSignal& Signal()
{
    static SSignal signal;
    return signal;
}

// Frames [start, end) of the signal through `node` in blocks of `block`; false when a block
// failed.
bool RenderPart(nuv::IPluginNode& node, long block, long start, long end)
{
    SSignal& signal = Signal();
    for (long frame = start; frame < end; frame += block)
    {
        const long count = std::min(block, end - frame);
        const float* inputs[2] = {signal.input[0].data() + frame, signal.input[1].data() + frame};
        float* outputs[2] = {signal.output[0].data() + frame, signal.output[1].data() + frame};
        nuv::SNodeBlock part;
        part.inputs = inputs;
        part.numInputs = 2;
        part.outputs = outputs;
        part.numOutputs = 2;
        part.frames = count;
        if (!node.ProcessNode(part)) return false;
    }
    return true;
}

void RoundTrip(benchmark::State& state)
{
    const bool isolated = state.range(0) == 1;
    const double pause = double(state.range(1)) * 1e-6;
    const long frames = static_cast<long>(state.range(2));
    nuv::CIsolatedPlugin::SetDefaultWorkerPath(NUV_WORKER_PATH);
    nuv::CIsolatedPlugin worker;
    SInProcess here(NUV_DYING_PATH);
    nuv::IPluginNode* node = nullptr;
    if (isolated)
    {
        if (!worker.Load(NUV_DYING_PATH) || !worker.Initialize(kRate, frames))
            return state.SkipWithError(worker.GetError());
        node = &worker;
    }
    else
    {
        if (!here.node || !here.node->InitializeNode(kRate, frames))
            return state.SkipWithError("the dying plug-in does not load in process");
        node = here.node.get();
    }
    std::vector<float> in(frames, 0.25f), outLeft(frames), outRight(frames);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    nuv::SNodeBlock block;
    block.inputs = inputs;
    block.numInputs = 2;
    block.outputs = outputs;
    block.numOutputs = 2;
    block.frames = frames;
    std::vector<double> times;
    times.reserve(size_t(1) << 22);
    for (auto _ : state)
    {
        if (pause > 0.0)
        {
            state.PauseTiming();
            const double until = Now() + pause;
            while (Now() < until)
            {
            }
            state.ResumeTiming();
        }
        const double start = Now();
        if (!node->ProcessNode(block)) return state.SkipWithError(node->GetNodeError());
        const double took = Now() - start;
        if (times.size() < times.capacity()) times.push_back(took);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
    {
        state.counters["median_us"] = times[times.size() / 2] * 1e6;
        state.counters["p99_us"] = times[times.size() * 99 / 100] * 1e6;
    }
}
BENCHMARK(RoundTrip)
    ->ArgNames({"isolated", "pause_us", "frames"})
    ->Args({0, 0, 64})
    ->Args({1, 0, 64})
    ->Args({0, 0, 512})
    ->Args({1, 0, 512})
    ->Args({0, 0, 256})
    ->Args({1, 0, 256})
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(RoundTrip)
    ->ArgNames({"isolated", "pause_us", "frames"})
    ->Args({1, 200, 64})
    ->Args({1, 2000, 64})
    ->UseRealTime()
    ->Iterations(2000);

void RenderPaired(benchmark::State& state)
{
    const char* path = kPlugins[state.range(0)];
    const long block = static_cast<long>(state.range(1));
    if (access(path, R_OK) != 0) return state.SkipWithError("the plug-in is not installed");
    Signal();
    nuv::CIsolatedPlugin::SetDefaultWorkerPath(NUV_WORKER_PATH);
    nuv::CIsolatedPlugin worker;
    SInProcess here(path);
    if (!worker.Load(path) || !worker.Initialize(kRate, block))
        return state.SkipWithError(worker.GetError());
    if (!here.node || !here.node->InitializeNode(kRate, block))
        return state.SkipWithError("the plug-in does not load in process");
    const long second = static_cast<long>(kRate);
    double isolatedSeconds = 0.0, hereSeconds = 0.0;
    for (auto _ : state)
    {
        for (long start = 0; start < kFrames; start += second)
        {
            const long end = std::min(kFrames, start + second);
            double begin = Now();
            if (!RenderPart(worker, block, start, end))
                return state.SkipWithError(worker.GetError());
            isolatedSeconds += Now() - begin;
            begin = Now();
            if (!RenderPart(*here.node, block, start, end))
                return state.SkipWithError("a block failed in process");
            hereSeconds += Now() - begin;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["isolated_s"] = isolatedSeconds / iterations;
    state.counters["in_process_s"] = hereSeconds / iterations;
    state.counters["ratio"] = isolatedSeconds / hereSeconds;
    state.SetLabel(kPluginNames[state.range(0)]);
}
BENCHMARK(RenderPaired)
    ->ArgNames({"plugin", "block"})
    ->ArgsProduct({{0, 1, 2}, {512, 64}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The same 60 s rendered whole by one side: isolated:1 or in process (0). Each side keeps its
// processor's caches for the whole render, which taking turns does not give the worker on a
// busy machine; compare the medians of several repetitions.
void RenderAlone(benchmark::State& state)
{
    const char* path = kPlugins[state.range(0)];
    const long block = static_cast<long>(state.range(1));
    const bool isolated = state.range(2) == 1;
    if (access(path, R_OK) != 0) return state.SkipWithError("the plug-in is not installed");
    Signal();
    nuv::CIsolatedPlugin::SetDefaultWorkerPath(NUV_WORKER_PATH);
    nuv::CIsolatedPlugin worker;
    SInProcess here(path);
    nuv::IPluginNode* node = nullptr;
    if (isolated)
    {
        if (!worker.Load(path) || !worker.Initialize(kRate, block))
            return state.SkipWithError(worker.GetError());
        node = &worker;
    }
    else
    {
        if (!here.node || !here.node->InitializeNode(kRate, block))
            return state.SkipWithError("the plug-in does not load in process");
        node = here.node.get();
    }
    for (auto _ : state)
        if (!RenderPart(*node, block, 0, kFrames)) return state.SkipWithError(node->GetNodeError());
    state.SetLabel(kPluginNames[state.range(0)]);
}
BENCHMARK(RenderAlone)
    ->ArgNames({"plugin", "block", "isolated"})
    ->ArgsProduct({{0, 1, 2}, {512, 64}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
} // namespace

BENCHMARK_MAIN();
