// A small offline render: a chain of the VST2 plug-ins named on the command line, each in a
// host of its own, rendered for half a second at 44.1 kHz through the render engine. An
// instrument first in the chain plays middle C from frame 0; effects get an impulse. Prints
// the first plug-in's name, the frames and channels rendered, and the output's peak.
#include <RenderEngine.h>
#include <Vst2Host.h>
#include <Vst2Plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: minimal-render PLUGIN [PLUGIN ...]\n");
        return 2;
    }
    const double kRate = 44100.0;
    const long kFrames = 22050;
    std::vector<std::unique_ptr<CVst2Host>> hosts;
    std::vector<CVst2Plugin*> chain;
    for (int i = 1; i < argc; ++i)
    {
        hosts.push_back(std::make_unique<CVst2Host>());
        CVst2Plugin* plugin = hosts.back()->LoadPlugin(argv[i]);
        if (!plugin)
        {
            fprintf(stderr, "minimal-render: %s: %s\n", argv[i], hosts.back()->GetLoadError());
            return 1;
        }
        chain.push_back(plugin);
    }

    // The engine goes before the hosts: it puts their listeners back.
    {
        nuv::CRenderEngine engine;
        if (!engine.AddChain(chain) || !engine.Prepare(kRate, 512))
        {
            fprintf(stderr, "minimal-render: %s\n", engine.GetError());
            return 1;
        }
        engine.SetTail({nuv::ETailMode::kNone});
        const unsigned char noteOn[3] = {0x90, 60, 100};
        engine.AddMidiEvent(0, nuv::kSourceNodes, noteOn, 3);

        std::vector<float> input(kFrames, 0.0f);
        input[0] = 1.0f;
        const float* in = input.data();
        const long channels = engine.GetOutputChannels();
        std::vector<std::vector<float>> output(channels, std::vector<float>(kFrames));
        std::vector<float*> out;
        for (auto& channel : output)
            out.push_back(channel.data());

        long written = engine.Process(&in, 1, out.data(), kFrames);
        while (written < kFrames)
        {
            std::vector<float*> rest;
            for (auto& channel : output)
                rest.push_back(channel.data() + written);
            const long more = engine.Finish(rest.data(), kFrames - written);
            if (more == 0) break;
            written += more;
        }
        float peak = 0.0f;
        for (const auto& channel : output)
            for (long i = 0; i < written; ++i)
                peak = std::max(peak, std::fabs(channel[static_cast<size_t>(i)]));
        printf("%s\n%ld frames, %ld channels, peak %.6f\n", chain[0]->GetName(), written, channels,
               peak);
    }
    return 0;
}
