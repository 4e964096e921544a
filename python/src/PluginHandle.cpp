#include "PluginHandle.h"

#include "EditorSession.h"
#include "GilRelease.h"
#include "PluginCallGuard.h"
#include "RenderEngine.h"
#include "SidechainInput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace nuvpy
{
namespace
{
// Every open plug-in by its load order. Changed under the lifecycle lock held alone; built on
// first use and never destroyed, so that it outlives every handle, also at exit.
std::map<long, CPluginHandle*>& OpenHandles()
{
    static auto* const handles = new std::map<long, CPluginHandle*>();
    return *handles;
}
long gNextOrder = 1;

// Runs `body` with the lifecycle lock held alone and the GIL held. The lock is waited for with
// the GIL released, so that other Python threads run on while a render ends; the GIL is taken
// back with the lock held, which cannot deadlock since no thread waits for the lock with the
// GIL. m_pPlugin changes only with the GIL and this lock held, so that Python callers (GIL)
// and renders (the lock shared) both read it safely; what `body` reads may have changed while
// the GIL was released.
template <typename Body> void Exclusively(Body&& body)
{
    ParkIfExiting();
    std::unique_lock<std::shared_mutex> lock(LifecycleLock(), std::defer_lock);
    if (!lock.try_lock())
    {
        CGilRelease released;
        lock.lock();
        released.BeforeParking([&] { lock.unlock(); });
    }
    body();
}
} // namespace

CHostGroup::CHostGroup() = default;

CHostGroup::~CHostGroup()
{
    // The engine first: it puts the hosts' listeners back.
    DropEngine();
    m_pHost.reset();
}

void CHostGroup::DropEngine()
{
    if (!m_Engine.pEngine) return;
    m_Engine.pEngine.reset();
    for (CHostGroup* group : m_Engine.vctHosts)
        if (group->m_pEngineOwner == this) group->m_pEngineOwner = nullptr;
    m_Engine.vctNodes.clear();
    m_Engine.vctHosts.clear();
    m_Engine.vctIsolatedIds.clear();
}

bool CHostGroup::Claim(EClaim kind)
{
    bool counted = false; // this call is counted among the waiting calls
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_ClaimMutex);
            const bool letCallsFirst = kind == EClaim::kRender && m_lWaitingCalls > 0;
            if (m_eClaim == EClaim::kFree && !letCallsFirst)
            {
                if (counted) --m_lWaitingCalls;
                m_eClaim = kind;
                return true;
            }
            if (kind == EClaim::kRender && m_eClaim == EClaim::kRender) return false;
            if (kind == EClaim::kCall && !counted)
            {
                ++m_lWaitingCalls;
                counted = true;
            }
        }
        // The claim is taken with the GIL held (above), never while waiting for it.
        CGilRelease released;
        std::unique_lock<std::mutex> lock(m_ClaimMutex);
        m_ClaimFreed.wait(lock,
                          [&] {
                              return m_eClaim == EClaim::kFree &&
                                     (kind == EClaim::kCall || m_lWaitingCalls == 0);
                          });
    }
}

void CHostGroup::Unclaim()
{
    std::lock_guard<std::mutex> lock(m_ClaimMutex);
    m_eClaim = EClaim::kFree;
    m_ClaimFreed.notify_all();
}

SEngineSlot::SEngineSlot() = default;
SEngineSlot::~SEngineSlot() = default;

std::vector<std::pair<long, long>> RunChannels(const std::vector<CPluginHandle*>& nodes)
{
    std::vector<std::pair<long, long>> channels;
    for (const CPluginHandle* node : nodes)
        channels.push_back(node->m_RunChannels);
    return channels;
}

bool SEngineSlot::Matches(const std::vector<CPluginHandle*>& nodes, double rate, long block,
                          bool keyed) const
{
    return pEngine && vctNodes == nodes && dSampleRate == rate && lBlockSize == block &&
           bKeyed == keyed && vctChannels == RunChannels(nodes);
}

bool COfflineExtensions::ProcessLevel(CVst2Plugin* /*plugin*/, VstIntPtr& level)
{
    level = kVstProcessLevelOffline;
    return true;
}

bool COfflineExtensions::SizeWindow(CVst2Plugin* plugin, long width, long height)
{
    return CEditorSession::Resize(plugin, width, height);
}

std::shared_mutex& LifecycleLock()
{
    static auto* const lock = new std::shared_mutex();
    return *lock;
}

bool CPluginHandle::ShellPlugins(const std::string& path, std::vector<SShellPlugin>& plugins)
{
    plugins.clear();
    struct stat status
    {
    };
    if (stat(path.c_str(), &status) != 0) throw CFileError(errno, path);
    bool loaded = false, shell = false;
    std::string reason;
    Exclusively(
        [&]
        {
            // Loaded whole into a host of its own, asked and closed with it.
            CVst2Host host;
            std::vector<char> text(path.begin(), path.end());
            text.push_back(0);
            CVst2Plugin* plugin = host.LoadPlugin(text.data());
            loaded = plugin != nullptr;
            if (!loaded) reason = host.GetLoadError();
            if (loaded) shell = plugin->GetShellPlugins(plugins);
        });
    if (!loaded) throw CLoadError(path, reason.empty() ? "the plug-in did not load" : reason);
    return shell;
}

CPluginHandle::CPluginHandle(const std::string& path, CPluginHandle* sharing,
                             const std::string& shellPlugin)
    : m_strPath(path), m_strShellPlugin(shellPlugin)
{
    if (sharing && !sharing->m_pPlugin)
        throw CClosedError("load_plugin: the plug-in '" + sharing->m_strName +
                           "' whose host is to be shared is closed");
    struct stat status
    {
    };
    if (stat(path.c_str(), &status) != 0) throw CFileError(errno, path);
    std::string reason;
    bool sharingClosed = false;
    Exclusively(
        [&]
        {
            // The plug-in whose host is shared may have been closed while this waited.
            sharingClosed = sharing && !sharing->m_pPlugin;
            if (sharingClosed) return;
            std::shared_ptr<CHostGroup> group = sharing ? sharing->m_pGroup : nullptr;
            if (!group)
            {
                group = std::make_shared<CHostGroup>();
                group->m_pHost = std::make_unique<CVst2Host>();
                group->m_pHost->SetExtensions(&group->m_Extensions);
            }
            std::vector<char> text(path.begin(), path.end());
            text.push_back(0);
            CVst2Plugin* plugin =
                shellPlugin.empty()
                    ? group->m_pHost->LoadPlugin(text.data())
                    : group->m_pHost->LoadPluginNamed(text.data(), shellPlugin.c_str());
            if (!plugin)
            {
                reason = group->m_pHost->GetLoadError();
                return; // a host of its own goes with nothing loaded
            }
            m_pGroup = std::move(group);
            m_pPlugin = plugin;
            m_lOrder = gNextOrder++;
            OpenHandles()[m_lOrder] = this;
        });
    if (sharingClosed)
        throw CClosedError("load_plugin: the plug-in '" + sharing->m_strName +
                           "' whose host is to be shared was closed by another thread");
    if (!m_pPlugin) throw CLoadError(path, reason.empty() ? "the plug-in did not load" : reason);
    m_strName = m_pPlugin->GetName();
}

CPluginHandle::~CPluginHandle()
{
    Close();
}

void CPluginHandle::Close()
{
    if (!m_pPlugin) return;
    Exclusively(
        [&]
        {
            if (!m_pPlugin) return; // closed by another thread while this waited
            // The engine that renders this plug-in goes first, while the plug-in and the hosts
            // are still there: it is the listener of this plug-in's host.
            if (CHostGroup* owner = m_pGroup->m_pEngineOwner)
            {
                const std::vector<CPluginHandle*>& nodes = owner->m_Engine.vctNodes;
                if (std::find(nodes.begin(), nodes.end(), this) != nodes.end()) owner->DropEngine();
            }
            OpenHandles().erase(m_lOrder);
            // The host destroys the plug-in completely (effMainsChanged off, effClose, its code
            // given up); the host itself goes with the last plug-in in it.
            m_pGroup->m_pHost->ClosePlugin(m_pPlugin);
            m_pPlugin = nullptr;
            m_pGroup.reset();
        });
}

SEngineSlot& CPluginHandle::Engine()
{
    static auto* const none = new SEngineSlot();
    return m_pGroup ? m_pGroup->m_Engine : *none;
}

bool CPluginHandle::ReplaceEngine(const std::vector<CPluginHandle*>& nodes, double rate, long block,
                                  bool keyed, std::string& error)
{
    bool prepared = false;
    Exclusively(
        [&]
        {
            // A node closed by another thread while this waited for the lock has taken its
            // engine with it; it renders no more.
            for (CPluginHandle* node : nodes)
                if (!node->m_pPlugin)
                {
                    error = "the plug-in '" + node->m_strName + "' was closed by another thread";
                    return;
                }
            SEngineSlot& slot = m_pGroup->m_Engine;
            m_pGroup->DropEngine();
            // The hosts of the nodes, each once; an engine kept elsewhere that is one of their
            // listeners goes, since a host serves one engine at a time.
            std::vector<CHostGroup*> hosts;
            for (CPluginHandle* node : nodes)
                if (std::find(hosts.begin(), hosts.end(), node->m_pGroup.get()) == hosts.end())
                    hosts.push_back(node->m_pGroup.get());
            for (CHostGroup* group : hosts)
                if (group->m_pEngineOwner) group->m_pEngineOwner->DropEngine();
            auto engine = std::make_unique<nuv::CRenderEngine>(*m_pGroup->m_pHost);
            std::vector<CVst2Plugin*> plugins;
            for (CPluginHandle* node : nodes)
                plugins.push_back(node->m_pPlugin);
            if (!engine->AddChain(plugins))
            {
                error = "the plug-ins cannot be chained in this order";
            }
            // The channel counts set on the plug-ins, and with a key, the plug-ins' key inputs
            // reading it beside the main signal.
            else if (SetRunChannels(*engine, nodes, error) &&
                     (!keyed || FeedKey(*engine, plugins, error)))
            {
                prepared = engine->Prepare(rate, block);
                if (!prepared) error = engine->GetError();
            }
            // The chain's connections live on in the engine's graph, read at Prepare; the
            // plug-ins keep none of them, so that they may be chained again in any order.
            for (size_t i = 0; i + 1 < plugins.size(); ++i)
                plugins[i]->SetOutput(plugins[i + 1], -1.0f, nullptr);
            if (!prepared) return; // the engine goes and puts the hosts' listeners back
            slot.pEngine = std::move(engine);
            slot.vctNodes = nodes;
            slot.vctHosts = hosts;
            for (CHostGroup* group : hosts)
                group->m_pEngineOwner = m_pGroup.get();
            slot.dSampleRate = rate;
            slot.lBlockSize = block;
            slot.bKeyed = keyed;
            slot.vctChannels = RunChannels(nodes);
        });
    return prepared;
}

CVst2Plugin& CPluginHandle::Use(const char* call)
{
    if (!m_pPlugin)
        throw CClosedError(std::string(call) + ": the plug-in '" + m_strName + "' is closed");
    if (Crashed())
        throw CPluginError(std::string(call) + ": the plug-in '" + m_strName +
                           "' threw an exception in an earlier call and is marked crashed; "
                           "load it again");
    return *m_pPlugin;
}

void CPluginHandle::CheckCrash(const char* call)
{
    if (Crashed())
        throw CPluginError(std::string(call) + ": the plug-in '" + m_strName +
                           "' threw an exception; it is marked crashed");
}

bool CPluginHandle::Crashed() const
{
    return m_pPlugin && nuv::FlagIsSet(m_pPlugin->m_bCrashed);
}

CPluginHandle::CClaim::CClaim(CPluginHandle& handle, CHostGroup::EClaim kind, const char* call)
    : m_pGroup(handle.m_pGroup)
{
    ParkIfExiting();
    if (!m_pGroup)
        throw CClosedError(std::string(call) + ": the plug-in '" + handle.m_strName +
                           "' is closed");
    if (!m_pGroup->Claim(kind))
    {
        m_pGroup.reset();
        throw CBusyError("the plug-in '" + handle.m_strName +
                         "' is processing in another thread (alone, in a chain, or a plug-in "
                         "loaded into its host is): a plug-in object processes on one thread at "
                         "a time (load one instance per thread)");
    }
}

CPluginHandle::CClaim::~CClaim()
{
    if (!m_pGroup) return;
    m_pGroup->Unclaim();
    // The plug-ins of the host were closed by another thread during the render or call: the
    // host goes now, with the lifecycle lock, as every host goes.
    if (m_pGroup.use_count() == 1) Exclusively([&] { m_pGroup.reset(); });
}

void CPluginHandle::CloseAll()
{
    // Each handle is held while it closes: closing waits with the GIL released, and another
    // thread may meanwhile drop the last reference to one. A handle whose object is already
    // going closes itself.
    std::vector<std::shared_ptr<CPluginHandle>> open;
    for (const auto& entry : OpenHandles())
        if (std::shared_ptr<CPluginHandle> handle = entry.second->weak_from_this().lock())
            open.push_back(std::move(handle));
    std::reverse(open.begin(), open.end());
    for (const std::shared_ptr<CPluginHandle>& handle : open)
        handle->Close();
}

void CPluginHandle::AtExit()
{
    BeginExit();
    CloseAll();
}

long CPluginHandle::OpenCount()
{
    return static_cast<long>(OpenHandles().size());
}
} // namespace nuvpy
