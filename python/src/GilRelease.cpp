#include "GilRelease.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nuvpy
{
namespace
{
// Whether threads may still take the GIL back, and how many are on their way to it. Built on
// first use and never destroyed, so that it outlives every thread, also at exit.
struct SExitGate
{
    std::mutex mutex;
    std::condition_variable returned;
    bool bExiting = false;
    unsigned long exitThread = 0; // the thread the interpreter exits on
    long returning = 0;           // threads between the gate and the GIL
};

SExitGate& Gate()
{
    static auto* const gate = new SExitGate();
    return *gate;
}

bool InterpreterFinalizing()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void ParkForGood()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}
} // namespace

CGilRelease::CGilRelease()
{
    if (PyGILState_Check()) m_pState = PyEval_SaveThread();
}

CGilRelease::~CGilRelease()
{
    if (!m_pState) return;
    SExitGate& gate = Gate();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        const bool exiting = gate.bExiting || InterpreterFinalizing();
        if (exiting && PyThread_get_thread_ident() != gate.exitThread)
        {
            lock.unlock();
            if (m_BeforeParking) m_BeforeParking();
            ParkForGood();
        }
        ++gate.returning;
    }
    PyEval_RestoreThread(m_pState);
    std::lock_guard<std::mutex> lock(gate.mutex);
    --gate.returning;
    gate.returned.notify_all();
}

void BeginExit()
{
    SExitGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.bExiting = true;
        gate.exitThread = PyThread_get_thread_ident();
    }
    PyThreadState* const state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.returned.wait(lock, [&] { return gate.returning == 0; });
    }
    PyEval_RestoreThread(state);
}

void ParkIfExiting()
{
    SExitGate& gate = Gate();
    bool park = false;
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        park = gate.bExiting && PyThread_get_thread_ident() != gate.exitThread;
    }
    if (park) CGilRelease released; // it parks as it takes the GIL back
}

void NoteExitThread(unsigned long thread)
{
    std::lock_guard<std::mutex> lock(Gate().mutex);
    Gate().exitThread = thread;
}
} // namespace nuvpy
