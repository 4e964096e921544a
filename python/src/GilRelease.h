// Letting go of the GIL around a wait or a render, and taking it back only while the
// interpreter may still run this thread.
//
// Python ends a thread that takes the GIL back while the interpreter finalises by unwinding its
// stack (pthread_exit); when the taking back happens in a C++ destructor, as it does at the end
// of a scope that released the GIL, that unwinding ends the whole process (std::terminate:
// "terminate called without an active exception"). So once the module's exit has begun
// (BeginExit, from the module's atexit handler) or the interpreter finalises, a thread other
// than the one that exits never takes the GIL back: it stays parked where it is, its render or
// wait done and no plug-in code running, until the process ends.
#pragma once

#include <Python.h>

#include <functional>

namespace nuvpy
{
class CGilRelease
{
public:
    // Lets go of the GIL when this thread holds it (else does nothing).
    CGilRelease();
    // Takes the GIL back, or at exit parks this thread for good (see above).
    ~CGilRelease();
    CGilRelease(const CGilRelease&) = delete;
    CGilRelease& operator=(const CGilRelease&) = delete;

    // What this thread gives up before it parks: a lock that it took while the GIL was
    // released, and that the exiting thread waits for.
    void BeforeParking(std::function<void()> action) { m_BeforeParking = std::move(action); }

private:
    PyThreadState* m_pState = nullptr;
    std::function<void()> m_BeforeParking;
};

// At interpreter exit, before the plug-ins are closed, with the GIL held by the thread that
// exits: from now on a thread that comes back from a wait or a render without the GIL stays
// parked, and the threads already on their way back get the GIL before this returns.
void BeginExit();

// With the GIL held: once the exit has begun, a thread other than the exiting one lets the GIL
// go here and stays parked, so that no new render, state call, load or close starts on it
// while the plug-ins are being closed.
void ParkIfExiting();

// Records the thread that the interpreter will exit on (the main thread), for a finalisation
// that begins without BeginExit. At module import, with the GIL held.
void NoteExitThread(unsigned long thread);
} // namespace nuvpy
