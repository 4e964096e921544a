// The reference render in C++ for the Python module's tests and benchmark: one plug-in, or a
// chain, rendered through the engine exactly as the module renders (input given whole, then
// Finish with no tail), from and to a raw file of planar float32 samples.
//
//   nuv_engine_render RATE BLOCK IN OUT PLUGIN [PLUGIN ...]
//
// IN and OUT hold two 32-bit integers (channels, frames) followed by the samples, channel by
// channel. Prints the seconds the render took (steady clock, loading excluded) on stdout. With
// NUV_RENDER_REPEAT=N in the environment it renders N times, each after a Reset as the module's
// renders with reset=True, and prints the time of the last one: the benchmark's warm figure.
#include "RenderEngine.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
int Fail(const std::string& message)
{
    fprintf(stderr, "nuv_engine_render: %s\n", message.c_str());
    return 1;
}

bool ReadPlanar(const char* path, int32_t& channels, int32_t& frames, std::vector<float>& samples)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "rb"), fclose);
    if (!file || fread(&channels, 4, 1, file.get()) != 1 || fread(&frames, 4, 1, file.get()) != 1)
        return false;
    if (channels < 0 || frames < 0) return false;
    samples.resize(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    return fread(samples.data(), sizeof(float), samples.size(), file.get()) == samples.size();
}

bool WritePlanar(const char* path, int32_t channels, int32_t frames,
                 const std::vector<std::vector<float>>& rows)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "wb"), fclose);
    if (!file || fwrite(&channels, 4, 1, file.get()) != 1 || fwrite(&frames, 4, 1, file.get()) != 1)
        return false;
    for (const std::vector<float>& row : rows)
        if (fwrite(row.data(), sizeof(float), static_cast<size_t>(frames), file.get()) !=
            static_cast<size_t>(frames))
            return false;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) return Fail("usage: nuv_engine_render RATE BLOCK IN OUT PLUGIN [PLUGIN ...]");
    const double rate = atof(argv[1]);
    const long block = atol(argv[2]);
    int32_t channels = 0, frames = 0;
    std::vector<float> input;
    if (!ReadPlanar(argv[3], channels, frames, input))
        return Fail(std::string("cannot read ") + argv[3]);

    CVst2Host host;
    std::vector<CVst2Plugin*> plugins;
    for (int i = 5; i < argc; ++i)
    {
        CVst2Plugin* plugin = host.LoadPlugin(argv[i]);
        if (!plugin) return Fail(std::string(argv[i]) + ": " + host.GetLoadError());
        plugins.push_back(plugin);
    }
    nuv::CRenderEngine engine(host);
    if (!engine.AddChain(plugins) || !engine.Prepare(rate, block))
        return Fail(std::string("cannot render: ") + engine.GetError());
    nuv::STailSettings tail;
    tail.mode = nuv::ETailMode::kNone;
    engine.SetTail(tail);

    const char* repeatText = getenv("NUV_RENDER_REPEAT");
    const long repeat = repeatText ? std::max(1L, atol(repeatText)) : 1;
    const long outputs = engine.GetOutputChannels();
    std::vector<std::vector<float>> rows(static_cast<size_t>(outputs));
    std::vector<const float*> in;
    for (int32_t c = 0; c < channels; ++c)
        in.push_back(input.data() + static_cast<size_t>(c) * static_cast<size_t>(frames));
    std::vector<float*> out(static_cast<size_t>(outputs));
    long written = 0;
    double seconds = 0.0;
    for (long pass = 0; pass < repeat; ++pass)
    {
        if (pass > 0) engine.Reset();
        engine.SetTail(tail);
        written = 0;
        const auto start = std::chrono::steady_clock::now();
        auto room = [&](long more)
        {
            for (long c = 0; c < outputs; ++c)
            {
                rows[static_cast<size_t>(c)].resize(static_cast<size_t>(written + more));
                out[static_cast<size_t>(c)] = rows[static_cast<size_t>(c)].data() + written;
            }
        };
        room(frames);
        written += engine.Process(in.empty() ? nullptr : in.data(), channels, out.data(), frames);
        engine.SetContentLength(frames);
        for (;;)
        {
            room(65536);
            const long got = engine.Finish(out.data(), 65536);
            written += got;
            if (got == 0) break;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (std::vector<float>& row : rows)
            row.resize(static_cast<size_t>(written));
    }
    if (!WritePlanar(argv[4], static_cast<int32_t>(outputs), static_cast<int32_t>(written), rows))
        return Fail(std::string("cannot write ") + argv[4]);
    printf("%.6f\n", seconds);
    return 0;
}
