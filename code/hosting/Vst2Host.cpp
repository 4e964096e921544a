#include "Vst2Host.h"

#include "QuitMacApp.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Room for the host list in static storage, with nothing to construct or destroy by itself:
// its address is known before the program runs, and no exit handler ever releases the list.
union HostListStorage
{
    constexpr HostListStorage() : unused() {}
    ~HostListStorage() {}
    char unused;
    std::vector<CVst2Host*> list;
};
HostListStorage gHostListStorage;
} // namespace

std::vector<CVst2Host*>& nuv::HostList()
{
    static std::vector<CVst2Host*>* const list =
        new (&gHostListStorage.list) std::vector<CVst2Host*>();
    return *list;
}

std::vector<CVst2Host*>& gVctHosts = gHostListStorage.list;
CVst2Host* pVst2Host = nullptr;

namespace
{
// The list exists by the time main runs, also for a program that reads gVctHosts before it
// constructs its first host.
const bool gHostListReady = (nuv::HostList(), true);
} // namespace

namespace
{
const char kProductString[] = "NuvVstHost";
constexpr VstIntPtr kHostVstVersion = 2400;
constexpr VstIntPtr kHostVendorVersion = 1;
} // namespace

CVst2Host::CVst2Host()
    : m_lBufferSize(-1), m_fSampleRate(-1.0f), m_fTempo(120.0f), m_VstTimeInfo{},
      m_pMainHost(nullptr), m_szLoadError{}
{
    nuv::HostList().push_back(this);
    if (!pVst2Host) pVst2Host = this;
    InitTimeInfo();
}

CVst2Host::~CVst2Host()
{
    // Out of the list first: callbacks made while the plug-ins are destroyed find no host.
    std::vector<CVst2Host*>& hosts = nuv::HostList();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    Reset();
    pVst2Host = nullptr;
}

void CVst2Host::SetActualAAXHost()
{
    pVst2Host = this;
}

void CVst2Host::InitTimeInfo()
{
    m_VstTimeInfo = VstTimeInfo{};
    m_VstTimeInfo.sampleRate = 44100.0;
    m_VstTimeInfo.tempo = 120.0;
    m_VstTimeInfo.timeSigNumerator = 4;
    m_VstTimeInfo.timeSigDenominator = 4;
    m_VstTimeInfo.smpteFrameRate = 25;
    m_VstTimeInfo.flags = kVstTransportPlaying | kVstTempoValid;
}

CVst2Plugin* CVst2Host::LoadPlugin(char* path)
{
    m_szLoadError[0] = 0;
    CVst2Plugin* plugin = new CVst2Plugin;
    m_vctPlugins.push_back(plugin); // listed while it loads, so its entry point can call back
    if (!plugin->Load(path, this))
    {
        m_vctPlugins.pop_back();
        delete plugin;
        return nullptr;
    }
    if (m_lBufferSize > 0 && m_fSampleRate > 0.0f)
    {
        if (!plugin->Initialize(m_lBufferSize, m_fSampleRate))
        {
            snprintf(m_szLoadError, sizeof(m_szLoadError),
                     "no memory for %ld frames of processing buffers", m_lBufferSize);
            return nullptr;
        }
    }
    return plugin;
}

const char* CVst2Host::GetLoadError() const
{
    return m_szLoadError;
}

void CVst2Host::DestroyPluginAt(size_t position)
{
    // The entry stays listed while its plug-in is destroyed and leaves right after.
    delete m_vctPlugins[position];
    m_vctPlugins.erase(m_vctPlugins.begin() + static_cast<std::ptrdiff_t>(position));
}

void CVst2Host::Reset()
{
    while (!m_vctPlugins.empty())
        DestroyPluginAt(0);
}

bool CVst2Host::ClosePlugin(IPlugin* plugin)
{
    if (!plugin) return false;
    for (size_t i = 0; i < m_vctPlugins.size(); ++i)
    {
        if (static_cast<IPlugin*>(m_vctPlugins[i]) != plugin) continue;
        DestroyPluginAt(i);
        return true;
    }
    return false;
}

long CVst2Host::GetEffectIndex(AEffect* effect)
{
    for (size_t i = 0; i < m_vctPlugins.size(); ++i)
        if (m_vctPlugins[i]->m_pEffect == effect) return static_cast<long>(i);
    return -1;
}

void CVst2Host::SetBufferSize(long size)
{
    m_lBufferSize = size;
}

void CVst2Host::SetSampleRate(float rate)
{
    m_fSampleRate = rate;
    m_VstTimeInfo.sampleRate = rate;
}

void CVst2Host::SetTempo(float tempo)
{
    m_fTempo = tempo;
    if (tempo > 0.0f)
    {
        m_VstTimeInfo.tempo = tempo;
        m_VstTimeInfo.flags |= kVstTempoValid;
    }
    else
    {
        m_VstTimeInfo.flags &= ~kVstTempoValid;
    }
}

bool CVst2Host::InitPlugins()
{
    bool all = true;
    for (CVst2Plugin* plugin : m_vctPlugins)
        if (!plugin->Initialize(m_lBufferSize, m_fSampleRate)) all = false;
    return all;
}

void CVst2Host::ProcessEvents(const std::vector<SMidiMsg>& messages)
{
    for (CVst2Plugin* plugin : m_vctPlugins)
        plugin->ProcessEvents(messages);
}

void CVst2Host::Process()
{
    for (CVst2Plugin* plugin : m_vctPlugins)
        plugin->EffectIdle();
}

VstIntPtr CVst2Host::AudioMasterCallback(AEffect* effect, int opcode, int index, long long value,
                                         void* ptr, float opt)
{
    // The search that finds the owning host finds the calling plug-in too: the host answers at
    // once, as its OnAudioMasterCallback would after searching its list a second time.
    for (CVst2Host* host : nuv::HostList())
        for (CVst2Plugin* plugin : host->m_vctPlugins)
            if (plugin->m_pEffect == effect)
                return host->AnswerCallback(plugin, opcode, index, value, ptr, opt);
    if ((opcode == audioMasterGetProductString || opcode == audioMasterGetVendorVersion) &&
        pVst2Host)
        return pVst2Host->OnAudioMasterCallback(effect, opcode, index, value, ptr, opt);
    return 0;
}

VstIntPtr CVst2Host::OnAudioMasterCallback(AEffect* effect, int opcode, int index, long long value,
                                           void* ptr, float opt)
{
    CVst2Plugin* caller = nullptr;
    for (CVst2Plugin* plugin : m_vctPlugins)
    {
        if (plugin->m_pEffect != effect) continue;
        caller = plugin;
        break;
    }
    return AnswerCallback(caller, opcode, index, value, ptr, opt);
}

VstIntPtr CVst2Host::AnswerCallback(CVst2Plugin* caller, int opcode, int index, long long /*value*/,
                                    void* ptr, float opt)
{
    auto automate = [this, caller](long parameter, float parameterValue)
    {
        if (m_pMainHost) m_pMainHost->SetHostParameter(parameter, parameterValue);
        if (caller && caller->m_pDefaultEditor)
            caller->m_pDefaultEditor->ParameterChanged(parameter, parameterValue);
    };

    switch (opcode)
    {
    case audioMasterAutomate:
        automate(index, opt);
        return 0;
    case audioMasterVersion:
        return kHostVstVersion;
    case audioMasterWantMidi:
        if (caller) caller->m_bWantsMidi = caller->m_bMidiRequested = true;
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&m_VstTimeInfo);
    case audioMasterGetSampleRate:
    {
        // The caller's own rate once it has one, else the host's; 0 while neither is set.
        const float rate =
            caller && caller->m_fSampleRate > 0.0f ? caller->m_fSampleRate : m_fSampleRate;
        return rate > 0.0f ? static_cast<VstIntPtr>(std::lround(rate)) : 0;
    }
    case audioMasterGetBlockSize:
    {
        const long size =
            caller && caller->m_lBufferSize > 0 ? caller->m_lBufferSize : m_lBufferSize;
        return size > 0 ? static_cast<VstIntPtr>(size) : 0;
    }
    case audioMasterNeedIdle:
        if (caller) caller->m_bNeedsIdle = true;
        return 0;
    case audioMasterGetProductString:
        if (ptr) memcpy(ptr, kProductString, sizeof(kProductString));
        return 0;
    case audioMasterGetVendorVersion:
        return kHostVendorVersion;
    case audioMasterVendorSpecific:
        QuitMyApp();
        automate(kVendorSpecificNotice, opt);
        return 0;
    case audioMasterUpdateDisplay:
        if (caller && caller->GetNumPrograms() >= 2 && m_pMainHost) m_pMainHost->UpdateParameters();
        return 1;
    default:
        return 0;
    }
}
