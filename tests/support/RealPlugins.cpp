#include "RealPlugins.h"

#include <unistd.h>

namespace nuvtest
{
std::string RealPluginPath(const std::string& name)
{
    const std::string path = "/usr/lib/vst/" + name;
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}
} // namespace nuvtest
