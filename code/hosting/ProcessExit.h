// The library's part in the end of the process. Plug-ins may still be loaded when the process
// exits, and at exit two things can no longer be trusted: a plug-in's own static objects, which
// exit destroys in an order no host controls (a plug-in registers their destructors while it
// loads, opens, starts or first processes), and the threads that the program left running,
// which may be inside a plug-in's code or inside the library's objects.
//
// So the exit of the process has one moment when it begins, and from then on no thread calls
// plug-in code through the library (every call goes through a CPluginCallGate), and nothing
// that another thread may still use is freed:
// - Exit from the main thread (a return from main, or exit called on it) begins with the
//   destruction of the main thread's thread-local objects, before any static object is
//   destroyed and before any exit handler runs. The library keeps one there (from the first
//   host constructed, or plug-in loaded, on the main thread). It waits for the calls that
//   other threads are making into plug-ins and into the host callback to end (new ones are
//   refused; at most 2 s, after which nothing is closed), then closes every plug-in of every
//   host as destruction does, while every plug-in's statics are still there and no call of
//   another thread is inside it.
// - Exit from another thread begins at the library's exit handler, registered with atexit
//   before the first load of the process and before the first load into a host in static
//   storage constructed since the last registration (at most once per such host, never per
//   call), so that it runs before the destructor of every host that holds plug-ins. By then a
//   plug-in's statics may be gone: the handler waits for the other threads' calls and closes
//   nothing.
// After that, hosts and ClosePlugin send nothing to their plug-ins and free none of them: the
// objects stay, reachable, with their code loaded, for the process to end.
#pragma once

class CVst2Host;
class CVst2Plugin;

namespace nuv
{
// Around every call into a plug-in's code (PluginCallGuard.h), on any thread: the call is made
// only when the gate is open, which it is until the process begins to exit, and afterwards only
// for the library's own closing of the plug-ins. Takes no lock and allocates nothing.
class CPluginCallGate
{
public:
    CPluginCallGate() noexcept;
    ~CPluginCallGate();
    CPluginCallGate(const CPluginCallGate&) = delete;
    CPluginCallGate& operator=(const CPluginCallGate&) = delete;

    bool Open() const noexcept { return m_bOpen; }

private:
    bool m_bOpen;
    bool m_bCounted; // false inside an open gate of the same thread, which the exit waits for
};

// Around every call of the host callback, on any thread: whether the callback may read the
// hosts and their listeners, which it may until the plug-ins have been closed at exit. After
// that the static objects, hosts and listeners among them, are being destroyed.
class CHostCallbackScope
{
public:
    CHostCallbackScope() noexcept;
    ~CHostCallbackScope();
    CHostCallbackScope(const CHostCallbackScope&) = delete;
    CHostCallbackScope& operator=(const CHostCallbackScope&) = delete;

    bool HostsReadable() const noexcept { return m_bHostsReadable; }

private:
    bool m_bHostsReadable;
    bool m_bCounted;
};

// True from the moment the process has begun to exit.
bool ProcessIsExiting() noexcept;

// A host has been constructed (its constructor, on the host thread): its number, in the order
// of construction, for PrepareExitBeforeLoad.
unsigned long NoteHostConstructed();
// A plug-in is about to be loaded into `host`, constructed as number `serial` (LoadPlugin,
// before any plug-in code runs). The exit handler is registered once more only when it would
// otherwise run after the host's destructor: for the first load of the process, and for a host
// in static storage constructed since the last registration.
void PrepareExitBeforeLoad(const CVst2Host* host, unsigned long serial);

// Keeps a plug-in object that the process's exit leaves behind: never freed, reachable.
void KeepAtExit(CVst2Plugin* plugin) noexcept;
} // namespace nuv
