// The VST2 host: owns its plug-ins, offers them block size, sample rate and transport,
// and answers their host callback. Every live host is listed process-wide so that the one
// static callback finds the host that owns the calling plug-in.
#pragma once

#include "Vst2Abi.h"
#include "iplugin.h"

#include <vector>

class CVst2Plugin;

// The application's listener of a host.
class IMainHost
{
public:
    virtual void SetHostParameter(long index, float value) = 0;
    virtual void UpdateParameters() = 0;

protected:
    ~IMainHost() = default;
};

class CVst2Host
{
public:
    CVst2Host();
    ~CVst2Host();

    CVst2Host(const CVst2Host&) = delete;
    CVst2Host& operator=(const CVst2Host&) = delete;

    virtual CVst2Plugin* LoadPlugin(char* path);
    virtual void Reset();

    void SetActualAAXHost();
    void InitTimeInfo();
    bool ClosePlugin(IPlugin* plugin);
    long GetEffectIndex(AEffect* effect);
    void SetBufferSize(long size);
    void SetSampleRate(float rate);
    void SetTempo(float tempo);

    // Why the last LoadPlugin failed: the platform's text when the code could not be loaded,
    // "no entry point", "entry point returned no plug-in", "wrong magic", "entry point threw",
    // or the field of the plug-in's AEffect that it refused (as "numInputs out of range: -3").
    // An empty string after a successful load. Valid until the next LoadPlugin.
    const char* GetLoadError() const;

    bool InitPlugins();
    void ProcessEvents(const std::vector<SMidiMsg>& messages);
    void Process();

    static VstIntPtr AudioMasterCallback(AEffect* effect, int opcode, int index, long long value,
                                         void* ptr, float opt);
    VstIntPtr OnAudioMasterCallback(AEffect* effect, int opcode, int index, long long value,
                                    void* ptr, float opt);

    std::vector<CVst2Plugin*> m_vctPlugins; // owned, in load order
    long m_lBufferSize;
    float m_fSampleRate;
    float m_fTempo;
    VstTimeInfo m_VstTimeInfo;
    IMainHost* m_pMainHost;  // set by the application
    char m_szLoadError[512]; // the reason GetLoadError gives, always terminated

private:
    // The answer to a callback from `caller`, one of this host's plug-ins, or null for a caller
    // the host does not know.
    VstIntPtr AnswerCallback(CVst2Plugin* caller, int opcode, int index, long long value, void* ptr,
                             float opt);
    // The first of this host's plug-ins whose effect is `effect`, or null.
    CVst2Plugin* FindCaller(AEffect* effect);
    // The caller that the static callback found, handed to OnAudioMasterCallback with the call.
    CVst2Plugin* m_pFoundCaller = nullptr;
    // Completely destroys the plug-in at `position` and only then takes it out of the list.
    void DestroyPluginAt(size_t position);
};

namespace nuv
{
// Every live host in construction order. The list is constructed on its first use and never
// destroyed, so that hosts in static storage may be constructed and destroyed at any time of
// the program, before main as well as at exit. The library reaches the list only through here.
std::vector<CVst2Host*>& HostList();
} // namespace nuv

// The same list under the name callers use; bound before any code of the program runs.
extern std::vector<CVst2Host*>& gVctHosts;
// The actual host.
extern CVst2Host* pVst2Host;
