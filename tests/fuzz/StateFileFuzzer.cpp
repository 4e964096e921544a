// The state file reader: the format alone on the input (ParseStateFile for each form, old format
// included), then FileToState on a file holding it, for both forms of the probe. Whatever it
// accepts lies within the input, and a state of values that reaches the plug-in is finite.
#include "FuzzPlugins.h"
#include "StateFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const long length = static_cast<long>(size);
    const char chunk[] = "abcdefgh";
    for (nuv::EStateForm form :
         {nuv::EStateForm::Chunk, nuv::EStateForm::Values, nuv::EStateForm::Other})
    {
        nuv::SStateIdentity who;
        who.uniqueID = 0x50726231;
        who.form = form;
        who.lParameters = 8;
        who.pCurrentChunk = chunk;
        who.lCurrentChunkLength = 8;
        long offset = -1, stateSize = -1;
        char reason[64];
        if (!nuv::ParseStateFile(bytes, length, who, offset, stateSize, reason, sizeof(reason)))
        {
            if (!memchr(reason, 0, sizeof(reason)) || !reason[0]) abort(); // a reason, terminated
            continue;
        }
        if (offset < 0 || stateSize < 0 || offset + stateSize != length) abort();
        if (form == nuv::EStateForm::Values)
            for (long i = 0; i + 4 <= stateSize; i += 4)
            {
                float value;
                memcpy(&value, bytes + offset + i, sizeof(value));
                if (!std::isfinite(value)) abort();
            }
    }

    CFuzzPlugins& plugins = CFuzzPlugins::Get();
    char* path = plugins.WriteInput(data, size);
    for (CVst2Plugin* plugin : {plugins.m_pValues, plugins.m_pChunks})
    {
        plugin->FileToState(path);
        plugins.ClearCalls();
    }
    plugins.RemoveInput();
    return 0;
}
