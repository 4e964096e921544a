#include "Vst2Host.h"

#include "HostRegistry.h"
#include "PluginCallGuard.h"
#include "PluginText.h"
#include "ProcessExit.h"
#include "ShellPlugins.h"
#include "QuitMacApp.h"
#include "Vst2Plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>

CVst2Host* pVst2Host = nullptr;

namespace
{
// The caller that the static callback has found, handed to OnAudioMasterCallback with the call
// it makes at once, on the same thread: plug-ins may call back from several threads at a time.
thread_local CVst2Plugin* tFoundCaller = nullptr;

// The longest capability text passed on to a listener; longer ones are cut there.
constexpr size_t kCapabilityCapacity = 128;

const char kProductString[] = "NuvVstHost";
constexpr VstIntPtr kHostVstVersion = 2400;
constexpr VstIntPtr kHostVendorVersion = 1;

// The answers that need no host, given once the hosts may no longer be read: 0 for the rest.
VstIntPtr AnswerWithoutHost(int opcode, void* ptr)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return kHostVstVersion;
    case audioMasterGetProductString:
        if (ptr) memcpy(ptr, kProductString, sizeof(kProductString));
        return 0;
    case audioMasterGetVendorVersion:
        return kHostVendorVersion;
    default:
        return 0;
    }
}
} // namespace

CVst2Host::CVst2Host()
    : m_lBufferSize(-1), m_fSampleRate(-1.0f), m_fTempo(120.0f), m_VstTimeInfo{},
      m_pMainHost(nullptr), m_szLoadError{}
{
    nuv::ListHost(this);
    m_ulSerial = nuv::NoteHostConstructed();
    if (!pVst2Host) pVst2Host = this;
    InitTimeInfo();
}

CVst2Host::~CVst2Host()
{
    // Out of the list first: callbacks made while the plug-ins are destroyed find no host.
    nuv::UnlistHost(this);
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
    return LoadWithShellId(path, 0, true);
}

CVst2Plugin* CVst2Host::LoadWithShellId(char* path, VstInt32 shellId, bool initialize)
{
    m_szLoadError[0] = 0;
    nuv::PrepareExitBeforeLoad(this, m_ulSerial);
    CVst2Plugin* plugin = new CVst2Plugin;
    plugin->SetShellId(shellId);
    m_vctPlugins.push_back(plugin); // listed while it loads, so its entry point can call back
    if (!plugin->Load(path, this))
    {
        m_vctPlugins.pop_back();
        delete plugin;
        return nullptr;
    }
    nuv::RememberCallbackOwner(plugin->m_pEffect);
    if (initialize && m_lBufferSize > 0 && m_fSampleRate > 0.0f)
    {
        if (!plugin->Initialize(m_lBufferSize, m_fSampleRate))
        {
            // A caller told null takes the plug-in as not loaded: none is left behind.
            DestroyPluginAt(m_vctPlugins.size() - 1);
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
    // The entry stays listed while its plug-in is destroyed and leaves right after. Once the
    // process has begun to exit, another thread may still be inside the object or the plug-in's
    // code: the object stays, reachable, with its code loaded (ProcessExit.h).
    CVst2Plugin* const plugin = m_vctPlugins[position];
    AEffect* const effect = plugin->m_pEffect;
    if (nuv::ProcessIsExiting())
        nuv::KeepAtExit(plugin);
    else
        delete plugin;
    m_vctPlugins.erase(m_vctPlugins.begin() + static_cast<std::ptrdiff_t>(position));
    nuv::RememberCallbackOwner(effect);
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
    // Once the plug-ins have been closed at exit, hosts and listeners are being destroyed.
    const nuv::CHostCallbackScope scope;
    if (!scope.HostsReadable()) return AnswerWithoutHost(opcode, ptr);
    // A shell asks which of its plug-ins to be: the load in progress on this thread knows, also
    // while its entry point runs and the plug-in has no record yet.
    VstIntPtr shellId = 0;
    if (opcode == audioMasterCurrentId && nuv::ShellIdAsked(nullptr, effect, shellId))
        return shellId;
    // A loaded plug-in's host is remembered; calls made while a plug-in loads, its entry point's
    // with a null effect among them, are found by the search.
    nuv::SCallbackOwner owner{};
    if (!nuv::FindCallbackOwner(effect, owner) &&
        (opcode == audioMasterGetProductString || opcode == audioMasterGetVendorVersion))
        owner.pHost = pVst2Host;
    if (!owner.pHost) return 0;
    tFoundCaller = owner.pPlugin;
    return owner.pHost->OnAudioMasterCallback(effect, opcode, index, value, ptr, opt);
}

VstIntPtr CVst2Host::OnAudioMasterCallback(AEffect* effect, int opcode, int index, long long value,
                                           void* ptr, float opt)
{
    // The calling plug-in, the first of this host's list whose effect is `effect`: the static
    // callback hands over the one it has just found; asked directly, the host looks it up.
    CVst2Plugin* const caller = tFoundCaller ? tFoundCaller : FindCaller(effect);
    tFoundCaller = nullptr;
    VstIntPtr shellId = 0;
    if (opcode == audioMasterCurrentId && nuv::ShellIdAsked(this, effect, shellId)) return shellId;
    // An exception from the application's listeners must not unwind into the plug-in's code.
    try
    {
        return AnswerCallback(caller, opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

CVst2Plugin* CVst2Host::FindCaller(AEffect* effect)
{
    if (CVst2Plugin* remembered = nuv::RememberedPlugin(this, effect)) return remembered;
    for (CVst2Plugin* plugin : m_vctPlugins)
        if (plugin->m_pEffect == effect) return plugin;
    return nullptr;
}

VstIntPtr CVst2Host::AnswerCallback(CVst2Plugin* caller, int opcode, int index, long long value,
                                    void* ptr, float opt)
{
    // What the program's listener adds; without one, or for a caller the host does not know,
    // these answer 0 as every other unknown opcode.
    if (m_pExtensions && caller)
    {
        switch (opcode)
        {
        case audioMasterProcessEvents:
        case audioMasterIOChanged:
        case audioMasterSizeWindow:
        case audioMasterGetCurrentProcessLevel:
        case audioMasterCanDo:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        case audioMasterGetVendorString:
            return AnswerExtension(*m_pExtensions, *caller, opcode, index, value, ptr);
        default:
            break;
        }
    }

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
        if (caller)
        {
            nuv::SetFlag(caller->m_bWantsMidi);
            nuv::SetFlag(caller->m_bMidiRequested);
        }
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&m_VstTimeInfo);
    case audioMasterGetSampleRate:
    {
        // The caller's own rate once it has one, else the host's; 0 while neither is set.
        const float rate =
            caller && caller->m_fSampleRate > 0.0f ? caller->m_fSampleRate : m_fSampleRate;
        const VstIntPtr answer = rate > 0.0f ? static_cast<VstIntPtr>(std::lround(rate)) : 0;
        if (caller) caller->NoteSettingAnswer(opcode, answer);
        return answer;
    }
    case audioMasterGetBlockSize:
    {
        const long size =
            caller && caller->m_lBufferSize > 0 ? caller->m_lBufferSize : m_lBufferSize;
        const VstIntPtr answer = size > 0 ? static_cast<VstIntPtr>(size) : 0;
        if (caller) caller->NoteSettingAnswer(opcode, answer);
        return answer;
    }
    case audioMasterNeedIdle:
        if (caller) nuv::SetFlag(caller->m_bNeedsIdle);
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

void CVst2Host::SetExtensions(IHostExtensions* extensions)
{
    m_pExtensions = extensions;
}

IHostExtensions* CVst2Host::GetExtensions() const
{
    return m_pExtensions;
}

VstIntPtr CVst2Host::AnswerExtension(IHostExtensions& extensions, CVst2Plugin& caller, int opcode,
                                     int index, long long value, void* ptr)
{
    switch (opcode)
    {
    case audioMasterProcessEvents:
        if (!extensions.TakeMidiOutput(&caller)) return 0;
        return caller.KeepMidiOutput(static_cast<const VstEvents*>(ptr)) ? 1 : 0;
    case audioMasterIOChanged:
    {
        // Read fresh from the plug-in's record. Processing reads the counts again at every
        // call and refuses a call whose arrays cannot hold them (Vst2PluginProcessing.cpp).
        const AEffect* effect = caller.m_pEffect;
        if (!effect) return 0;
        return extensions.IOChanged(&caller, effect->numInputs, effect->numOutputs,
                                    effect->initialDelay)
                   ? 1
                   : 0;
    }
    case audioMasterSizeWindow:
        return extensions.SizeWindow(&caller, index, static_cast<long>(value)) ? 1 : 0;
    case audioMasterGetCurrentProcessLevel:
    {
        VstIntPtr level = kVstProcessLevelUnknown;
        return extensions.ProcessLevel(&caller, level) ? level : 0;
    }
    case audioMasterCanDo:
    {
        // The plug-in's text, bounded and terminated before anyone reads it.
        if (!ptr) return 0;
        char capability[kCapabilityCapacity];
        // Read no further than the characters that fit.
        nuv::CopyBounded(capability, sizeof(capability), static_cast<const char*>(ptr),
                         sizeof(capability) - 1);
        VstIntPtr answer = 0;
        return extensions.CanDo(&caller, capability, answer) ? answer : 0;
    }
    case audioMasterBeginEdit:
        return extensions.BeginEdit(&caller, index) ? 1 : 0;
    case audioMasterEndEdit:
        return extensions.EndEdit(&caller, index) ? 1 : 0;
    case audioMasterGetVendorString:
    {
        // The listener's text, terminated within the plug-in's 64 bytes whatever it wrote.
        if (!ptr) return 0;
        char vendor[kVstMaxVendorStrLen] = {};
        if (!extensions.VendorString(&caller, vendor, sizeof(vendor))) return 0;
        nuv::CopyBounded(static_cast<char*>(ptr), kVstMaxVendorStrLen, vendor, sizeof(vendor));
        return 1;
    }
    default:
        return 0;
    }
}
