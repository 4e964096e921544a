// The render engine against a raw loop: 60 s of stereo through a chain of three of Debian's
// plug-ins (DPF's 3-band equaliser, MVerb, LSP's stereo compressor), at 512 and 64 frames.
// The raw loop loads the same plug-ins itself and calls their processReplacing directly on the
// same blocks, from the input array through one buffer per plug-in into the output array: the
// least a host can do. Each side has its own host and instances, prepared once; an iteration
// renders the whole 60 s. The counter `realtime` is audio seconds per CPU second.
// RenderPaired runs both sides in one iteration, taking turns about every second, and gives
// their ratio; on a shared machine it is the steadier comparison.
#include "RenderEngine.h"
#include "Vst2Abi.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr double kSeconds = 60.0;
constexpr long kFrames = static_cast<long>(kRate * kSeconds);
const char* const kChain[] = {"/usr/lib/vst/3BandEQ-vst.so", "/usr/lib/vst/MVerb-vst.so",
                              "/usr/lib/vst/lsp-plugins/compressor-stereo.so"};

// The input both sides render: a sine under noise, the same samples each time; and room for
// the output.
struct Signal
{
    Signal() : input(2, std::vector<float>(kFrames)), output(2, std::vector<float>(kFrames))
    {
        uint32_t seed = 1;
        for (long i = 0; i < kFrames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.05f;
            const float sine = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / kRate));
            input[0][static_cast<size_t>(i)] = sine + noise;
            input[1][static_cast<size_t>(i)] = sine - noise;
        }
    }
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
};

Signal& TheSignal()
{
    static Signal signal;
    return signal;
}

// The chain's plug-ins loaded into a host of their own; empty when one is not installed.
struct Loaded
{
    Loaded()
    {
        for (const char* file : kChain)
        {
            std::string path = file;
            CVst2Plugin* plugin = access(file, R_OK) == 0 ? host.LoadPlugin(&path[0]) : nullptr;
            if (!plugin)
            {
                plugins.clear();
                return;
            }
            plugins.push_back(plugin);
        }
    }
    CVst2Host host;
    std::vector<CVst2Plugin*> plugins;
};

void RenderEngine(benchmark::State& state)
{
    const long block = static_cast<long>(state.range(0));
    Loaded loaded;
    if (loaded.plugins.empty()) return state.SkipWithError("a plug-in of the chain is missing");
    nuv::CRenderEngine engine(loaded.host);
    engine.AddChain(loaded.plugins);
    if (!engine.Prepare(kRate, block)) return state.SkipWithError(engine.GetError());
    engine.SetTail({nuv::ETailMode::kNone});
    Signal& signal = TheSignal();
    const float* in[2] = {signal.input[0].data(), signal.input[1].data()};
    for (auto _ : state)
    {
        engine.Reset();
        engine.SetTail({nuv::ETailMode::kNone});
        float* out[2] = {signal.output[0].data(), signal.output[1].data()};
        long written = engine.Process(in, 2, out, kFrames);
        while (written < kFrames)
        {
            float* rest[2] = {out[0] + written, out[1] + written};
            const long n = engine.Finish(rest, kFrames - written);
            if (n == 0) break;
            written += n;
        }
        benchmark::DoNotOptimize(signal.output[0][static_cast<size_t>(kFrames - 1)]);
        if (written != kFrames) return state.SkipWithError("the render lost frames");
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void RenderRaw(benchmark::State& state)
{
    const long block = static_cast<long>(state.range(0));
    Loaded loaded;
    if (loaded.plugins.empty()) return state.SkipWithError("a plug-in of the chain is missing");
    const size_t count = loaded.plugins.size();
    std::vector<AEffect*> effects;
    for (CVst2Plugin* plugin : loaded.plugins)
    {
        plugin->Initialize(block, static_cast<float>(kRate));
        effects.push_back(plugin->m_pEffect);
    }
    // One output buffer per plug-in but the last, which writes into the output array.
    std::vector<std::vector<float>> buffers(2 * (count - 1), std::vector<float>(block));
    Signal& signal = TheSignal();
    for (auto _ : state)
    {
        for (long at = 0; at < kFrames; at += block)
        {
            const long frames = std::min(block, kFrames - at);
            float* in[2] = {signal.input[0].data() + at, signal.input[1].data() + at};
            for (size_t p = 0; p < count; ++p)
            {
                float* out[2];
                if (p + 1 == count)
                {
                    out[0] = signal.output[0].data() + at;
                    out[1] = signal.output[1].data() + at;
                }
                else
                {
                    out[0] = buffers[2 * p].data();
                    out[1] = buffers[2 * p + 1].data();
                }
                effects[p]->processReplacing(effects[p], in, out, static_cast<VstInt32>(frames));
                in[0] = out[0];
                in[1] = out[1];
            }
        }
        benchmark::DoNotOptimize(signal.output[0][static_cast<size_t>(kFrames - 1)]);
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Both sides in one iteration, taking turns every 44032 frames (a whole number of blocks of
// either size, about a second): a machine whose speed drifts, as a shared one does, slows both
// alike. Each side's CPU time is summed over its turns; the counters give the ratio and the
// real-time factors.
void RenderPaired(benchmark::State& state)
{
    const long block = static_cast<long>(state.range(0));
    constexpr long kTurn = 44032;
    Loaded forEngine;
    Loaded forRaw;
    if (forEngine.plugins.empty() || forRaw.plugins.empty())
        return state.SkipWithError("a plug-in of the chain is missing");
    nuv::CRenderEngine engine(forEngine.host);
    engine.AddChain(forEngine.plugins);
    if (!engine.Prepare(kRate, block)) return state.SkipWithError(engine.GetError());
    const size_t count = forRaw.plugins.size();
    std::vector<AEffect*> effects;
    for (CVst2Plugin* plugin : forRaw.plugins)
    {
        plugin->Initialize(block, static_cast<float>(kRate));
        effects.push_back(plugin->m_pEffect);
    }
    std::vector<std::vector<float>> buffers(2 * (count - 1), std::vector<float>(block));
    std::vector<std::vector<float>> rawOutput(2, std::vector<float>(kFrames));
    Signal& signal = TheSignal();
    double engineSeconds = 0.0;
    double rawSeconds = 0.0;
    for (auto _ : state)
    {
        engine.Reset();
        engine.SetTail({nuv::ETailMode::kNone});
        long written = 0;
        for (long turn = 0; turn < kFrames; turn += kTurn)
        {
            const long frames = std::min(kTurn, kFrames - turn);
            const auto engineTurn = [&]
            {
                const double start = ThreadCpuSeconds();
                const float* in[2] = {signal.input[0].data() + turn, signal.input[1].data() + turn};
                float* out[2] = {signal.output[0].data() + written,
                                 signal.output[1].data() + written};
                written += engine.Process(in, 2, out, frames);
                if (turn + frames == kFrames)
                    while (long n = engine.Finish(out, kFrames - written))
                    {
                        written += n;
                        out[0] = signal.output[0].data() + written;
                        out[1] = signal.output[1].data() + written;
                    }
                engineSeconds += ThreadCpuSeconds() - start;
            };
            const auto rawTurn = [&]
            {
                const double start = ThreadCpuSeconds();
                for (long at = turn; at < turn + frames; at += block)
                {
                    const long length = std::min(block, turn + frames - at);
                    float* from[2] = {signal.input[0].data() + at, signal.input[1].data() + at};
                    for (size_t p = 0; p < count; ++p)
                    {
                        float* to[2];
                        if (p + 1 == count)
                        {
                            to[0] = rawOutput[0].data() + at;
                            to[1] = rawOutput[1].data() + at;
                        }
                        else
                        {
                            to[0] = buffers[2 * p].data();
                            to[1] = buffers[2 * p + 1].data();
                        }
                        effects[p]->processReplacing(effects[p], from, to,
                                                     static_cast<VstInt32>(length));
                        from[0] = to[0];
                        from[1] = to[1];
                    }
                }
                rawSeconds += ThreadCpuSeconds() - start;
            };
            // Who goes first alternates: the second finds the turn's input in the cache.
            if ((turn / kTurn) % 2 == 0)
            {
                engineTurn();
                rawTurn();
            }
            else
            {
                rawTurn();
                engineTurn();
            }
        }
        if (written != kFrames) return state.SkipWithError("the render lost frames");
        benchmark::DoNotOptimize(rawOutput[0][static_cast<size_t>(kFrames - 1)]);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["engine_s"] = engineSeconds / iterations;
    state.counters["raw_s"] = rawSeconds / iterations;
    state.counters["ratio"] = engineSeconds / rawSeconds;
    state.counters["engine_realtime"] = kSeconds * iterations / engineSeconds;
    state.counters["raw_realtime"] = kSeconds * iterations / rawSeconds;
}
} // namespace

BENCHMARK(RenderPaired)
    ->ArgName("frames")
    ->Arg(512)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(RenderEngine)
    ->ArgName("frames")
    ->Arg(512)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(RenderRaw)
    ->ArgName("frames")
    ->Arg(512)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
