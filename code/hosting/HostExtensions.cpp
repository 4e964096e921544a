/*
 * Supplies the fallback behaviour of a listener that overrides nothing: the requests are declined
 * with false, while CanDo passes on what DefaultCanDo works out. DefaultCanDo asks the listener's
 * own virtual methods, so overriding one of those also changes the capability answers.
 */
#include "HostExtensions.h"

#include <cstring>

bool IHostExtensions::TakeMidiOutput(CVst2Plugin* /*plugin*/)
{
    return false;
}

bool IHostExtensions::IOChanged(CVst2Plugin* /*plugin*/, long /*inputs*/, long /*outputs*/,
                                long /*latency*/)
{
    return false;
}

bool IHostExtensions::SizeWindow(CVst2Plugin* /*plugin*/, long /*width*/, long /*height*/)
{
    return false;
}

bool IHostExtensions::ProcessLevel(CVst2Plugin* /*plugin*/, VstIntPtr& /*level*/)
{
    return false;
}

bool IHostExtensions::BeginEdit(CVst2Plugin* /*plugin*/, long /*index*/)
{
    return false;
}

bool IHostExtensions::EndEdit(CVst2Plugin* /*plugin*/, long /*index*/)
{
    return false;
}

bool IHostExtensions::VendorString(CVst2Plugin* /*plugin*/, char* /*vendor*/, size_t /*capacity*/)
{
    return false;
}

bool IHostExtensions::HandlesSizeWindow() const
{
    return false;
}

bool IHostExtensions::CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer)
{
    answer = DefaultCanDo(plugin, capability);
    return true;
}

VstIntPtr IHostExtensions::DefaultCanDo(CVst2Plugin* plugin, const char* capability)
{
    // Must come before the comparisons, since strcmp may not be given null.
    if (!capability) return 0;
    auto is = [capability](const char* name) { return std::strcmp(capability, name) == 0; };
    if (is("sendVstEvents") || is("sendVstMidiEvent") || is("sendVstTimeInfo")) return 1;
    // This calls TakeMidiOutput merely to ask, with no events at hand, so an override should not
    // count on events following.
    if (is("receiveVstEvents") || is("receiveVstMidiEvent")) return TakeMidiOutput(plugin) ? 1 : 0;
    if (is("sizeWindow")) return HandlesSizeWindow() ? 1 : 0;
    if (is("offline"))
    {
        // Preset so that an override returning true without setting the level yields 0.
        VstIntPtr level = kVstProcessLevelUnknown;
        return ProcessLevel(plugin, level) && level == kVstProcessLevelOffline ? 1 : 0;
    }
    return 0;
}
