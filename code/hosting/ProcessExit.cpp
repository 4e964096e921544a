// The moment the process begins to exit, the calls that are waited for then, and the closing
// of every plug-in while that is still safe (ProcessExit.h).
#include "ProcessExit.h"

#include "HostRegistry.h"
#include "ProcessPlatform.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace
{
enum EExitPhase : int
{
    kRunning = 0,
    kClosing = 1, // exit has begun: plug-in calls are refused, the hosts are still whole
    kEnded = 2,   // the plug-ins are closed or left: static objects are being destroyed
};
std::atomic<int> gPhase{kRunning};

// Calls into plug-in code and into the host callback in progress, over every thread, and those
// of the calling thread (a callback from inside a call counts once more).
std::atomic<long> gCallsInFlight{0};
thread_local long tCallsInFlight = 0;
// The open gates this thread is inside: a gate or callback within one is not counted again,
// since the exit already waits for the outer one.
thread_local long tOpenGates = 0;
// Set on the thread that closes the plug-ins at exit, while it does.
thread_local bool tClosingAtExit = false;

// The longest the exit waits for other threads' calls to end: a plug-in that hangs in a call
// must not keep the process from ending.
constexpr std::chrono::seconds kLongestWait{2};

void EnterCall() noexcept
{
    gCallsInFlight.fetch_add(1, std::memory_order_seq_cst);
    ++tCallsInFlight;
}

void LeaveCall() noexcept
{
    --tCallsInFlight;
    gCallsInFlight.fetch_sub(1, std::memory_order_release);
}

// Waits until no other thread is inside a call; false when `deadline` came first.
bool WaitForOtherThreads(std::chrono::steady_clock::time_point deadline)
{
    while (gCallsInFlight.load(std::memory_order_seq_cst) > tCallsInFlight)
    {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Closes every plug-in of every listed host, in list order, as destruction closes them. A
// plug-in closed here keeps its entry, without an effect.
void CloseEveryPlugin()
{
    tClosingAtExit = true;
    for (CVst2Host* host : nuv::HostList())
        for (CVst2Plugin* plugin : host->m_vctPlugins)
        {
            AEffect* const effect = plugin->m_pEffect;
            if (!effect) continue;
            plugin->CloseEffect();
            nuv::RememberCallbackOwner(effect);
        }
    tClosingAtExit = false;
}

// Begins the exit, once. `closePlugins` where every plug-in's statics are known to be whole.
void BeginExit(bool closePlugins)
{
    int running = kRunning;
    if (!gPhase.compare_exchange_strong(running, kClosing, std::memory_order_seq_cst)) return;
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    // Closed only when no other thread is inside one of them: a plug-in whose call never ends
    // keeps every plug-in open.
    if (WaitForOtherThreads(deadline) && closePlugins) CloseEveryPlugin();
    gPhase.store(kEnded, std::memory_order_seq_cst);
    // The callbacks that began while the hosts could still be read.
    (void)WaitForOtherThreads(deadline);
}

void ExitHandler()
{
    BeginExit(false);
}

// Destroyed first when the process exits from the main thread.
struct SMainThreadExit
{
    bool installed = false;
    ~SMainThreadExit()
    {
        // Also when main ends its thread alone (pthread_exit), which a host program does not.
        if (installed && nuv::OnMainThread()) BeginExit(true);
    }
};

void InstallMainThreadExit()
{
    if (!nuv::OnMainThread()) return;
    static thread_local SMainThreadExit guard;
    guard.installed = true;
}

std::atomic<unsigned long> gHostsConstructed{0};
// Every host up to this number was constructed before the last registration of the handler.
std::atomic<unsigned long> gHostsCovered{0};
std::atomic<bool> gHandlerRegistered{false};
} // namespace

nuv::CPluginCallGate::CPluginCallGate() noexcept
{
    m_bCounted = tOpenGates == 0;
    if (m_bCounted)
    {
        EnterCall();
        m_bOpen = gPhase.load(std::memory_order_seq_cst) == kRunning || tClosingAtExit;
    }
    else
    {
        m_bOpen = true;
    }
    if (m_bOpen) ++tOpenGates;
}

nuv::CPluginCallGate::~CPluginCallGate()
{
    if (m_bOpen) --tOpenGates;
    if (m_bCounted) LeaveCall();
}

nuv::CHostCallbackScope::CHostCallbackScope() noexcept
{
    m_bCounted = tOpenGates == 0;
    if (m_bCounted) EnterCall();
    m_bHostsReadable = gPhase.load(std::memory_order_seq_cst) != kEnded;
}

nuv::CHostCallbackScope::~CHostCallbackScope()
{
    if (m_bCounted) LeaveCall();
}

bool nuv::ProcessIsExiting() noexcept
{
    return gPhase.load(std::memory_order_seq_cst) != kRunning;
}

unsigned long nuv::NoteHostConstructed()
{
    InstallMainThreadExit();
    return gHostsConstructed.fetch_add(1) + 1;
}

void nuv::PrepareExitBeforeLoad(const CVst2Host* host, unsigned long serial)
{
    InstallMainThreadExit();
    const bool first = !gHandlerRegistered.load();
    if (!first && (serial <= gHostsCovered.load() || !InStaticStorage(host))) return;
    const unsigned long constructed = gHostsConstructed.load();
    // Registration fails only without memory; the previous registration then still stands.
    if (std::atexit(&ExitHandler) != 0) return;
    gHandlerRegistered.store(true);
    gHostsCovered.store(constructed);
}

void nuv::KeepAtExit(CVst2Plugin* plugin) noexcept
{
    static auto* const kept = new (std::nothrow) std::vector<CVst2Plugin*>();
    if (!kept) return;
    try
    {
        kept->push_back(plugin);
    }
    catch (const std::bad_alloc&)
    {
        // Not freed all the same, only no longer reachable.
    }
}
