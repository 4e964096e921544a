// A loaded VST2 plug-in: construction, loading through the bundle layer, the port lists,
// destruction and the small queries. The other operations are in the Vst2Plugin*.cpp files.
#include "Vst2Plugin.h"

#include "AEffectCheck.h"
#include "PluginBundle.h"
#include "PluginBundleError.h"
#include "PluginCallGuard.h"
#include "PluginText.h"
#include "ShellPlugins.h"
#include "Vst2Host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

using nuv::CPluginBundle;

namespace
{
const char kDefaultEffectName[] = "scroob_the_doob";
const char kCanDoMidi[] = "receiveVstMidiEvent";

bool MachineIsBigEndian()
{
    const unsigned int probe = 0x61626364;
    const char cMem[] = "abcd";
    unsigned char bytes[4];
    memcpy(bytes, &probe, 4);
    for (int i = 0; i < 4; ++i)
        if (bytes[i] != static_cast<unsigned char>(cMem[i])) return false;
    return true;
}

// Keeps `reason` as the host's reason for the failed load; always false.
bool Refuse(CVst2Host* host, const char* reason)
{
    nuv::CopyBounded(host->m_szLoadError, sizeof(host->m_szLoadError), reason, strlen(reason) + 1);
    return false;
}
} // namespace

bool nuv::AEffectRefusal(const AEffect& effect, char* reason, size_t capacity)
{
    if (!effect.dispatcher)
    {
        snprintf(reason, capacity, "no dispatcher");
        return true;
    }
    const struct
    {
        const char* name;
        VstInt32 value;
        long most;
    } counts[] = {
        {"numInputs", effect.numInputs, CVst2Plugin::kMaxChannels},
        {"numOutputs", effect.numOutputs, CVst2Plugin::kMaxChannels},
        {"numParams", effect.numParams, CVst2Plugin::kMaxParameters},
        {"numPrograms", effect.numPrograms, CVst2Plugin::kMaxPrograms},
    };
    for (const auto& count : counts)
    {
        if (count.value >= 0 && count.value <= count.most) continue;
        snprintf(reason, capacity, "%s out of range: %d", count.name,
                 static_cast<int>(count.value));
        return true;
    }
    return false;
}

CVst2Plugin::CVst2Plugin()
    : m_ulUniqueID(0), m_ulVersion(0), m_pBundle(nullptr), m_pChunk(nullptr), m_lChunkSize(0),
      m_lPresetSize(0), m_pMainEntry(nullptr), m_bLoaded(false), m_pEffect(nullptr),
      m_iState(0), m_szEffectName{}, m_szVendor{}, m_szProduct{}, m_lNumParams(0),
      m_lNumPrograms(0), m_bWantsMidi(false), m_bMidiRequested(false), m_bNeedsIdle(false),
      m_ppInputs(nullptr), m_ppOutputs(nullptr), m_VstEvents{}, m_pStateBuffer(nullptr), m_szText{},
      m_bSwap(false), m_fSampleRate(-1.0f), m_lBufferSize(-1), m_szPluginText{},
      m_pEventPool(nullptr)
{
    m_iInterfaceType = 0;
    m_lBlockSize = -1;
    m_ppOutputBuffers = nullptr;

    m_pEventPool = new VstMidiEvent[kEventPoolSize]();
    for (int i = 0; i < kEventPoolSize; ++i)
        m_VstEvents.events[i] = reinterpret_cast<VstEvent*>(&m_pEventPool[i]);
    m_VstEvents.numEvents = 0;
    m_pMidiOut = new SMidiOutEvent[kMidiOutCapacity]();
    m_pMidiOutSysEx = new unsigned char[kMidiOutSysExCapacity]();

    // Preset and bank files are big-endian: swap on every machine that is not.
    m_bSwap = !MachineIsBigEndian();
}

CVst2Plugin::~CVst2Plugin()
{
    delete[] m_pStateBuffer;
    m_pStateBuffer = nullptr;
    DeleteMyOutputs();
    CleanupVstEvents();
    CloseEffect();
    ReleaseBundle();
    delete[] m_ppInputs;
    m_ppInputs = nullptr;
    delete[] m_ppOutputs;
    m_ppOutputs = nullptr;
    delete[] m_pMidiOut;
    m_pMidiOut = nullptr;
    delete[] m_pMidiOutSysEx;
    m_pMidiOutSysEx = nullptr;
}

void CVst2Plugin::CloseEffect()
{
    if (!m_pEffect) return;
    m_bInPlaceReady = false; // the in-place form reads the effect without asking
    // An editor still open goes first: JUCE's plug-ins (IEM) crash when closed under it.
    if (m_bEditorOpen) CloseEditor();
    SwitchOff();
    Dispatch(effClose);
    m_pEffect = nullptr; // the plug-in is gone: nothing may reach it any more
}

void CVst2Plugin::SwitchOff()
{
    // Only what was switched on: DPF asserts ("fIsActive") on switching off what is not on.
    if (!m_bSwitchedOn) return;
    m_bSwitchedOn = false;
    Dispatch(effMainsChanged, 0, 0);
}

VstIntPtr CVst2Plugin::Dispatch(VstInt32 opcode, long index, VstIntPtr value, void* ptr, float opt)
{
    AEffect* const effect = m_pEffect;
    return nuv::GuardedCall(m_bCrashed, VstIntPtr(0),
                            [=] {
                                return effect->dispatcher(
                                    effect, opcode, static_cast<VstInt32>(index), value, ptr, opt);
                            });
}

void CVst2Plugin::TextQuery(VstInt32 opcode, long index, char* target, size_t capacity)
{
    nuv::CopyBounded(m_szPluginText, sizeof(m_szPluginText), target, capacity);
    Dispatch(opcode, index, 0, m_szPluginText);
    nuv::CopyBounded(target, capacity, m_szPluginText, sizeof(m_szPluginText));
}

void CVst2Plugin::ReleaseBundle()
{
    if (!m_pBundle) return;
    CPluginBundle::UnloadExecutable(m_pBundle);
    CPluginBundle::Release(m_pBundle);
    m_pBundle = nullptr;
}

const char* CVst2Plugin::CreateEffect(AEffect*& effect, char* refusal, size_t capacity)
{
    bool threw = false;
    // A shell's sub-plug-in is asked for by its ID while the entry point runs.
    const nuv::CShellLoadScope asked(nullptr, this, m_iShellId);
    effect = nuv::GuardedCall(threw, static_cast<AEffect*>(nullptr),
                              [this] { return m_pMainEntry(&CVst2Host::AudioMasterCallback); });
    if (threw) return "entry point threw";
    if (!effect) return "entry point returned no plug-in";
    if (effect->magic != kEffectMagic) return "wrong magic";
    return nuv::AEffectRefusal(*effect, refusal, capacity) ? refusal : nullptr;
}

bool CVst2Plugin::Load(char* path, CVst2Host* host)
{
    if (!host) return false;
    if (!path) return Refuse(host, "no path");
    m_pBundle = CPluginBundle::Create(path);
    if (!m_pBundle) return Refuse(host, "no plug-in file or bundle at this path");
    if (!CPluginBundle::LoadExecutable(m_pBundle))
    {
        const char* text = nuv::BundleLoadErrorText();
        return Refuse(host, *text ? text : "the plug-in's code could not be loaded");
    }

    void* entry = CPluginBundle::GetFunctionPointerForName(m_pBundle, "VSTPluginMain");
    if (!entry)
        entry =
            CPluginBundle::GetFunctionPointerForName(m_pBundle, CPluginBundle::kLegacyEntryName);
    m_pMainEntry = reinterpret_cast<VstPluginMainProc>(entry);
    if (!m_pMainEntry)
    {
        ReleaseBundle();
        return Refuse(host, "no entry point");
    }

    // Nothing else of the plug-in is called before its record passes every check.
    AEffect* effect = nullptr;
    char refusal[128] = {};
    const char* reason = CreateEffect(effect, refusal, sizeof(refusal));
    if (reason)
    {
        ReleaseBundle();
        return Refuse(host, reason);
    }
    m_pEffect = effect;

    // Opened once, before any other call: plug-ins build their processing object (and with it
    // their editor and their real answers to what follows) here. What they are answered for
    // the rate and block size meanwhile is kept: the first Initialize re-creates a plug-in that
    // was told other settings than its own (Vst2PluginRecreation.cpp).
    m_bOpeningAtLoad = true;
    {
        const nuv::CShellLoadScope asked(host, this, m_iShellId);
        Dispatch(effOpen);
    }
    m_bOpeningAtLoad = false;

    if (m_pEffect->flags & effFlagsIsSynth) m_bIsInstrument = true;

    m_szEffectName[0] = m_szVendor[0] = m_szProduct[0] = 0;
    TextQuery(effGetEffectName, 0, m_szEffectName, sizeof(m_szEffectName));
    TextQuery(effGetVendorString, 0, m_szVendor, sizeof(m_szVendor));
    TextQuery(effGetProductString, 0, m_szProduct, sizeof(m_szProduct));
    if (!m_szEffectName[0])
        nuv::CopyBounded(m_szEffectName, sizeof(m_szEffectName), kDefaultEffectName,
                         sizeof(kDefaultEffectName));

    Dispatch(effGetVstVersion);

    // The counts as the open plug-in reports them, checked again. A plug-in refused now has
    // been opened: its destruction closes it.
    if (nuv::AEffectRefusal(*m_pEffect, refusal, sizeof(refusal))) return Refuse(host, refusal);
    m_lNumPrograms = m_pEffect->numPrograms;
    m_lNumParams = m_pEffect->numParams;
    m_lNumInputs = m_pEffect->numInputs;
    m_lNumOutputs = m_pEffect->numOutputs;
    m_ulUniqueID = static_cast<unsigned long>(static_cast<long>(m_pEffect->uniqueID));
    m_ulVersion = static_cast<unsigned long>(static_cast<long>(m_pEffect->version));

    if (m_lNumInputs > 0) m_ppInputs = new float*[m_lNumInputs]();
    if (m_lNumOutputs > 0) m_ppOutputs = new float*[m_lNumOutputs]();

    m_bWantsMidi = false;
    if (Dispatch(effCanDo, 0, 0, const_cast<char*>(kCanDoMidi)) == 1) m_bWantsMidi = true;

    GetPortList();

    if (m_bMidiRequested) m_bWantsMidi = true;
    m_iState = 1;
    m_bLoaded = true;
    return true;
}

void CVst2Plugin::GetPortList()
{
    m_vctInputPorts.clear();
    m_vctOutputPorts.clear();
    if (!m_pEffect) return;

    auto scan = [this](VstInt32 opcode, long count, std::vector<SIOPortDef>& ports)
    {
        long pin = 0;
        while (pin < count)
        {
            VstPinProperties properties{};
            const VstIntPtr known = Dispatch(opcode, pin, 0, &properties);
            SIOPortDef port{};
            nuv::CopyBounded(port.szName, sizeof(port.szName), properties.label,
                             sizeof(properties.label));
            if (known == 0) return;
            if (properties.flags & kVstPinIsStereo)
            {
                port.lChannels = 2;
                pin += 2;
            }
            else if (properties.flags & kVstPinUseSpeaker)
            {
                return;
            }
            else
            {
                port.lChannels = 1;
                pin += 1;
            }
            ports.push_back(port);
        }
    };
    scan(effGetInputProperties, m_lNumInputs, m_vctInputPorts);
    scan(effGetOutputProperties, m_lNumOutputs, m_vctOutputPorts);
}

void CVst2Plugin::FreeLib()
{
    ReleaseBundle();
}

char* CVst2Plugin::GetName()
{
    return m_szEffectName;
}

int CVst2Plugin::GetState()
{
    return m_iState;
}

bool CVst2Plugin::GetShellPlugins(std::vector<SShellPlugin>& plugins)
{
    plugins.clear();
    if (!m_pEffect || Dispatch(effGetPlugCategory) != kPlugCategShell) return false;
    while (plugins.size() < nuv::kMaxShellPlugins)
    {
        // Room to spare for a name longer than VST2 allows, zeroed for one left unterminated.
        char name[1024] = {};
        const VstIntPtr id = Dispatch(effShellGetNextPlugin, 0, 0, name);
        if (id == 0 || nuv::FlagIsSet(m_bCrashed)) break;
        SShellPlugin plugin{};
        plugin.iId = static_cast<VstInt32>(id);
        nuv::CopyBounded(plugin.szName, sizeof(plugin.szName), name, sizeof(name) - 1);
        plugins.push_back(plugin);
    }
    return !nuv::FlagIsSet(m_bCrashed);
}

bool CVst2Plugin::GetChannels(long& inputs, long& outputs)
{
    inputs = m_lNumInputs;
    outputs = m_lNumOutputs;
    return true;
}
