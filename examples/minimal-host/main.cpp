// A complete small host: loads the VST2 plug-in named on the command line, prints its
// parameters, processes one block, and saves the current program as a preset file.
#include <Vst2Host.h>
#include <Vst2Plugin.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        fprintf(stderr, "usage: minimal-host PLUGIN [PRESET.fxp]\n");
        return 2;
    }
    CVst2Host host;
    // Known before the load, so that LoadPlugin initialises the plug-in for processing.
    const long kBlock = 512;
    host.SetBufferSize(kBlock);
    host.SetSampleRate(44100.0f);
    CVst2Plugin* plugin = host.LoadPlugin(argv[1]);
    if (!plugin)
    {
        fprintf(stderr, "minimal-host: %s: %s\n", argv[1], host.GetLoadError());
        return 1;
    }
    printf("%s\n", plugin->GetName());

    // The text getters share one buffer: copy each text before asking for the next.
    for (long i = 0; i < plugin->GetNumParameters(); ++i)
    {
        const std::string name = plugin->GetParameterName(i);
        const std::string display = plugin->GetParameterDisplay(i);
        const std::string label = plugin->GetParameterLabel(i);
        printf("  %ld %s = %s %s (%.3f)\n", i, name.c_str(), display.c_str(), label.c_str(),
               plugin->GetParameter(i));
    }

    // One block in place: the inputs are the buffers the outputs come back in. An instrument
    // gets a note (middle C) to play; an effect processes silence.
    if (plugin->IsInstrument())
    {
        unsigned long noteOn = 0x643C90;
        plugin->ProcessEvents(1, &noteOn, nullptr);
    }
    long outputs = 0;
    float** buffers = plugin->Process(kBlock, outputs);
    float peak = 0.0f;
    for (long c = 0; buffers && c < outputs; ++c)
        for (long i = 0; i < kBlock; ++i)
            peak = std::fmax(peak, std::fabs(buffers[c][i]));
    printf("processed %ld frames into %ld outputs, peak %.3f\n", kBlock, outputs, peak);

    if (argc == 3)
    {
        errno = 0;
        const long size = plugin->SavePreset(argv[2], nullptr);
        if (size < 0)
        {
            fprintf(stderr, "minimal-host: cannot save %s: %s\n", argv[2],
                    errno ? strerror(errno) : "the plug-in gave no complete preset");
            return 1;
        }
        printf("saved %s (%ld bytes)\n", argv[2], size);
    }
    return 0;
}
