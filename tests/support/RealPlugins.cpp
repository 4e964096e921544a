/*
 * Tries a fixed list of folders in order and returns the first readable match.
 */
#include "RealPlugins.h"

#include <unistd.h>

namespace nuvtest
{
std::string RealPluginPath(const std::string& name)
{
    // Debian's folders: most packages, Dragonfly's, IEM's.
    const char* const folders[] = {"/usr/lib/vst/", "/usr/lib/lxvst/",
                                   "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/"};
    for (const char* folder : folders)
    {
        const std::string path = folder + name;
        // access accepts folders as well as files, so bundles are found too.
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return std::string();
}
} // namespace nuvtest
