// A VST2 plug-in hosted in a worker process of its own (the vst2-worker program), so that a
// plug-in that crashes, calls exit or hangs ends only its worker: the call fails with an error
// that names the plug-in, the call and the signal, the plug-in is marked failed and every later
// call fails with that error, and a new Load starts a new worker.
//
// Control calls cross a socket pair and wait at most the control time limit (5 s by default);
// a block crosses the shared region, one round trip, and waits at most a multiple of its own
// duration (100 blocks, at least 1 s, by default). A call past its limit kills the worker and
// is reported as a hang. Nothing the worker sends is trusted (IsolationProtocol.h).
//
// Threads: one thread at a time calls an object (the engine's rule: Initialize and the control
// calls with no block running). Processing allocates nothing and makes no system call but the
// wake-up of the worker when it sleeps, and of this thread when it has to wait.
#pragma once

#include "IsolationMessages.h"
#include "IsolationPropertyMessages.h"
#include "IsolationProtocol.h"
#include "IsolationRegion.h"
#include "IsolationSpin.h"
#include "PluginNode.h"
#include "WorkerProcess.h"

#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace nuv
{
class CIsolatedPlugin final : public IPluginNode
{
public:
    // How the plug-in was lost; kNone while it serves.
    enum class EFault
    {
        kNone,
        kCrashed,   // the worker ended inside a call: a signal, exit, or a closed socket
        kHung,      // a call did not answer within its time limit; the worker was killed
        kMalformed, // the worker answered what the protocol does not allow; it was stopped
    };

    CIsolatedPlugin();
    ~CIsolatedPlugin();
    CIsolatedPlugin(const CIsolatedPlugin&) = delete;
    CIsolatedPlugin& operator=(const CIsolatedPlugin&) = delete;

    // The worker program of every object that was given none of its own. Without one, the
    // program named by the NUV_VST2_WORKER environment variable, else the installed one.
    static void SetDefaultWorkerPath(const std::string& path);
    void SetWorkerPath(const std::string& path);
    const std::string& GetWorkerPathInUse() const { return m_workerInUse; }
    // The time limits: control calls, and blocks (`blocks` times the block's duration, never
    // less than `minimumSeconds`).
    void SetControlTimeout(double seconds);
    void SetProcessTimeout(double blocks, double minimumSeconds);
    // How long this thread may look for a block's answer before it sleeps until the worker
    // wakes it (1 ms by default, used only as far as the answers usually take; 0 sleeps at
    // once). Looking costs a processor while it lasts; sleeping costs a wake-up, tens of
    // microseconds on a busy machine. Many renders at once on few processors: set 0. From the
    // next Initialize on.
    void SetSpinLimit(double seconds) { m_spinMaximum = seconds > 0.0 ? seconds : 0.0; }

    // Starts a worker and loads the plug-in at `path` into it. False, with the reason in
    // GetError (the library's reason of a failed load, or the worker's end), when it fails.
    // A plug-in loaded before is unloaded first.
    bool Load(const char* path);
    // The plug-ins at `paths` (1 to iso::kMaxChainMembers), in this order, as one chain in one
    // worker: a block goes through them in series within one round trip, the worker handing
    // each one's audio and MIDI output to the next. The object is then the chain's node: its
    // inputs are the first member's, its outputs the last's, its latency the members' sum, its
    // MIDI events go to the first member and its MIDI output is the last member's. A parameter
    // change of a block names a member's parameter by the chain's index:
    // GetMemberParameterBase(member) + the member's index. The control calls (parameters,
    // programs, chunk, presets and banks, latency, tail) address the member SelectMember chose,
    // the first after the load; GetInfo is that member's, with the chain's channel counts and
    // latency. A crash or hang in any member loses the whole chain, with an error naming that
    // member, the call and the signal. False, with the reason naming the member that failed
    // to load, as Load.
    bool LoadChain(const std::vector<std::string>& paths);
    bool IsChain() const { return !m_members.empty(); }
    // The members of a chain (0 for a plug-in of Load) and what each one's load told.
    long GetMemberCount() const { return static_cast<long>(m_members.size()); }
    const iso::SPluginInfo& GetMemberInfo(long member) const;
    long GetMemberParameterBase(long member) const;
    bool SelectMember(long member);
    long GetSelectedMember() const { return m_selected; }
    // The member the last error names (the one lost, for a chain that was lost); -1 for a
    // plug-in of Load.
    long GetNamedMember() const { return m_namedMember; }
    // A chain's tail: the members' tails end after one another (0 when one of them does not
    // know its own, 1 when none has one). A plug-in of Load: GetTailSize.
    bool GetChainTailSize(long& frames);

    // The sample rate the worker's host answers from the plug-in's effOpen on, as
    // CVst2Host::SetSampleRate before a load: plug-ins that read it only there (DPF's) then
    // compute at it. 0, the default, leaves the host's own. For the next Load.
    void SetLoadSampleRate(double rate) { m_loadRate = rate > 0.0 && rate <= 1.0e7 ? rate : 0.0; }
    // The sub-plug-in of a shell to load, by name or ID (CVst2Host::LoadPluginNamed); empty,
    // the default, loads the file's plug-in as it is. For the next Load.
    void SetLoadShellPlugin(const std::string& name) { m_loadShellPlugin = name; }
    // Closes the plug-in and ends its worker; a failed plug-in's worker is gone already.
    void Unload();
    bool IsLoaded() const { return m_loaded; }
    EFault GetFault() const { return m_fault; }
    // Why the last call failed, or why the plug-in was lost. Empty after a call that worked
    // (unless the plug-in was lost before).
    const char* GetError() const { return m_error.c_str(); }
    // The worker's process id while it runs, else -1.
    long GetWorkerPid() const;

    const iso::SPluginInfo& GetInfo() const { return m_info; }
    const char* GetName() const;
    long GetNumParameters() const { return m_info.numParameters; }
    long GetNumPrograms() const { return m_info.numPrograms; }
    long GetNumInputs() const { return m_info.numInputs; }
    long GetNumOutputs() const { return m_info.numOutputs; }

    // Parameters (index from 0 to the count less one) and programs.
    bool GetParameter(long index, float& value);
    bool SetParameter(long index, float value);
    bool GetParameterTexts(long index, iso::SParameterTexts& texts);
    // What the plug-in tells of a parameter, a pin (input or output) and its speaker
    // arrangements (`answered` false when it gives none), as CVst2Plugin's calls of the same
    // names read them in the worker (IsolatedPluginProperties.cpp).
    bool GetParameterProperties(long index, SParameterProperties& properties);
    bool GetPinProperties(bool input, long pin, SPinProperties& properties);
    bool GetSpeakerArrangement(bool& answered, SSpeakerLayout& inputs, SSpeakerLayout& outputs);
    // Offers `inputs` and `outputs` channels as the plug-in's speaker arrangements while it is
    // switched off (CVst2Plugin::OfferSpeakerArrangement); `accepted` gives its answer. After a
    // successful Initialize.
    bool OfferSpeakerArrangement(long inputs, long outputs, bool& accepted);
    // The channel counts the plug-in runs with as a node (-1, -1: its own), as
    // CRenderEngine::SetNodeChannels for in-process nodes: InitializeNode offers them as its
    // speaker arrangements, and the node reads and writes that many channels; its other pins
    // read silence and are not read. False for counts outside 0..kMaxChannels. Before
    // InitializeNode.
    bool SetRunChannels(long inputs, long outputs);
    std::pair<long, long> GetRunChannels() const { return {m_runInputs, m_runOutputs}; }
    bool GetProgram(long& program);
    bool SetProgram(long program);
    bool GetProgramName(long program, std::string& name);
    // The names the plug-in gives the keys of MIDI `channel` (0..15) in `program`
    // (effGetMidiKeyName), as CVst2Plugin::GetMidiKeyName for each key: the keys it names,
    // rising. False with the reason for an argument out of range or a failed call.
    bool GetMidiKeyNames(long channel, long program,
                         std::vector<std::pair<int32_t, std::string>>& names);

    // The plug-in's chunk, as CVst2Plugin's GetChunk and SetChunk hand it over (effGetChunk and
    // effSetChunk, index 0); SetChunk gives the plug-in's answer in `answer`.
    bool GetChunk(std::vector<uint8_t>& chunk);
    bool SetChunk(const void* data, size_t size, long& answer);
    // Preset (.fxp) and bank (.fxb) files, written and read by the library in the worker.
    bool SavePreset(const char* path);
    bool LoadPreset(const char* path);
    bool SaveBank(const char* path);
    bool LoadBank(const char* path);

    // Prepares processing at `sampleRate` and blocks of at most `blockSize` frames, and makes
    // the shared region for them. `offline` answers the plug-in's question for its process
    // level with offline.
    bool Initialize(double sampleRate, long blockSize, bool offline = false);
    bool IsInitialized() const { return m_initialized; }
    // One block; see SNodeBlock. The outputs are silent when it fails.
    bool Process(const SNodeBlock& block);
    // The MIDI events the plug-in sent out in the last block, at their frames in it.
    long GetMidiOutput(const SMidiOutEvent*& events) const;
    long GetMidiOutputDropped() const { return m_midiOutDropped; }
    // The SysEx messages of the last block that were not sent to the plug-in: beyond
    // kMaxSysExBytes, or beyond the block's SysEx room (kMaxBlockSysExBytes) after the others.
    long GetSysExInputDropped() const { return m_sysexInDropped; }
    // The latency the plug-in reports now (asked by a control call); the one of the last block
    // is GetNodeLatency.
    bool GetLatency(long& frames);
    // effGetTailSize: 0 unknown, 1 none, else frames.
    bool GetTailSize(long& frames);

    // IPluginNode.
    const char* GetNodeName() const override { return GetName(); }
    long GetNodeInputs() const override
    {
        return m_runInputs >= 0 ? m_runInputs : m_info.numInputs;
    }
    long GetNodeOutputs() const override
    {
        return m_runOutputs >= 0 ? m_runOutputs : m_info.numOutputs;
    }
    bool InitializeNode(double sampleRate, long blockSize) override;
    bool ProcessNode(const SNodeBlock& block) override { return Process(block); }
    long GetNodeMidiOutput(const SMidiOutEvent*& events) const override;
    long GetNodeMidiOutputDropped() const override { return m_midiOutDropped; }
    long GetNodeEventsDropped() const override { return m_sysexInDropped; }
    long GetNodeLatency() override { return m_blockLatency; }
    bool NodeFailed() const override { return m_fault != EFault::kNone; }
    const char* GetNodeError() const override { return GetError(); }

private:
    // One control call: sends `request` (with `fd` attached when >= 0) and takes the reply
    // into `reply`, its head checked. False with m_error set: for a failed call (the plug-in
    // stays), or a crash, hang or malformed reply (the plug-in is lost).
    bool Call(iso::ECall call, iso::CMessageWriter& request, std::vector<uint8_t>& reply,
              int fd = -1);
    // The steps of Call on the socket: false when the worker ended, closed or timed out.
    bool Send(iso::ECall call, const std::vector<uint8_t>& bytes, int fd, double until);
    bool Receive(iso::ECall call, std::vector<uint8_t>& body, double until);
    // A call whose reply has fields: false for a malformed one, which loses the plug-in.
    bool CheckParsed(iso::ECall call, bool parsed, const std::string& problem);
    // Whether a call may be made: loaded and not lost; else m_error says why.
    bool Usable(iso::ECall call);
    bool CheckIndex(iso::ECall call, long index, long count);
    // A call with a file path and no fields in its reply (presets and banks).
    bool PathCall(iso::ECall call, const char* path);

    // The plug-in is lost: the worker is ended (`kill` first for a hang or a malformed reply),
    // m_fault and m_error say how.
    void LoseWorker(iso::ECall call, EFault fault, const std::string& detail);
    void WorkerEnded(iso::ECall call);
    void Fail(iso::ECall call, const std::string& reason);
    std::string Named() const;
    // The starts of Load and LoadChain: the worker started and the load request sent with
    // `fd`, the reply's fields in `reply`. False with m_error set.
    bool StartAndLoad(iso::CMessageWriter& request, std::vector<uint8_t>& reply, int fd);
    // A chain's member in whose call the worker was lost (the progress page's word for `call`),
    // named from then on; nothing for a plug-in of Load or a word out of range.
    void BlameMember(iso::ECall call);
    // The node's view of a chain with `member` selected.
    void ShowMember(long member);
    void ReleaseProgress();
    std::string ResolveWorkerPath() const;

    // Processing: the round trip and the wait for its answer.
    bool WaitForReply(uint32_t previous, double seconds);
    void SilenceOutputs(const SNodeBlock& block) const;
    // The block's events into the region, SysEx bytes into its area; how many were written.
    int32_t WriteEvents(const SNodeBlock& block);
    // The reply's MIDI output into m_midiOut, each event checked and SysEx copied out of the
    // region; false, with the problem, for an event beyond its limits.
    bool TakeMidiOutput(int32_t count, long frames, std::string& problem);

    std::string m_workerPath;
    std::string m_workerInUse;
    std::string m_path;
    double m_loadRate = 0.0;
    std::string m_loadShellPlugin;
    double m_controlSeconds = 5.0;
    double m_processBlocks = 100.0;
    double m_processMinimum = 1.0;
    iso::CWorkerProcess m_worker;
    iso::CMessageFramer m_framer;
    iso::SPluginInfo m_info{};
    bool m_loaded = false;
    EFault m_fault = EFault::kNone;
    std::string m_error;

    // A chain: each member's load reply, the selected member, and the progress page.
    std::vector<std::string> m_chainPaths;
    std::vector<iso::SPluginInfo> m_members;
    std::vector<long> m_parameterBase;
    long m_selected = 0;
    long m_namedMember = -1; // the member errors name
    iso::SChainProgress* m_progress = nullptr;

    std::unique_ptr<iso::CMappedRegion> m_region;
    bool m_initialized = false;
    double m_sampleRate = 0.0;
    long m_blockSize = 0;
    uint32_t m_sequence = 0;
    double m_spinMaximum = 1e-3;
    iso::CSpinBudget m_spin;              // how long a block's answer is looked for before sleeping
    std::vector<SMidiOutEvent> m_midiOut; // kMaxMidiOut records, made at construction
    std::vector<unsigned char> m_midiOutSysEx; // kMaxBlockSysExBytes, made at construction
    long m_midiOutCount = 0;
    long m_midiOutDropped = 0;
    long m_sysexInDropped = 0;
    long m_blockLatency = 0;
    long m_runInputs = -1;
    long m_runOutputs = -1;
};
} // namespace nuv
