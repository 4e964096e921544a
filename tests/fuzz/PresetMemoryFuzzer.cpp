// ReadPreset on bytes in memory, held in a block of exactly the input's length, in both forms.
#include "FuzzPlugins.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzPlugins& plugins = CFuzzPlugins::Get();
    for (CVst2Plugin* plugin : {plugins.m_pValues, plugins.m_pChunks})
    {
        // The reader converts values in place: each form gets its own copy.
        std::unique_ptr<char[]> copy(new char[size]);
        if (size > 0) memcpy(copy.get(), data, size);
        plugin->ReadPreset(nullptr, copy.get(), static_cast<long>(size));
        plugins.ClearCalls();
    }
    return 0;
}
