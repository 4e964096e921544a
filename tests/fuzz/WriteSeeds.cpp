// Writes the seed corpus of the fuzz targets with the library itself: presets and banks of both
// probe forms, with their programs and values set, into DIR/preset and DIR/bank.
#include "FuzzPlugins.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace
{
bool SavePreset(CVst2Plugin* plugin, const std::string& path)
{
    std::string target = path;
    return plugin->SavePreset(&target[0], nullptr) > 0;
}

bool WriteBank(CVst2Plugin* plugin, const std::string& path)
{
    std::string target = path;
    return plugin->WriteBank(&target[0]);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    mkdir((root + "/preset").c_str(), 0755);
    mkdir((root + "/bank").c_str(), 0755);

    CFuzzPlugins& plugins = CFuzzPlugins::Get();
    CVst2Plugin* values = plugins.m_pValues;
    for (long p = 0; p < values->GetNumPrograms(); ++p)
    {
        values->SetProgram(p);
        for (long i = 0; i < values->GetNumParameters(); ++i)
            values->SetParameter(i, 0.1f * static_cast<float>(p) + 0.01f * static_cast<float>(i));
    }
    values->SetProgram(1);

    bool written = true;
    written &= SavePreset(values, root + "/preset/values.fxp");
    written &= SavePreset(plugins.m_pChunks, root + "/preset/chunks.fxp");
    written &= WriteBank(values, root + "/bank/values.fxb");
    written &= WriteBank(plugins.m_pChunks, root + "/bank/chunks.fxb");
    if (!written)
    {
        fprintf(stderr, "fuzz_seeds: cannot write the seeds into %s\n", root.c_str());
        return 1;
    }
    printf("fuzz_seeds: 2 presets and 2 banks in %s\n", root.c_str());
    return 0;
}
