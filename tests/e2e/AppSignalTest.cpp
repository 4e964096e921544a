// How the built application ends: every way to quit, the end signals among them, runs the quit
// handshake and then closes the plug-in; a signal that comes while the application launches
// waits for the launch; unsaved changes refuse a signal as they refuse the Quit item; two
// instances for one user live side by side; and signals at random moments of the start, with
// the demo companion and with amsynth, always end in the handshake.
#include "AppRun.h"
#include "CompanionProtocol.h"
#include "RecordingCompanion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using nuvtest::AppRun;
using nuvtest::LinesStartingWith;
using nuvtest::SearchPlace;
using nuvtest::SignalMoment;
using nuvtest::WaitUntil;

namespace
{
const char kInterfaceTitle[] = "NUV2";

std::string Command(long number)
{
    return "command " + std::to_string(number) + " guard=1 ptr=0 opt=0";
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The recorder's log from the shutdown commands on: the handshake's end, then the plug-in
// closed by the host (never switched on, so not switched off), and nothing after it.
const std::vector<std::string> kClosingLines = {
    Command(companion::kCommandDone), Command(companion::kCommandDoneEditor), "close", "effClose"};

void ExpectHandshakeThenClose(AppRun& run)
{
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
    const std::vector<std::string> log = run.Log();
    ASSERT_GE(log.size(), kClosingLines.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - kClosingLines.size(), log.end()), kClosingLines);
    EXPECT_EQ(Count(log, "effClose"), 1u);
    EXPECT_EQ(Occurrences(run.Stderr(), "asdfasdf"), 1u);
}

// Starts `run` with the recorder in its resources and waits until it runs its event loop:
// the editor open and the idle timer firing.
void StartLaunched(AppRun& run)
{
    run.PlaceRecorder(SearchPlace::kResources);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForWindow(), 0u) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return !LinesStartingWith(run.Log(), "open ").empty(); }))
        << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return run.IdleCount() > 2; })) << run.Stderr();
}

struct SQuitWay
{
    const char* name;
    int signal; // 0: no signal, `keys` or the window's close instead
    const char* keys;
};

void Quit(AppRun& run, const SQuitWay& way)
{
    if (way.signal)
        EXPECT_EQ(run.Signal(way.signal), SignalMoment::kHandled) << way.name;
    else if (way.keys)
        run.Key(way.keys);
    else
        run.SendWindowDelete();
}
} // namespace

TEST(AppEnd, EveryWayToQuitRunsTheHandshakeThenClosesThePlugin)
{
    const SQuitWay ways[] = {
        {"the Quit item's key", 0, "alt+q"}, {"the window's close", 0, nullptr},
        {"SIGTERM", SIGTERM, nullptr},       {"SIGINT", SIGINT, nullptr},
        {"SIGHUP", SIGHUP, nullptr},
    };
    for (const SQuitWay& way : ways)
    {
        SCOPED_TRACE(way.name);
        AppRun run;
        StartLaunched(run);
        if (HasFatalFailure()) return;
        Quit(run, way);
        ExpectHandshakeThenClose(run);
    }
}

TEST(AppEnd, WithUnsavedChangesEveryEndSignalIsRefusedAsTheQuitItemIs)
{
    AppRun run;
    StartLaunched(run);
    if (HasFatalFailure()) return;
    run.Order("dirty 1");
    ASSERT_TRUE(WaitUntil([&] { return run.Title() == std::string("*") + kInterfaceTitle; }));

    size_t refused = 0;
    run.Key("alt+q");
    ASSERT_TRUE(WaitUntil(
        [&] { return Count(run.Log(), Command(companion::kCommandUnsaved)) == refused + 1; }));
    ++refused;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        ASSERT_EQ(run.Signal(signal), SignalMoment::kHandled) << signal;
        ASSERT_TRUE(WaitUntil(
            [&] { return Count(run.Log(), Command(companion::kCommandUnsaved)) == refused + 1; }))
            << "signal " << signal;
        ++refused;
    }
    // Still running its loop after every refusal: the next order is carried out.
    run.Order("caption still here");
    ASSERT_TRUE(WaitUntil([&] { return Count(run.Log(), "sent caption still here") == 1; }));
    EXPECT_TRUE(run.WindowExists());
    EXPECT_EQ(run.Stderr().find("asdfasdf"), std::string::npos);
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandDone)), 0u);

    // The quit index clears the flag first: the request it makes is not refused.
    run.Order("quit");
    ExpectHandshakeThenClose(run);
    EXPECT_EQ(Count(run.Log(), Command(companion::kCommandUnsaved)), 4u);
}

TEST(AppEnd, ASignalDuringTheLaunchIsTakenOnceTheLaunchHasFinished)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signal);
        AppRun run;
        {
            std::ofstream order(run.recorder + "/raise-at-load");
            order << signal << "\n";
        }
        run.PlaceRecorder(SearchPlace::kResources);
        ASSERT_TRUE(run.Start());
        ExpectHandshakeThenClose(run);
        // Sent while the companion was loaded, the signal waited until the editor was open.
        const std::vector<std::string> log = run.Log();
        const auto raised = std::find(log.begin(), log.end(), "raise " + std::to_string(signal));
        const auto opened =
            std::find_if(log.begin(), log.end(),
                         [](const std::string& line) { return line.rfind("open ", 0) == 0; });
        ASSERT_NE(raised, log.end());
        ASSERT_NE(opened, log.end());
        EXPECT_LT(raised, opened);
        EXPECT_GT(std::find(log.begin(), log.end(), Command(companion::kCommandDone)), opened);
    }
}

TEST(AppEnd, ALaunchStoppedAtGNUstepsErrorPanelStillEndsInTheHandshake)
{
    // A notification daemon that never answers: GNUstep gives up waiting for it while the
    // application finishes launching and shows its error panel, with the editor already open.
    AppRun run;
    const std::string tools = run.root + "/tools";
    std::filesystem::create_directories(tools);
    {
        std::ofstream daemon(tools + "/gdnc");
        daemon << "#!/bin/sh\nexit 0\n";
    }
    std::filesystem::permissions(tools + "/gdnc", std::filesystem::perms::owner_all);
    {
        std::ifstream system("/etc/GNUstep/GNUstep.conf");
        std::ofstream config(run.root + "/GNUstep.conf");
        std::string line;
        while (std::getline(system, line))
            config << (line.rfind("GNUSTEP_SYSTEM_TOOLS=", 0) == 0 ? "GNUSTEP_SYSTEM_TOOLS=" + tools
                                                                   : line)
                   << "\n";
    }
    run.SetEnvironment("GNUSTEP_CONFIG_FILE", run.root + "/GNUstep.conf");
    run.PlaceRecorder(SearchPlace::kResources);
    ASSERT_TRUE(run.Start());
    // The panel's title is a single space.
    ASSERT_NE(run.WaitForWindowNamed("^ $", 60.0), 0u) << run.Stderr();
    ASSERT_FALSE(LinesStartingWith(run.Log(), "open ").empty());
    EXPECT_EQ(run.Signal(SIGTERM), SignalMoment::kHandled);
    ExpectHandshakeThenClose(run);
}

TEST(AppEnd, TwoInstancesForOneUserBothStartAndBothQuit)
{
    // One temporary folder for both, as for one user: the second instance shares the first's
    // notification daemon. Each order of ending, by each kind of request.
    const struct
    {
        const char* name;
        SQuitWay first, second;
        bool secondEndsFirst;
    } cases[] = {
        {"the second's window closed first", {"close", 0, nullptr}, {"close", 0, nullptr}, true},
        {"the first ends first", {"SIGTERM", SIGTERM, nullptr}, {"Alt+Q", 0, "alt+q"}, false},
        {"the second by a signal", {"Alt+Q", 0, "alt+q"}, {"SIGHUP", SIGHUP, nullptr}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppRun first, second;
        second.ShareTemporaryFolder(first.temp);
        StartLaunched(first);
        StartLaunched(second);
        if (HasFatalFailure()) return;
        AppRun& endsFirst = c.secondEndsFirst ? second : first;
        AppRun& endsLast = c.secondEndsFirst ? first : second;
        Quit(endsFirst, c.secondEndsFirst ? c.second : c.first);
        ExpectHandshakeThenClose(endsFirst);
        EXPECT_TRUE(endsLast.Running());
        Quit(endsLast, c.secondEndsFirst ? c.first : c.second);
        ExpectHandshakeThenClose(endsLast);
    }
}

namespace
{
enum class ECompanion
{
    kDemo,
    kAmsynth,
};

struct SFaultCase
{
    const char* name;
    ECompanion companion;
    int signal;
    int runs;
};

// What one run at a random moment showed.
struct SFaultRun
{
    const SFaultCase* fault = nullptr;
    double moment = 0; // seconds after the start
    SignalMoment when = SignalMoment::kNotRunning;
    int status = -1;        // -1: still running after the limit
    double endSeconds = 0;  // from the signal to the end
    bool handshake = false; // "asdfasdf" once, after the search lines
    std::string stderrTail;
};

// The handshake's console lines: the search found the companion at its first attempt, and
// the terminate request was agreed once.
bool ShowsTheHandshake(const std::string& console, const std::string& errors)
{
    return console.rfind("res path = ", 0) == 0 && console.find("\r\n0) ") != std::string::npos &&
           console.find("0) 0\r\n") == std::string::npos && Occurrences(errors, "asdfasdf") == 1;
}

SFaultRun RunOnce(const SFaultCase& fault, double moment)
{
    SFaultRun result;
    result.fault = &fault;
    result.moment = moment;
    AppRun run(fault.companion == ECompanion::kDemo);
    if (fault.companion == ECompanion::kAmsynth)
        run.PlaceLink(SearchPlace::kResources, NUV_AMSYNTH_PATH);
    if (!run.Start()) return result;
    std::this_thread::sleep_for(std::chrono::duration<double>(moment)); // the moment itself
    result.when = run.Signal(fault.signal);
    const auto sent = std::chrono::steady_clock::now();
    // A generous limit: the end itself is what counts; its time is reported.
    result.status = run.WaitForExit(60.0);
    result.endSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const std::string errors = run.Stderr();
    result.handshake = ShowsTheHandshake(run.Stdout(), errors);
    result.stderrTail = errors.substr(errors.size() > 600 ? errors.size() - 600 : 0);
    return result;
}
} // namespace

TEST(AppEnd, EndSignalsAtRandomMomentsOfTheStartAlwaysEndInTheHandshake)
{
    if (!NUV_DEMO_IN_WRAPPER) GTEST_SKIP() << "the examples are not built";
    const bool amsynth = std::filesystem::exists(NUV_AMSYNTH_PATH);
    std::vector<SFaultCase> cases = {
        {"demo, SIGTERM", ECompanion::kDemo, SIGTERM, 50},
        {"demo, SIGINT", ECompanion::kDemo, SIGINT, 5},
        {"demo, SIGHUP", ECompanion::kDemo, SIGHUP, 5},
    };
    if (amsynth)
    {
        cases.push_back({"amsynth, SIGTERM", ECompanion::kAmsynth, SIGTERM, 50});
        cases.push_back({"amsynth, SIGINT", ECompanion::kAmsynth, SIGINT, 5});
        cases.push_back({"amsynth, SIGHUP", ECompanion::kAmsynth, SIGHUP, 5});
    }
    else
        printf("%s is not installed: the demo companion only\n", NUV_AMSYNTH_PATH);

    const unsigned seed = std::random_device{}();
    printf("moments drawn with seed %u\n", seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moments(0.0, 3.0);
    struct SPlanned
    {
        const SFaultCase* fault;
        double moment;
    };
    std::vector<SPlanned> plan;
    for (const SFaultCase& c : cases)
        for (int i = 0; i < c.runs; ++i)
            plan.push_back({&c, moments(random)});

    // Several applications at once on the display, each with its own folders and notification
    // daemon. Not more than 8: on a loaded machine a daemon that takes GNUstep longer than its
    // limit to start stops the application at an error panel before it has finished launching.
    std::vector<SFaultRun> results(plan.size());
    std::atomic<size_t> next{0};
    const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back(
            [&]
            {
                for (size_t i = next++; i < plan.size(); i = next++)
                    results[i] = RunOnce(*plan[i].fault, plan[i].moment);
            });
    for (std::thread& worker : pool)
        worker.join();

    for (const SFaultCase& c : cases)
    {
        int before = 0, ended = 0;
        double slowest = 0;
        for (const SFaultRun& r : results)
        {
            if (r.fault != &c) continue;
            if (r.when == SignalMoment::kBeforeHandler)
            {
                // The default action ends the process before main has installed the handler:
                // no moment of the application's own, reported and not judged.
                ++before;
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(r.moment) + " s");
            EXPECT_EQ(r.when, SignalMoment::kHandled) << "the application ended by itself";
            EXPECT_EQ(r.status, 0) << r.stderrTail;
            EXPECT_TRUE(r.handshake) << r.stderrTail;
            if (r.status == 0 && r.handshake) ++ended;
            slowest = std::max(slowest, r.endSeconds);
        }
        printf("%-18s %2d runs ended in the handshake, slowest %.2f s after the signal; %d before "
               "the handler was installed\n",
               c.name, ended, slowest, before);
    }
}
