// ReadPreset and ReadPresetLenient on a file holding the input, in both forms.
#include "FuzzPlugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzPlugins& plugins = CFuzzPlugins::Get();
    char* path = plugins.WriteInput(data, size);
    for (CVst2Plugin* plugin : {plugins.m_pValues, plugins.m_pChunks})
    {
        plugin->ReadPreset(path, nullptr, 0);
        plugins.ClearCalls();
        plugin->ReadPresetLenient(path, nullptr, 0);
        plugins.ClearCalls();
    }
    plugins.RemoveInput();
    return 0;
}
