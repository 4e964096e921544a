// Where Debian's VST2 plug-ins are installed, for the integration tests.
#pragma once

#include <string>

namespace nuvtest
{
// The full path of an installed plug-in file or bundle folder, or empty when it is not there.
std::string RealPluginPath(const std::string& name);
} // namespace nuvtest
