// How long a side of the round trip looks at the word it waits on before it sleeps on it. A
// wake-up from sleep costs tens of microseconds on a busy or virtual machine, more than a whole
// block of many plug-ins takes; looking costs a processor while it lasts. The budget follows
// the waits it has seen: it looks a little longer than the usual wait, and only as long as the
// usual wait fits within its limit (a wait longer than that sleeps at once, after the minimum).
// And how a side brings the block's cache lines over from the other side's processor ahead of
// their use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nuv
{
namespace iso
{
// Seconds on the steady clock: what the waits are measured with.
inline double SpinNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Tells the processor that this thread is only looking, between two looks at the word.
inline void SpinRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How many looks at the word go between two readings of the clock: a reading costs as much as
// several looks, and a change of the word is seen only at the next look.
constexpr unsigned kLooksPerClock = 16;

// Asks the processor to bring the cache lines of `bytes` bytes at `address` into its cache now,
// for reading, or for writing (taking them from the other side's processor). Lines the other
// side last touched then cross all at once, and while this side does other work, instead of
// one after another when they are first used. Changes nothing in memory.
inline void PrefetchLines(const void* address, size_t bytes, bool forWriting)
{
    // From the line that holds the first byte to the one that holds the last, all within the
    // pages of the bytes.
    const uintptr_t end = reinterpret_cast<uintptr_t>(address) + bytes;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(63); line < end;
         line += 64)
    {
        if (forWriting)
            __builtin_prefetch(reinterpret_cast<const void*>(line), 1, 3);
        else
            __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 3);
    }
}

class CSpinBudget
{
public:
    // Looks at least `minimum` and at most `maximum` seconds; a maximum of 0 never looks.
    void Configure(double minimum, double maximum)
    {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    double Limit() const
    {
        if (m_maximum <= 0.0) return 0.0;
        const double wanted = 2.0 * m_average + m_minimum;
        return wanted > m_maximum ? m_minimum : wanted;
    }
    // A wait that took `seconds`.
    void Observe(double seconds) { m_average += (seconds - m_average) * 0.125; }

private:
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    double m_average = 0.0;
};
} // namespace iso
} // namespace nuv
