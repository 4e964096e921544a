// One plug-in as the Python module holds it: its own host, the plug-in, and the rules of the
// library's thread contract, kept for Python callers that may call from any thread.
//
// - Loading, closing and Initialize change what the host callback of every plug-in in the
//   process reads; processing reads it. Those calls take the process-wide lifecycle lock alone,
//   with the GIL held; processing shares it, without the GIL: a load waits until running
//   renders are done, and a render waits for a load.
// - One thread processes a plug-in at a time: a second thread that tries is refused with a
//   CBusyError instead of racing the first (CProcessingClaim).
// - Every call reaches the plug-in through Use(), which refuses a closed or crashed plug-in.
// - Every plug-in that is still open when the interpreter exits is closed by CloseAll, in the
//   reverse order of loading, while its code and its host are still there.
#pragma once

#include "Errors.h"
#include "HostExtensions.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <atomic>
#include <memory>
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

    SEngineSlot();
    ~SEngineSlot();
    // Whether the engine renders exactly these nodes at this rate and block size.
    bool Matches(const std::vector<CPluginHandle*>& nodes, double rate, long block) const;
};

// The figures of the last render that started with a plug-in, for Plugin.last_render.
struct SLastRender
{
    bool bValid = false;
    nuv::SRenderFigures Figures;
    std::vector<nuv::SNodeFigures> vctNodes;
    std::vector<std::string> vctNames; // the nodes' names
};

// What the module's hosts answer beyond the library's defaults: plug-ins are told that they
// render offline, as they do here.
class COfflineExtensions final : public IHostExtensions
{
public:
    bool ProcessLevel(CVst2Plugin* plugin, VstIntPtr& level) override;
};

// The lock that loading, closing and Initialize take alone and processing shares.
std::shared_mutex& LifecycleLock();

// One host and what belongs to it: the plug-ins loaded into it (a plug-in of its own by
// default, several when they were loaded with host=), the engine kept for renders that start
// with one of its plug-ins, which engine is this host's listener, and the claim of the thread
// that renders there. Shared by its plug-ins' handles; it goes with the last of them, its
// engine before its host.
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
    std::atomic<bool> m_bBusy{false};

    // Gives up the kept engine: it puts back the listeners of its hosts. With the lifecycle
    // lock held alone.
    void DropEngine();
};

class CPluginHandle
{
public:
    // Loads the plug-in at `path` into a host of its own, or into the host of `sharing` (for a
    // chain): CFileError when there is nothing at the path, CLoadError with the library's reason
    // when it does not load. Call with the GIL held.
    explicit CPluginHandle(const std::string& path, CPluginHandle* sharing = nullptr);
    ~CPluginHandle();

    CPluginHandle(const CPluginHandle&) = delete;
    CPluginHandle& operator=(const CPluginHandle&) = delete;

    // Closes the plug-in (effClose; its host goes with the last plug-in in it); later calls raise
    // CClosedError. Waits for a render of another thread to end. Closing twice is harmless. With
    // the GIL held.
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
    // The name the plug-in gave at load (kept after close, for messages).
    const std::string& Name() const { return m_strName; }
    CHostGroup* Group() const { return m_pGroup.get(); }

    // Whether this thread may process the plug-in, and every plug-in of its host: held for the
    // length of one render, for every host of the render's plug-ins.
    class CProcessingClaim
    {
    public:
        explicit CProcessingClaim(CPluginHandle& handle);
        ~CProcessingClaim();
        CProcessingClaim(const CProcessingClaim&) = delete;
        CProcessingClaim& operator=(const CProcessingClaim&) = delete;

    private:
        std::shared_ptr<CHostGroup> m_pGroup; // kept alive while claimed
    };

    // The engine of this plug-in's host. Changed only with the GIL and the lifecycle lock held
    // alone (ReplaceEngine); used by the render that holds the host's claim.
    SEngineSlot& Engine() { return m_pGroup->m_Engine; }
    // The figures of the last render that started with this plug-in; with the GIL held.
    SLastRender& LastRender() { return m_LastRender; }
    // Gives up the host's kept engine, and every kept engine that is the listener of a host of
    // `nodes` (idle: the caller holds the claims of those hosts), and makes a new one for
    // `nodes` (plug-ins of any hosts, this one first), prepared at `rate` and `block`: with the
    // lifecycle lock held alone, since preparing initialises the nodes and installs the engine
    // as their hosts' listener. False with `error` set when the engine refuses the nodes or the
    // settings; no engine is kept then.
    bool ReplaceEngine(const std::vector<CPluginHandle*>& nodes, double rate, long block,
                       std::string& error);

    // Closes every open plug-in, the last loaded first: at interpreter exit.
    static void CloseAll();
    // How many plug-ins are open.
    static long OpenCount();

private:
    std::string m_strPath;
    std::string m_strName;
    std::shared_ptr<CHostGroup> m_pGroup;
    CVst2Plugin* m_pPlugin = nullptr; // owned by the group's host
    long m_lOrder = 0;                // load order, for CloseAll
    SLastRender m_LastRender;
};
} // namespace nuvpy
