// The end signals' pipe: a signal becomes a byte to read, however many arrive and whichever
// handler was there before; and the terminate request waits for the end of the launch.
#include "SignalPipe.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Leaves no trace on the pipe, so a byte read after the reinstall can only come from the pipe's
// own handler.
void ForeignHandler(int) {}

// Drains what is left from an earlier case.
void Empty()
{
    // The pipe is shared by the whole process. A byte left by an earlier case would raise the next
    // count, for example to 2 where 1 is expected.
    int ignored = 0;
    signalpipe::Drain(ignored);
}
} // namespace

TEST(SignalPipe, EachEndSignalArrivesOnThePipeAndNothingElseDoes)
{
    // This has to succeed before anything is raised, because the default action of SIGHUP, SIGINT
    // and SIGTERM ends the process, and the test run with it.
    ASSERT_TRUE(signalpipe::Install());
    ASSERT_TRUE(signalpipe::Installed());
    ASSERT_GE(signalpipe::ReadEnd(), 0);
    Empty();
    int last = 0;
    EXPECT_EQ(signalpipe::Drain(last), 0u) << "nothing to read does not wait";
    EXPECT_EQ(last, 0);
    for (int signal : signalpipe::kEndSignals)
    {
        // In a single thread raise returns only after the handler has run, so the byte is already
        // there and Drain can be checked without waiting.
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(signalpipe::Drain(last), 1u) << signal;
        EXPECT_EQ(last, signal);
    }
    // Several before a read: all of them, the last one named.
    raise(SIGHUP);
    raise(SIGINT);
    raise(SIGTERM);
    // Each signal adds its own byte and one Drain takes them all; the last byte read decides which
    // signal is named.
    EXPECT_EQ(signalpipe::Drain(last), 3u);
    EXPECT_EQ(last, SIGTERM);
}

TEST(SignalPipe, AHandlerInstalledOverOursIsReplacedOnTheNextInstall)
{
    ASSERT_TRUE(signalpipe::Install());
    const int readEnd = signalpipe::ReadEnd();
    struct sigaction foreign = {};
    foreign.sa_handler = &ForeignHandler;
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGTERM, &foreign, &previous), 0);
    // Installed looks at the handler actually in force, not at whether Install was called once, so
    // the foreign handler turns it false.
    EXPECT_FALSE(signalpipe::Installed());
    ASSERT_TRUE(signalpipe::Install());
    EXPECT_TRUE(signalpipe::Installed());
    // A second pipe would leave whoever watches the first descriptor waiting for bytes that no
    // longer arrive there.
    EXPECT_EQ(signalpipe::ReadEnd(), readEnd) << "one pipe for the process";
    Empty();
    raise(SIGTERM);
    int last = 0;
    EXPECT_EQ(signalpipe::Drain(last), 1u);
    EXPECT_EQ(last, SIGTERM);
}

TEST(SignalPipe, ASignalHeldBackBeforeTheHandlerReachesItOnceReleased)
{
    ASSERT_TRUE(signalpipe::Install());
    Empty();
    ASSERT_TRUE(signalpipe::BlockEndSignals());
    // A blocked signal stays pending and its handler does not run. Ordinary signals are not
    // queued, so a second SIGINT sent now could merge with this one.
    raise(SIGINT);
    int last = 0;
    EXPECT_EQ(signalpipe::Drain(last), 0u) << "held back while blocked";
    // POSIX delivers a pending signal before the unblocking call returns, so the byte can be read
    // on the next line.
    ASSERT_TRUE(signalpipe::UnblockEndSignals());
    EXPECT_EQ(signalpipe::Drain(last), 1u);
    EXPECT_EQ(last, SIGINT);
}

TEST(SignalQuitGate, RequestsAtOnceOnlyAfterTheLaunchAndOnceForAllEarlierSignals)
{
    const struct
    {
        const char* name;
        int signalsBefore;
        bool requestAtLaunch;
    } cases[] = {
        {"no signal during the launch", 0, false},
        {"one signal during the launch", 1, true},
        {"three signals during the launch", 3, true},
    };
    for (const auto& c : cases)
    {
        CSignalQuitGate gate;
        EXPECT_FALSE(gate.Launched()) << c.name;
        for (int i = 0; i < c.signalsBefore; ++i)
            EXPECT_FALSE(gate.OnSignal()) << c.name << ": no request while launching";
        // Signals during the launch are only remembered, not counted out: three of them still give
        // a single true here, and none gives false.
        EXPECT_EQ(gate.OnLaunched(), c.requestAtLaunch) << c.name;
        EXPECT_TRUE(gate.Launched());
        EXPECT_TRUE(gate.OnSignal()) << c.name << ": at once after the launch";
        EXPECT_TRUE(gate.OnSignal()) << c.name << ": and every time, as the Quit item";
    }
}
