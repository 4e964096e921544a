// How long a side of the round trip looks at the word it waits on before it sleeps on it. A
// wake-up from sleep costs tens of microseconds on a busy or virtual machine, more than a whole
// block of many plug-ins takes; looking costs a processor while it lasts. The budget follows
// the waits it has seen: it looks a little longer than the usual wait, and only as long as the
// usual wait fits within its limit (a wait longer than that sleeps at once, after the minimum).
#pragma once

#include <chrono>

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
    // A wait that took `seconds`, and whether it slept. One that slept past the longest look
    // is a pause of the other side (the host's other work, another engine's turn), not the
    // gap between its blocks, and leaves the budget as it was: were it counted, the usual wait
    // would rise past the limit, and the blocks after the pause, which come as fast as before,
    // would each sleep until the average had come down again.
    void ObserveWait(double seconds, bool slept)
    {
        if (!slept || seconds <= m_maximum) Observe(seconds);
    }

private:
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    double m_average = 0.0;
};
} // namespace iso
} // namespace nuv
