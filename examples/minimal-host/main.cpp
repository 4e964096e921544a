// Loads the VST2 plug-in given on the command line and prints its name.
#include <Vst2Host.h>
#include <Vst2Plugin.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: minimal-host PLUGIN\n");
        return 2;
    }
    CVst2Host host;
    std::string path = argv[1];
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    if (!plugin)
    {
        fprintf(stderr, "minimal-host: %s: not a loadable VST2 plug-in\n", argv[1]);
        return 1;
    }
    printf("%s\n", plugin->GetName());
    return 0;
}
