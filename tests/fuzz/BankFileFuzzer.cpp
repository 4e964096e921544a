// ReadBank and ReadBankLenient on a file holding the input, in both forms.
#include "FuzzPlugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzPlugins& plugins = CFuzzPlugins::Get();
    char* path = plugins.WriteInput(data, size);
    for (CVst2Plugin* plugin : {plugins.m_pValues, plugins.m_pChunks})
    {
        plugin->ReadBank(path);
        plugins.ClearCalls();
        plugin->ReadBankLenient(path);
        plugins.ClearCalls();
    }
    plugins.RemoveInput();
    return 0;
}
