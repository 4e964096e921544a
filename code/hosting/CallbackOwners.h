// The host callback's map from effects to the plug-in objects that own them (Vst2Host.cpp), for
// the library's own code that gives a plug-in object a new effect.
#pragma once

#include "Vst2Abi.h"

namespace nuv
{
// Brings the remembered owner of `effect` in line with the host lists: the first listed plug-in
// whose effect it is, or none. Call it for the old and for the new effect after a plug-in's
// effect has changed. The host thread.
void RememberCallbackOwner(AEffect* effect);
} // namespace nuv
