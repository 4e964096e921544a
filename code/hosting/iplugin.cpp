#include "iplugin.h"

#include <cstdio>
#include <cstring>
#include <memory>

IPlugin::IPlugin()
    : IRoutingObject(false), m_iInterfaceType(0), m_pDefaultEditor(nullptr), m_cMidiRouting{},
      m_lMasterIndex(0), m_bIsInstrument(false), m_lNumInputs(0), m_lNumOutputs(0)
{
}

void IPlugin::ProcessEvents(long /*count*/, unsigned long* /*messages*/) {}

void IPlugin::StateToFile(char* path)
{
    long size = 0;
    void* blob = GetState(size);
    if (!blob || size < 0) size = 0;
    FILE* file = path ? fopen(path, "wb") : nullptr;
    if (!file) return;
    const unsigned char version = ccIPluginVersion;
    bool complete = fwrite(&version, 1, 1, file) == 1;
    if (complete && size > 0)
        complete = fwrite(blob, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    complete = (fclose(file) == 0) && complete;
    // A state file cut short would later restore a wrong state: leave none instead.
    if (!complete) remove(path);
}

void IPlugin::FileToState(char* path)
{
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) return;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 2 || fseek(file, 0, SEEK_SET) != 0)
    {
        fclose(file);
        return;
    }
    unsigned char version = 0;
    const size_t blobSize = static_cast<size_t>(length - 1);
    std::unique_ptr<char[]> blob(new char[blobSize]);
    const bool complete =
        fread(&version, 1, 1, file) == 1 && fread(blob.get(), 1, blobSize, file) == blobSize;
    fclose(file);
    if (complete) SetState(blob.get(), length - 1);
}

int IPlugin::GetInterfaceType()
{
    return m_iInterfaceType;
}

long IPlugin::GetBridgeHostIndex()
{
    return -1;
}

bool IPlugin::SaveToFile(char* /*path*/)
{
    return false;
}

bool IPlugin::LoadFromFile(char* /*path*/)
{
    return false;
}

bool IPlugin::IsInstrument()
{
    return m_bIsInstrument;
}

bool IPlugin::RouteMidiToPlugin(long first, long second, bool on)
{
    if (first < 0 || first > 15 || second < 0 || second > 15) return false;
    m_cMidiRouting[first][second] = on ? 1 : 0;
    return true;
}

void IPlugin::SetMasterIndex(long index)
{
    m_lMasterIndex = index;
}
