// The host list and the callback's map from effects to their owners.
#include "HostRegistry.h"

#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

namespace
{
// Room for the host list in static storage, with nothing to construct or destroy by itself:
// its address is known before the program runs, and no exit handler ever releases the list.
union HostListStorage
{
    constexpr HostListStorage() : unused() {}
    ~HostListStorage() {}
    char unused;
    std::vector<CVst2Host*> list;
};
HostListStorage gHostListStorage;
} // namespace

std::vector<CVst2Host*>& nuv::HostList()
{
    static std::vector<CVst2Host*>* const list =
        new (&gHostListStorage.list) std::vector<CVst2Host*>();
    return *list;
}

std::vector<CVst2Host*>& gVctHosts = gHostListStorage.list;

namespace
{
// The list exists by the time main runs, also for a program that reads gVctHosts before it
// constructs its first host.
const bool gHostListReady = (nuv::HostList(), true);

// Beside the host list, the owner of every effect that a loaded plug-in of a listed host holds,
// so that a callback from a known plug-in finds its host without walking every list. Kept in
// line with the search whenever a list changes; an effect without an entry is searched for.
// Built on first use and never destroyed, like the list.
std::unordered_map<AEffect*, nuv::SCallbackOwner>& CallbackOwners()
{
    static auto* const owners = new std::unordered_map<AEffect*, nuv::SCallbackOwner>();
    return *owners;
}

// The search the callback answers by when no owner is remembered.
bool SearchCallbackOwner(AEffect* effect, nuv::SCallbackOwner& owner)
{
    for (CVst2Host* host : nuv::HostList())
        for (CVst2Plugin* plugin : host->m_vctPlugins)
            if (plugin->m_pEffect == effect)
            {
                owner = {host, plugin};
                return true;
            }
    return false;
}
} // namespace

void nuv::ListHost(CVst2Host* host)
{
    HostList().push_back(host);
}

void nuv::UnlistHost(CVst2Host* host)
{
    std::vector<CVst2Host*>& hosts = HostList();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), host), hosts.end());
    for (CVst2Plugin* plugin : host->m_vctPlugins)
        RememberCallbackOwner(plugin->m_pEffect);
}

bool nuv::FindCallbackOwner(AEffect* effect, SCallbackOwner& owner)
{
    if (effect)
    {
        const std::unordered_map<AEffect*, SCallbackOwner>& owners = CallbackOwners();
        const auto known = owners.find(effect);
        if (known != owners.end())
        {
            owner = known->second;
            return true;
        }
    }
    return SearchCallbackOwner(effect, owner);
}

CVst2Plugin* nuv::RememberedPlugin(const CVst2Host* host, AEffect* effect)
{
    if (!effect) return nullptr;
    const std::unordered_map<AEffect*, SCallbackOwner>& owners = CallbackOwners();
    const auto known = owners.find(effect);
    return known != owners.end() && known->second.pHost == host ? known->second.pPlugin : nullptr;
}

void nuv::RememberCallbackOwner(AEffect* effect)
{
    if (!effect) return;
    std::unordered_map<AEffect*, SCallbackOwner>& owners = CallbackOwners();
    SCallbackOwner owner{};
    if (!SearchCallbackOwner(effect, owner))
    {
        owners.erase(effect);
        return;
    }
    try
    {
        owners[effect] = owner;
    }
    catch (const std::bad_alloc&)
    {
        owners.erase(effect); // without an entry the search answers
    }
}
