// The one guard around every call into plug-in code: an exception that a plug-in lets out of
// a call stops there. The caller's crashed flag is set and the call answers its neutral value
// (0 for the dispatcher, 0.0 for a parameter value, nothing for processing), so that the host
// goes on. On the normal path the guard costs nothing: it takes no lock and allocates nothing,
// and it may be used on the audio thread. The flag is only ever set, with an atomic store,
// since parameter calls and processing may run on two threads at once.
//
// Once the process has begun to exit, the guard makes no call (ProcessExit.h): the call answers
// its neutral value without the crashed flag, and no plug-in code runs.
#pragma once

#include "ProcessExit.h"

#include <type_traits>
#include <utility>

namespace nuv
{
// A flag that a plug-in's call, on whatever thread it comes from, sets and another thread reads:
// set and read whole, without a lock.
inline void SetFlag(bool& flag) noexcept
{
    __atomic_store_n(&flag, true, __ATOMIC_RELAXED);
}

inline bool FlagIsSet(const bool& flag) noexcept
{
    return __atomic_load_n(&flag, __ATOMIC_RELAXED);
}

inline void MarkCrashed(bool& crashed) noexcept
{
    SetFlag(crashed);
}

// Returns what `call` returns, or `neutral` after setting `crashed` when it throws, or
// `neutral` when the process is exiting.
template <typename Result, typename Call>
inline Result GuardedCall(bool& crashed, Result neutral, Call&& call) noexcept
{
    const CPluginCallGate gate;
    if (!gate.Open()) return neutral;
    try
    {
        return std::forward<Call>(call)();
    }
    catch (...)
    {
        MarkCrashed(crashed);
        return neutral;
    }
}

// The same for a call without a result.
template <typename Call> inline void GuardedCall(bool& crashed, Call&& call) noexcept
{
    static_assert(std::is_void<decltype(call())>::value, "give the neutral value of the result");
    const CPluginCallGate gate;
    if (!gate.Open()) return;
    try
    {
        std::forward<Call>(call)();
    }
    catch (...)
    {
        MarkCrashed(crashed);
    }
}
// `call(i)` for every i in [0, count), each call guarded as GuardedCall would guard it alone:
// after an exception the flag is set, `failed(i)` stands in for that call, and the rest follow.
// One guard for the whole run, so that a long run of calls costs no more than the calls. When
// the process is exiting, `failed(i)` stands in for every call.
template <typename Call, typename Failed>
inline void GuardedEach(bool& crashed, long count, Call&& call, Failed&& failed) noexcept
{
    const CPluginCallGate gate;
    if (!gate.Open())
    {
        for (long i = 0; i < count; ++i)
            failed(i);
        return;
    }
    long i = 0;
    while (i < count)
    {
        try
        {
            for (; i < count; ++i)
                call(i);
        }
        catch (...)
        {
            MarkCrashed(crashed);
            failed(i);
            ++i;
        }
    }
}
} // namespace nuv
