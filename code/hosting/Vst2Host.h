// The VST2 host: owns its plug-ins, offers them block size, sample rate and transport,
// and answers their host callback. Every live host is listed process-wide so that the one
// static callback finds the host that owns the calling plug-in.
//
// Threads. The library starts no threads and takes no locks; a host program uses two kinds:
// - The host thread, one for the whole process (the thread of the GUI event loop): constructs
//   and destroys hosts; LoadPlugin, ClosePlugin, Reset, SetActualAAXHost; SetBufferSize,
//   SetSampleRate, InitPlugins and every other CVst2Plugin call that Vst2Plugin.h gives to it
//   (Initialize, the editor, programs, texts, state, presets and banks).
// - The audio thread, one at a time: ProcessEvents and the processing calls of the plug-ins,
//   and the transport: m_VstTimeInfo, SetTempo and InitTimeInfo are changed there, between
//   blocks, while processing runs (or on the host thread while it does not).
// - Either thread, while the other runs: SetParameter and GetParameter, as VST2 allows.
// Not at the same time as any processing, in any host of the process: loading or destroying a
// plug-in or a host, Initialize, InitPlugins, SetBufferSize and SetSampleRate. A callback from
// the audio thread reads the process-wide host list, the map of plug-ins kept beside it and
// the host's plug-in list, which those calls change, and reads the rate, block size and buffers
// they set. Stop processing first.
//
// Callbacks from other threads. A plug-in may call the host callback from any thread: from
// inside processing (audioMasterGetTime in every block, for most plug-ins), from its editor or
// from threads of its own. The library answers on the calling thread, at once, and hands
// nothing to another thread: audioMasterGetTime returns the address of the host's one
// m_VstTimeInfo, which the plug-in reads where it is; the version, product, rate and block
// size answers only read. audioMasterAutomate calls IMainHost::SetHostParameter and the
// plug-in's IDefaultEditor on the calling thread, which is the audio thread when a plug-in
// automates from inside processing: a listener that touches its GUI hands the value over to
// its GUI thread itself. While a callback runs on another thread, the lists it walks must not
// change: the rule above.
//
// Exit. The process may end with plug-ins loaded and with other threads still processing or
// calling back (ProcessExit.h): from the moment exit begins, no plug-in code runs through the
// library and no plug-in object is freed. An exit from the main thread closes every plug-in
// first, once the other threads' calls have ended; an exit from another thread leaves them open.
#pragma once

#include "HostExtensions.h"
#include "ShellPlugins.h"
#include "Vst2Abi.h"
#include "iplugin.h"

#include <cstddef>
#include <string>
#include <vector>

class CVst2Plugin;

// The application's listener of a host, called on the thread the plug-in calls back from.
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
    // The index under which the host tells its IMainHost of an audioMasterVendorSpecific call,
    // with the call's opt as the value.
    static constexpr long kVendorSpecificNotice = 999;

    CVst2Host();
    ~CVst2Host();

    CVst2Host(const CVst2Host&) = delete;
    CVst2Host& operator=(const CVst2Host&) = delete;

    virtual CVst2Plugin* LoadPlugin(char* path);
    // The same for a path that may not be written, such as a string literal: the path is
    // copied and handed to LoadPlugin(char*). (A class that overrides LoadPlugin brings these
    // in again with `using CVst2Host::LoadPlugin;`.)
    CVst2Plugin* LoadPlugin(const char* path)
    {
        std::string copy = path ? path : "";
        return LoadPlugin(path ? &copy[0] : static_cast<char*>(nullptr));
    }
    // A null path, which both of the above would take: no plug-in.
    CVst2Plugin* LoadPlugin(std::nullptr_t) { return LoadPlugin(static_cast<char*>(nullptr)); }

    // Shell plug-ins (ShellPlugins.h), one file that holds several plug-ins. LoadPlugin with an
    // ID loads the shell's sub-plug-in of that ID: the shell is listed first (loaded, asked
    // for its plug-ins, closed), then loaded again with audioMasterCurrentId answered `shellId`
    // while its entry point and effOpen run on this thread, and at a re-creation; every other
    // load, and every other time, answers 0 as before. Null, with the reason in GetLoadError,
    // when the file does not load, is no shell, lists no plug-in of that ID, or does not become
    // it (reports another ID). Without a block size and rate set the plug-in stays
    // uninitialised, as with LoadPlugin(path).
    CVst2Plugin* LoadPlugin(const char* path, VstInt32 shellId);
    // The same by name: the sub-plug-in listed under exactly `name`, else under `name` without
    // regard to case; a name two of them match at that step is refused as ambiguous. When no
    // name matches, a text that writes an ID the shell lists (four characters, a decimal or a
    // "0x" number) loads that one.
    CVst2Plugin* LoadPluginNamed(const char* path, const char* name);
    // The sub-plug-ins of the shell at `path`, loaded and closed again for the question. False,
    // with the reason in GetLoadError, when it does not load or is no shell.
    bool ListShellPlugins(const char* path, std::vector<SShellPlugin>& plugins);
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

    // The program's listener for the callbacks the host otherwise answers with 0 (see
    // HostExtensions.h), or null for none, the default. Set on the host thread while no
    // plug-in of the host processes; the host does not own it.
    void SetExtensions(IHostExtensions* extensions);
    IHostExtensions* GetExtensions() const;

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
    IHostExtensions* m_pExtensions = nullptr;

private:
    // The answer to a callback from `caller`, one of this host's plug-ins, or null for a caller
    // the host does not know.
    VstIntPtr AnswerCallback(CVst2Plugin* caller, int opcode, int index, long long value, void* ptr,
                             float opt);
    // The answer of the program's listener to one of the callbacks it may take.
    VstIntPtr AnswerExtension(IHostExtensions& extensions, CVst2Plugin& caller, int opcode,
                              int index, long long value, void* ptr);
    // The first of this host's plug-ins whose effect is `effect`, or null.
    CVst2Plugin* FindCaller(AEffect* effect);
    // LoadPlugin(char*) for a shell's sub-plug-in `shellId` (0: the file's plug-in as it is);
    // without `initialize`, not initialised even with a block size and rate set.
    CVst2Plugin* LoadWithShellId(char* path, VstInt32 shellId, bool initialize);
    // Loads sub-plug-in `shellId` of `plugins`, the list of the shell at `path`.
    CVst2Plugin* LoadListedShellPlugin(const char* path, const std::vector<SShellPlugin>& plugins,
                                       VstInt32 shellId);
    // Completely destroys the plug-in at `position` and only then takes it out of the list.
    void DestroyPluginAt(size_t position);

    // The host's number in the order of construction, for the exit handling (ProcessExit.h).
    unsigned long m_ulSerial = 0;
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
