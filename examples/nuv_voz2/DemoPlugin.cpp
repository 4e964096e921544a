// "NUV_VOZ2.vst", the demo companion plug-in: a VST2 plug-in with no audio of its own that
// speaks the companion protocol, keeps its settings in a file in the user's home folder and
// shows them in its editor. It needs no effOpen: everything is ready at the entry point.
#include "DemoCompanion.h"
#include "DemoEditor.h"
#include "DemoLayout.h"
#include "Vst2Abi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
std::string SettingsPath()
{
    // An unset or empty HOME falls back to /tmp, so the path does not end up in the root folder.
    const char* home = getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.nuv_voz2_demo.conf";
}

// One plug-in instance together with the AEffect the host sees. The member order matters: the
// editor refers to the companion, so it is made after it and destroyed before it. The callback
// captures this, so the object must stay at one address.
struct SDemoPlugin
{
    explicit SDemoPlugin(audioMasterCallback hostCallback)
        : host(hostCallback),
          companion(
              SettingsPath(), [this](long index, float value)
              { host(&effect, audioMasterAutomate, static_cast<int>(index), 0, nullptr, value); }),
          editor(companion)
    {
        // Fields that VSTPluginMain does not fill stay zero, among them the parameter count.
        memset(&effect, 0, sizeof(effect));
        // ERect runs top, left, bottom, right, so the height comes before the width.
        rect = ERect{0, 0, static_cast<VstInt16>(CDemoLayout::kHeight),
                     static_cast<VstInt16>(CDemoLayout::kWidth)};
    }

    AEffect effect;
    audioMasterCallback host;
    CDemoCompanion companion;
    CDemoEditor editor;
    ERect rect;
};

SDemoPlugin* PluginOf(AEffect* effect)
{
    return static_cast<SDemoPlugin*>(effect->object);
}

void CopyText(void* ptr, size_t capacity, const char* text)
{
    if (ptr) snprintf(static_cast<char*>(ptr), capacity, "%s", text);
}

VstIntPtr Dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float)
{
    SDemoPlugin* plugin = PluginOf(effect);
    switch (opcode)
    {
    case effClose:
        // This also frees the AEffect, which lies inside the plug-in, so the host's pointer is
        // dead afterwards. The editor's destructor closes a window still open.
        delete plugin;
        return 0;
    case effEditGetRect:
        // The host passes the address of a pointer and gets the plug-in's own rectangle, which
        // lives until effClose.
        if (ptr) *static_cast<ERect**>(ptr) = &plugin->rect;
        return 1;
    case effEditOpen:
        return plugin->editor.Open(ptr) ? 1 : 0;
    case effEditClose:
        plugin->editor.Close();
        return 0;
    case effEditIdle:
        plugin->editor.Idle();
        return 0;
    case effGetEffectName:
        CopyText(ptr, 32, "NUV_VOZ2 demo");
        return 1;
    case effGetVendorString:
        CopyText(ptr, 64, "NuvVstHost examples");
        return 1;
    case effGetProductString:
        CopyText(ptr, 64, "NUV_VOZ2 demo companion");
        return 1;
    case effGetVendorVersion:
        return 1;
    case effGetVstVersion:
        // The VST2 way of writing version 2.4.
        return 2400;
    case effGetPlugCategory:
        return 1; // an effect
    case effVendorSpecific:
        // The companion's answer goes back unchanged: 1 for a command of the protocol, 0
        // otherwise.
        return plugin->companion.Command(index, value, static_cast<char*>(ptr));
    default:
        return 0;
    }
}

void SetParameter(AEffect*, VstInt32, float) {}

float GetParameter(AEffect*, VstInt32)
{
    return 0.0f;
}

// No audio of its own: the outputs are cleared.
void ProcessReplacing(AEffect*, float**, float** outputs, VstInt32 frames)
{
    // Two channels, matching numOutputs below; a missing channel is skipped, and zero bytes are
    // 0.0f samples.
    for (int channel = 0; channel < 2; ++channel)
        if (outputs && outputs[channel] && frames > 0)
            memset(outputs[channel], 0, sizeof(float) * static_cast<size_t>(frames));
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (!host) return nullptr;
    SDemoPlugin* plugin = new SDemoPlugin(host);
    AEffect& e = plugin->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &Dispatcher;
    e.setParameter = &SetParameter;
    e.getParameter = &GetParameter;
    e.processReplacing = &ProcessReplacing;
    e.numPrograms = 1;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsHasEditor | effFlagsCanReplacing;
    e.uniqueID = 0x4E563244; // 'NV2D'
    e.version = 1;
    // PluginOf finds the instance through this field, so it must be set before the host can call
    // the dispatcher.
    e.object = plugin;
    return &e;
}
