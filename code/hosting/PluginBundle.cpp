// The bundle layer's platform-independent part: the use count of shared bundle code.
#include "PluginBundle.h"

#include <map>

namespace nuv
{
namespace
{
// Made on first use and never destroyed, so that a host in static storage can still release
// its plug-ins at exit.
std::map<const void*, long>& Uses()
{
    static std::map<const void*, long>* uses = new std::map<const void*, long>;
    return *uses;
}
} // namespace

bool CSharedCodeUses::Add(const void* code)
{
    return ++Uses()[code] == 1;
}

bool CSharedCodeUses::Remove(const void* code)
{
    std::map<const void*, long>& uses = Uses();
    const auto found = uses.find(code);
    if (found == uses.end()) return false;
    if (--found->second > 0) return false;
    uses.erase(found);
    return true;
}

long CSharedCodeUses::Count(const void* code)
{
    const std::map<const void*, long>& uses = Uses();
    const auto found = uses.find(code);
    return found == uses.end() ? 0 : found->second;
}
} // namespace nuv
