#include "iplugin.h"

#include "FileBytes.h"

#include <memory>

IPlugin::IPlugin()
    : IRoutingObject(false), m_iInterfaceType(0), m_pDefaultEditor(nullptr), m_cMidiRouting{},
      m_lMasterIndex(0), m_bIsInstrument(false), m_lNumInputs(0), m_lNumOutputs(0)
{
}

void IPlugin::ProcessEvents(long /*count*/, unsigned long* /*messages*/) {}

bool IPlugin::StateToFile(char* path)
{
    long size = 0;
    void* blob = GetState(size);
    // A loaded plug-in that hands over no state (a chunk it reported but did not give) has
    // nothing whole to save; without a plug-in the file holds the version alone.
    if (!blob && GetState() != 0) return false;
    if (!blob || size < 0) size = 0;
    const unsigned char version = ccIPluginVersion;
    return nuv::WriteFileBytes(path, &version, 1, blob, size);
}

bool IPlugin::FileToState(char* path)
{
    long length = 0;
    const std::unique_ptr<char[]> bytes =
        nuv::ReadFileBytes(path, 2, kLargestStateFileSize, length);
    if (!bytes) return false;
    // The first byte is the version, of which there is only one so far.
    SetState(bytes.get() + 1, length - 1);
    return true;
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
