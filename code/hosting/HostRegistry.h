// What the host and the plug-in files share about the hosts of the process: the list of every
// live host (declared in Vst2Host.h as nuv::HostList and gVctHosts) and, beside it, the map from
// effects to the plug-in objects that own them, by which the one static host callback finds
// its host. The host thread changes both; a callback reads them on whatever thread it comes.
#pragma once

#include "Vst2Abi.h"

class CVst2Host;
class CVst2Plugin;

namespace nuv
{
// The host and the plug-in object that the callback answers for one effect.
struct SCallbackOwner
{
    CVst2Host* pHost;
    CVst2Plugin* pPlugin;
};

// Puts a newly constructed host at the end of the host list.
void ListHost(CVst2Host* host);
// Takes a host out of the list, and its plug-ins' effects out of the map: callbacks made while
// its plug-ins are destroyed find no host.
void UnlistHost(CVst2Host* host);

// The owner of `effect`: the remembered one, else the first plug-in, over every listed host in
// order and each host's plug-ins in order, whose effect it is (a null effect matches a plug-in
// whose entry point is still running). False when no listed host holds it.
bool FindCallbackOwner(AEffect* effect, SCallbackOwner& owner);
// The plug-in remembered for `effect` when `host` is its owner, else null.
CVst2Plugin* RememberedPlugin(const CVst2Host* host, AEffect* effect);

// Brings the remembered owner of `effect` in line with the host lists: the first listed plug-in
// whose effect it is, or none. Call it for the old and for the new effect after a plug-in's
// effect has changed, or a plug-in has been added to or taken from a host. The host thread.
void RememberCallbackOwner(AEffect* effect);
} // namespace nuv
