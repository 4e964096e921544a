// How long a side of the round trip looks at its word before it sleeps: the budget follows the
// gaps between blocks, and a pause of the other side does not make the blocks after it sleep.
#include "IsolationSpin.h"

#include <gtest/gtest.h>

namespace
{
using nuv::iso::CSpinBudget;

constexpr double kMinimum = 50e-6;
constexpr double kMaximum = 1e-3;

// A budget that has seen many gaps of 100 µs: it looks twice that and the minimum.
CSpinBudget Settled()
{
    CSpinBudget budget;
    budget.Configure(kMinimum, kMaximum);
    for (int i = 0; i < 100; ++i)
        budget.ObserveWait(100e-6, false);
    return budget;
}

TEST(IsolationSpin, TheBudgetFollowsTheGapsBetweenBlocksAndNotThePauses)
{
    EXPECT_NEAR(Settled().Limit(), 250e-6, 1e-7);
    const struct
    {
        const char* what;
        double seconds;
        bool slept;
        double limit; // after the wait and one more gap of 100 µs
    } cases[] = {
        // A pause of the host (another engine's turn, its other work): as before.
        {"a sleep of 12 ms", 12e-3, true, 250e-6},
        {"a sleep of a second", 1.0, true, 250e-6},
        // Waits within the longest look are gaps between blocks, slept or not.
        {"a sleep of 300 µs", 300e-6, true, 2 * (100e-6 + 200e-6 / 8 * 7 / 8) + kMinimum},
        {"a look of 300 µs", 300e-6, false, 2 * (100e-6 + 200e-6 / 8 * 7 / 8) + kMinimum},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        CSpinBudget budget = Settled();
        budget.ObserveWait(test.seconds, test.slept);
        budget.ObserveWait(100e-6, false);
        EXPECT_NEAR(budget.Limit(), test.limit, 1e-7);
    }
}

TEST(IsolationSpin, UsualWaitsBeyondTheLimitSleepAfterTheMinimumAndNoMaximumNeverLooks)
{
    CSpinBudget budget;
    budget.Configure(kMinimum, kMaximum);
    EXPECT_DOUBLE_EQ(budget.Limit(), kMinimum);
    for (int i = 0; i < 100; ++i)
        budget.ObserveWait(800e-6, false);
    EXPECT_DOUBLE_EQ(budget.Limit(), kMinimum);
    budget.Configure(kMinimum, 0.0);
    EXPECT_DOUBLE_EQ(budget.Limit(), 0.0);
}
} // namespace
