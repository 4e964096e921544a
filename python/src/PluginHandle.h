// One plug-in as the Python module holds it: its own host, the plug-in, and the rules of the
// library's thread contract, kept for Python callers that may call from any thread.
//
// - Loading, closing and Initialize change what the host callback of every plug-in in the
//   process reads; processing reads it. Those calls take the process-wide lifecycle lock alone,
//   waiting for it with the GIL released, and change what Python callers read only with the GIL
//   taken back; processing shares the lock, without the GIL: a load waits until running renders
//   are done while other Python threads run on, and a render waits for a load. No thread waits
//   for the lifecycle lock with the GIL held, so holding the lock while taking the GIL back
//   cannot deadlock.
// - A host is claimed by one thread at a time (CHostGroup::Claim): by a render for its length,
//   or by a call that reads or changes the plug-in's state, programs, presets or banks, for that
//   call. A second render is refused with a CBusyError instead of racing the first; a state call
//   waits, with the GIL released, until the render or call that holds the host is done, and a
//   render waits for a state call. Plain parameter calls (values, names, texts) and the facts of
//   the plug-in's record claim nothing: VST2 lets them run beside processing.
// - Every call reaches the plug-in through Use(), which refuses a closed or crashed plug-in.
// - Every plug-in that is still open when the interpreter exits is closed by CloseAll, in the
//   reverse order of loading, while its code and its host are still there; a render still
//   running on another thread ends first (the lifecycle lock), and that thread never takes the
//   GIL back (GilRelease.h).
#pragma once

#include "Errors.h"
#include "HostExtensions.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <shared_mutex>
#include <string>

#include "RenderEngine.h"

namespace nuvpy
{
class CPluginHandle;

class CHostGroup;

// A render engine kept between renders by the host of the plug-in that is its first node, so
// that a render with reset=False goes on where the last one stopped. The engine is the listener
// of the hosts of all its nodes, which may be several.
struct SEngineSlot
{
    std::unique_ptr<nuv::CRenderEngine> pEngine;
    std::vector<CPluginHandle*> vctNodes; // the engine's nodes, in order
    // The hosts of the nodes, each once. While the engine is kept every node is open, so every
    // one of these groups is alive.
    std::vector<CHostGroup*> vctHosts;
    double dSampleRate = 0.0;
    long lBlockSize = 0;
    bool bKeyed = false; // the engine feeds a key to the plug-ins' key inputs
    // Each node's channel counts as set (Plugin.channels) when the engine was made.
    std::vector<std::pair<long, long>> vctChannels;
    // For an engine that renders isolated plug-ins too (MixedEngine.h): each node's isolated
    // handle's id, 0 for an in-process node (whose vctNodes place is its handle; an isolated
    // node's is null there), and the serial of the engine, which each isolated node keeps while
    // no other engine has been prepared with it since.
    std::vector<uint64_t> vctIsolatedIds;
    uint64_t uSerial = 0;

    SEngineSlot();
    ~SEngineSlot();
    // Whether the engine renders exactly these nodes at this rate and block size.
    bool Matches(const std::vector<CPluginHandle*>& nodes, double rate, long block,
                 bool keyed = false) const;
};

// The figures of the last render that started with a plug-in, for Plugin.last_render.
struct SLastRender
{
    bool bValid = false;
    nuv::SRenderFigures Figures;
    std::vector<nuv::SNodeFigures> vctNodes;
    std::vector<std::string> vctNames; // the nodes' names
    // For a streaming call that went on from the one before: the figures after that one.
    bool bContinued = false;
    nuv::SRenderFigures Previous;
    std::vector<nuv::SNodeFigures> vctPrevious;
    // The MIDI the nodes sent out, at frames from the start of the call.
    std::vector<nuv::SRenderMidiOut> vctMidiOut;
    std::vector<unsigned char> vctMidiOutSysEx; // the bytes of vctMidiOut's SysEx messages
};

// What the module's hosts answer beyond the library's defaults: plug-ins are told that they
// render offline, as they do here, and an editor shown from Python (EditorSession.h) has its
// window resized when it asks.
class COfflineExtensions final : public IHostExtensions
{
public:
    bool ProcessLevel(CVst2Plugin* plugin, VstIntPtr& level) override;
    bool SizeWindow(CVst2Plugin* plugin, long width, long height) override;
    bool HandlesSizeWindow() const override { return true; }
};

// The lock that loading, closing and Initialize take alone and processing shares.
std::shared_mutex& LifecycleLock();

// One host and what belongs to it: the plug-ins loaded into it (a plug-in of its own by
// default, several when they were loaded with host=), the engine kept for renders that start
// with one of its plug-ins, which engine is this host's listener, and the claim of the thread
// that renders or calls there. Shared by its plug-ins' handles; it goes with the last of them,
// its engine before its host.
class CHostGroup
{
public:
    CHostGroup();
    ~CHostGroup();
    CHostGroup(const CHostGroup&) = delete;
    CHostGroup& operator=(const CHostGroup&) = delete;

    COfflineExtensions m_Extensions;
    std::unique_ptr<CVst2Host> m_pHost;
    SEngineSlot m_Engine;
    // The group whose kept engine is this host's listener (its transport and listener serve
    // one engine at a time), or null. A group's own engine, when it has one, is this one.
    CHostGroup* m_pEngineOwner = nullptr;

    // Gives up the kept engine: it puts back the listeners of its hosts. With the lifecycle
    // lock held alone.
    void DropEngine();

    // What holds the host: nothing, a render, or a call into the plug-in's state.
    enum class EClaim
    {
        kFree,
        kRender,
        kCall,
    };
    // Claims the host for this thread, with the GIL held. A call waits, with the GIL released,
    // until the host is free; a render waits so for a call that holds the host or waits for it,
    // and gives false at once when another render holds it.
    bool Claim(EClaim kind);
    // Gives the claim up; with or without the GIL.
    void Unclaim();

private:
    std::mutex m_ClaimMutex;
    std::condition_variable m_ClaimFreed;
    EClaim m_eClaim = EClaim::kFree;
    long m_lWaitingCalls = 0; // calls waiting for the host: a new render lets them go first
};

class CPluginHandle : public std::enable_shared_from_this<CPluginHandle>
{
public:
    // The plug-ins of the shell at `path`, in its order: loaded into a host of its own and
    // closed again. False for a file that loads but is no shell; CFileError and CLoadError as
    // the constructor raises them. Call with the GIL held.
    static bool ShellPlugins(const std::string& path, std::vector<SShellPlugin>& plugins);

    // Loads the plug-in at `path` into a host of its own, or into the host of `sharing` (for a
    // chain): CFileError when there is nothing at the path, CLoadError with the library's reason
    // when it does not load. Call with the GIL held.
    // `shellPlugin`: a shell's plug-in to load, by name or ID (CVst2Host::LoadPluginNamed);
    // empty for the file's plug-in as it is.
    explicit CPluginHandle(const std::string& path, CPluginHandle* sharing = nullptr,
                           const std::string& shellPlugin = std::string());
    ~CPluginHandle();

    CPluginHandle(const CPluginHandle&) = delete;
    CPluginHandle& operator=(const CPluginHandle&) = delete;

    // Closes the plug-in (effClose; its host goes with the last plug-in in it); later calls raise
    // CClosedError. Waits for a render of another thread to end, with the GIL released. Closing
    // twice is harmless. With the GIL held.
    void Close();
    bool IsClosed() const { return m_pPlugin == nullptr; }

    // The plug-in for the call named `call`: CClosedError when it is closed, CPluginError when
    // it threw in an earlier call. With the GIL held, or the lifecycle lock shared.
    CVst2Plugin& Use(const char* call);
    // After a call into the plug-in: CPluginError naming `call` when the plug-in threw in it.
    void CheckCrash(const char* call);
    // Runs `body(plugin)` as the call named `call` and checks it, for calls made with the GIL.
    template <typename Body> auto Call(const char* call, Body&& body)
    {
        CVst2Plugin& plugin = Use(call);
        if constexpr (std::is_void_v<decltype(body(plugin))>)
        {
            body(plugin);
            CheckCrash(call);
        }
        else
        {
            auto result = body(plugin);
            CheckCrash(call);
            return result;
        }
    }

    bool Crashed() const;
    const std::string& Path() const { return m_strPath; }
    const std::string& ShellPlugin() const { return m_strShellPlugin; }
    // The name the plug-in gave at load (kept after close, for messages).
    const std::string& Name() const { return m_strName; }
    CHostGroup* Group() const { return m_pGroup.get(); }

    // The claim of this plug-in's host, and so of every plug-in in it, for this thread: a render
    // holds one for the length of the render, for every host of its plug-ins (CBusyError when
    // another render holds one); a state call for the length of the call (it waits). With the
    // GIL held.
    class CClaim
    {
    public:
        CClaim(CPluginHandle& handle, CHostGroup::EClaim kind, const char* call);
        ~CClaim();
        CClaim(const CClaim&) = delete;
        CClaim& operator=(const CClaim&) = delete;

    private:
        std::shared_ptr<CHostGroup> m_pGroup; // kept alive while claimed
    };
    // A render's claim.
    class CProcessingClaim : public CClaim
    {
    public:
        explicit CProcessingClaim(CPluginHandle& handle)
            : CClaim(handle, CHostGroup::EClaim::kRender, "process")
        {
        }
    };

    // Runs `body(plugin)` as the call named `call`, like Call, with the host claimed for it: for
    // the calls that read or change the plug-in's state, programs, presets and banks, which
    // must not run while the plug-in processes. Waits for a render on another thread to end.
    template <typename Body> auto Claimed(const char* call, Body&& body)
    {
        Use(call); // a closed or crashed plug-in is refused before any wait
        CClaim claim(*this, CHostGroup::EClaim::kCall, call);
        return Call(call, std::forward<Body>(body));
    }

    // The engine of this plug-in's host. Changed only with the GIL and the lifecycle lock held
    // alone (ReplaceEngine); used by the render that holds the host's claim. A plug-in that
    // another thread closed while a render waited for a claim has none: an empty slot, which
    // never matches, so that the render asks ReplaceEngine, which refuses the closed plug-in.
    SEngineSlot& Engine();
    // The figures of the last render that started with this plug-in; with the GIL held.
    SLastRender& LastRender() { return m_LastRender; }
    // The channel counts the plug-in runs with in renders (Plugin.channels; SidechainInput.h
    // offers them): (-1, -1) for its own.
    std::pair<long, long> m_RunChannels{-1, -1};
    // Gives up the host's kept engine, and every kept engine that is the listener of a host of
    // `nodes` (idle: the caller holds the claims of those hosts), and makes a new one for
    // `nodes` (plug-ins of any hosts, this one first), prepared at `rate` and `block`: with the
    // lifecycle lock held alone, since preparing initialises the nodes and installs the engine
    // as their hosts' listener. False with `error` set when the engine refuses the nodes or the
    // settings; no engine is kept then. `keyed`: the engine feeds a key signal to the nodes'
    // key inputs (SidechainInput.h).
    bool ReplaceEngine(const std::vector<CPluginHandle*>& nodes, double rate, long block,
                       bool keyed, std::string& error);

    // Closes every open plug-in, the last loaded first.
    static void CloseAll();
    // At interpreter exit: threads that come back from a render or a wait stay parked from now
    // on (GilRelease.h), and every open plug-in is closed, each once its render has ended.
    static void AtExit();
    // How many plug-ins are open.
    static long OpenCount();

private:
    std::string m_strPath;
    std::string m_strShellPlugin;
    std::string m_strName;
    std::shared_ptr<CHostGroup> m_pGroup;
    CVst2Plugin* m_pPlugin = nullptr; // owned by the group's host
    long m_lOrder = 0;                // load order, for CloseAll
    SLastRender m_LastRender;
};
} // namespace nuvpy
