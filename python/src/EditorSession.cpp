#include "EditorSession.h"

#include "GilRelease.h"
#include "PluginHandle.h"
#include "WindowSystemErrors.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace nuvpy
{
namespace
{
constexpr int kFirstWidth = 640;
constexpr int kFirstHeight = 480;
// Black behind a desktop editor (CEditorSession::kCaptureBackground behind a captured one).
constexpr uint32_t kDesktopBackground = 0x000000;
// Idle calls at 50 Hz, in the range of 30 to 60 that editors are written for; the rectangle is
// asked again every tenth.
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr long kTicksPerSizeCheck = 10;

// The editors shown now, each by its plug-in and its session. Guarded by its mutex: a plug-in
// may ask for a size from a thread of its own.
struct SShownEditor
{
    const CPluginHandle* pHandle; // held by the caller for the session's length
    CVst2Plugin* pPlugin;         // its plug-in, for the plug-in's size requests
    CEditorSession* pSession;
};
std::mutex& ShownMutex()
{
    static auto* const mutex = new std::mutex();
    return *mutex;
}
std::vector<SShownEditor>& Shown()
{
    static auto* const shown = new std::vector<SShownEditor>();
    return *shown;
}

// Runs `body` with the lifecycle lock shared and the GIL held. The lock is waited for with the
// GIL released, as every wait for it is (PluginHandle.h).
template <typename Body> void WithLifecycleShared(Body&& body)
{
    ParkIfExiting();
    std::shared_lock<std::shared_mutex> lock(LifecycleLock(), std::defer_lock);
    if (!lock.try_lock())
    {
        CGilRelease released;
        lock.lock();
        released.BeforeParking([&] { lock.unlock(); });
    }
    body();
}

std::string DisplayText()
{
    const char* display = getenv("DISPLAY");
    return display ? display : "";
}
} // namespace

CVst2Plugin& CEditorSession::Check(CPluginHandle& handle, const char* call)
{
    CVst2Plugin& plugin = handle.Use(call);
    if (!plugin.HasEditor())
        throw std::runtime_error(std::string(call) + ": the plug-in '" + handle.Name() +
                                 "' has no editor");
    if (!CEditorWindow::DisplayNamed())
        throw std::runtime_error(std::string(call) + ": no display to show an editor on: " +
                                 CEditorWindow::Unavailable());
    return plugin;
}

CEditorSession::CEditorSession(CPluginHandle& handle, EEditorWindowUse use, const char* call)
    : m_Handle(handle), m_pCall(call)
{
    CVst2Plugin& plugin = Check(handle, call);
    const std::string who = std::string(call) + ": the plug-in '" + handle.Name() + "'";
    {
        std::lock_guard<std::mutex> lock(ShownMutex());
        for (const SShownEditor& shown : Shown())
            if (shown.pHandle == &handle)
                throw std::runtime_error(who + " has its editor open already (in show_editor or a "
                                               "screenshot on another thread)");
        Shown().push_back({&handle, &plugin, this});
        m_pPlugin = &plugin;
    }
    try
    {
        const std::string title = handle.Name().empty() ? handle.Path() : handle.Name();
        bool opened = false;
        {
            CGilRelease released;
            opened = m_Window.Open(kFirstWidth, kFirstHeight,
                                   use == EEditorWindowUse::Desktop ? kDesktopBackground
                                                                    : kCaptureBackground,
                                   title.c_str(), use);
        }
        if (!opened)
            throw std::runtime_error(std::string(call) +
                                     ": no window could be opened on the display '" +
                                     DisplayText() + "'");
        WithLifecycleShared(
            [&]
            {
                CVst2Plugin& open = handle.Use(call);
                m_bOpen = true; // asked to open: closed whatever it answered
                open.OpenEditor(m_Window.Parent());
                KeepWindowSystemErrorsNonFatal();
                handle.CheckCrash(call);
                FitRequested(); // asked for as the editor opened: the rectangle comes after
                long x = 0, y = 0;
                open.GetEditorSize(x, y, m_lRectWidth, m_lRectHeight);
                KeepWindowSystemErrorsNonFatal();
                handle.CheckCrash(call);
                Fit(m_lRectWidth, m_lRectHeight);
            });
    }
    catch (...)
    {
        Close();
        throw;
    }
    m_NextTick = std::chrono::steady_clock::now();
}

CEditorSession::~CEditorSession()
{
    try
    {
        Close();
    }
    catch (...)
    {
        // The editor could not be closed through a plug-in that went meanwhile; the window
        // goes with the connection.
    }
}

void CEditorSession::Fit(long width, long height)
{
    if (width <= 0 || height <= 0 || width > CEditorWindow::kLargestSide ||
        height > CEditorWindow::kLargestSide)
        return;
    if (width == m_iWidth && height == m_iHeight) return;
    if (m_Window.Resize(static_cast<int>(width), static_cast<int>(height)))
    {
        m_iWidth = static_cast<int>(width);
        m_iHeight = static_cast<int>(height);
    }
}

bool CEditorSession::Resize(CVst2Plugin* plugin, long width, long height)
{
    std::lock_guard<std::mutex> lock(ShownMutex());
    for (const SShownEditor& shown : Shown())
        // A plug-in closed by another thread may have left its address to a new one.
        if (shown.pPlugin == plugin && !shown.pHandle->IsClosed())
        {
            if (width <= 0 || height <= 0 || width > CEditorWindow::kLargestSide ||
                height > CEditorWindow::kLargestSide)
                return false;
            shown.pSession->m_bSizeRequested = true;
            shown.pSession->m_lRequestedWidth = width;
            shown.pSession->m_lRequestedHeight = height;
            return true;
        }
    return false;
}

void CEditorSession::FitRequested()
{
    long width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(ShownMutex());
        if (!m_bSizeRequested) return;
        m_bSizeRequested = false;
        width = m_lRequestedWidth;
        height = m_lRequestedHeight;
    }
    Fit(width, height);
}

void CEditorSession::Tick()
{
    WithLifecycleShared(
        [&]
        {
            CVst2Plugin& plugin = m_Handle.Use(m_pCall);
            plugin.Idle();
            KeepWindowSystemErrorsNonFatal();
            m_Handle.CheckCrash(m_pCall);
            FitRequested(); // a size asked for in the idle call is the window's before the rect
            if (++m_lTicks % kTicksPerSizeCheck != 0) return;
            long x = 0, y = 0, width = 0, height = 0;
            plugin.GetEditorSize(x, y, width, height);
            KeepWindowSystemErrorsNonFatal();
            m_Handle.CheckCrash(m_pCall);
            // A new rectangle sizes the window; one that stays leaves the size the editor
            // asked for (audioMasterSizeWindow) as it is.
            if (width == m_lRectWidth && height == m_lRectHeight) return;
            m_lRectWidth = width;
            m_lRectHeight = height;
            Fit(width, height);
        });
    FitRequested(); // asked for from another thread, or while the rectangle was asked
    CGilRelease released;
    m_Window.Pump();
    const auto now = std::chrono::steady_clock::now();
    m_NextTick = std::max(m_NextTick + kTick, now); // no catching up after a slow tick
    std::this_thread::sleep_until(m_NextTick);
}

void CEditorSession::Close()
{
    if (m_bOpen)
    {
        m_bOpen = false;
        // A plug-in closed meanwhile has had its editor closed by the library; a crashed one
        // refuses every call.
        WithLifecycleShared(
            [&]
            {
                if (m_Handle.IsClosed() || m_Handle.Crashed()) return;
                m_Handle.Use(m_pCall).CloseEditor();
                KeepWindowSystemErrorsNonFatal();
            });
    }
    if (m_pPlugin)
    {
        std::lock_guard<std::mutex> lock(ShownMutex());
        auto& shown = Shown();
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [&](const SShownEditor& s) { return s.pSession == this; }),
                    shown.end());
        m_pPlugin = nullptr;
    }
    CGilRelease released;
    m_Window.Pump();
    m_Window.Close();
}
} // namespace nuvpy
