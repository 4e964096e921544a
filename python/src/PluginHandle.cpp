#include "PluginHandle.h"

#include "PluginCallGuard.h"
#include "RenderEngine.h"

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

// Runs `body` with the lifecycle lock held alone. The caller keeps the GIL: m_pPlugin changes
// only with the GIL and this lock held, so that Python callers (GIL) and renders (the lock
// shared) both read it safely. A render never waits for the GIL while it holds the lock, so
// waiting here with the GIL cannot deadlock.
template <typename Body> void Exclusively(Body&& body)
{
    std::unique_lock<std::shared_mutex> lock(LifecycleLock());
    body();
}
} // namespace

SEngineSlot::SEngineSlot() = default;
SEngineSlot::~SEngineSlot() = default;

bool SEngineSlot::Matches(const std::vector<CPluginHandle*>& nodes, double rate, long block) const
{
    return pEngine && vctNodes == nodes && dSampleRate == rate && lBlockSize == block;
}

bool COfflineExtensions::ProcessLevel(CVst2Plugin* /*plugin*/, VstIntPtr& level)
{
    level = kVstProcessLevelOffline;
    return true;
}

std::shared_mutex& LifecycleLock()
{
    static auto* const lock = new std::shared_mutex();
    return *lock;
}

CPluginHandle::CPluginHandle(const std::string& path) : m_strPath(path)
{
    struct stat status
    {
    };
    if (stat(path.c_str(), &status) != 0) throw CFileError(errno, path);
    std::string reason;
    Exclusively(
        [&]
        {
            auto host = std::make_unique<CVst2Host>();
            host->SetExtensions(&m_Extensions);
            std::vector<char> text(path.begin(), path.end());
            text.push_back(0);
            CVst2Plugin* plugin = host->LoadPlugin(text.data());
            if (!plugin)
            {
                reason = host->GetLoadError();
                return; // the host goes with nothing loaded
            }
            m_pHost = std::move(host);
            m_pPlugin = plugin;
            m_lOrder = gNextOrder++;
            OpenHandles()[m_lOrder] = this;
        });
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
            // Every kept engine that renders this plug-in goes first, while the plug-in and
            // the host it uses are still there.
            for (const auto& entry : OpenHandles())
            {
                const std::vector<CPluginHandle*>& nodes = entry.second->m_Engine.vctNodes;
                if (std::find(nodes.begin(), nodes.end(), this) != nodes.end())
                    entry.second->DropEngineLocked();
            }
            DropEngineLocked();
            OpenHandles().erase(m_lOrder);
            m_pPlugin = nullptr;
            // The host destroys the plug-in completely (effMainsChanged off, effClose, its code
            // given up) and only then goes itself.
            m_pHost.reset();
        });
}

void CPluginHandle::DropEngineLocked()
{
    m_Engine.pEngine.reset();
    m_Engine.vctNodes.clear();
}

bool CPluginHandle::ReplaceEngine(const std::vector<CPluginHandle*>& nodes, double rate, long block,
                                  std::string& error)
{
    bool prepared = false;
    Exclusively(
        [&]
        {
            DropEngineLocked();
            if (!m_pPlugin) return;
            auto engine = std::make_unique<nuv::CRenderEngine>(*m_pHost);
            std::vector<CVst2Plugin*> plugins;
            for (CPluginHandle* node : nodes)
                plugins.push_back(node->m_pPlugin);
            if (!engine->AddChain(plugins))
            {
                error = "the plug-ins cannot be chained in this order";
            }
            else
            {
                prepared = engine->Prepare(rate, block);
                if (!prepared) error = engine->GetError();
            }
            // The chain's connections live on in the engine's graph, read at Prepare; the
            // plug-ins keep none of them, so that they may be chained again in any order.
            for (size_t i = 0; i + 1 < plugins.size(); ++i)
                plugins[i]->SetOutput(plugins[i + 1], -1.0f, nullptr);
            if (!prepared) return; // the engine goes and puts the host's listener back
            m_Engine.pEngine = std::move(engine);
            m_Engine.vctNodes = nodes;
            m_Engine.dSampleRate = rate;
            m_Engine.lBlockSize = block;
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

CPluginHandle::CProcessingClaim::CProcessingClaim(CPluginHandle& handle) : m_Handle(handle)
{
    if (handle.m_bBusy.exchange(true, std::memory_order_acquire))
        throw CBusyError("the plug-in '" + handle.m_strName +
                         "' is processing in another thread: a plug-in object processes on one "
                         "thread at a time (load one instance per thread)");
}

CPluginHandle::CProcessingClaim::~CProcessingClaim()
{
    m_Handle.m_bBusy.store(false, std::memory_order_release);
}

void CPluginHandle::CloseAll()
{
    std::vector<CPluginHandle*> open;
    for (const auto& entry : OpenHandles())
        open.push_back(entry.second);
    std::reverse(open.begin(), open.end());
    for (CPluginHandle* handle : open)
        handle->Close();
}

long CPluginHandle::OpenCount()
{
    return static_cast<long>(OpenHandles().size());
}
} // namespace nuvpy
