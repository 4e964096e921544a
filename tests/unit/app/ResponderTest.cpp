// The responder: dirty-state reports shown as the edited mark, the quit index and its order,
// arming, and the window let go after an agreed close.
#include "CompanionProtocol.h"
#include "QuitRecorder.h"
#include "Responder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using nuvtest::QuitRecorder;

namespace
{
// Records every edited-mark change, into a log it may share with the quit handler.
struct RecordingWindow : IDocumentWindow
{
    // Without a shared log the window writes to its own vector. The pointer then aims into the
    // object itself, so a copied window would go on recording into the one it was copied from;
    // keep it in place.
    explicit RecordingWindow(std::vector<std::string>* sharedLog = nullptr)
        : log(sharedLog ? sharedLog : &own)
    {
    }
    void SetDocumentEdited(bool edited) override { log->push_back(edited ? "edited" : "clean"); }
    std::vector<std::string> own;
    std::vector<std::string>* log;
};

// Sets by hand the two fields the responder works from. The parameter index switches on the quit
// index as well as the dirty reports, and the window is held as a plain pointer, so it has to stay
// alive while reports come in.
void Arm(CResponder& responder, IDocumentWindow* window)
{
    responder.m_lDirtyParam = companion::kDirtyStateIndex;
    responder.m_pWin = window;
}
} // namespace

// The value -1 is the not-armed state that the later cases build on, and a new responder counts as
// alive although it has no window yet.
TEST(Responder, StartsNotArmedAndClean)
{
    CResponder responder;
    EXPECT_EQ(responder.m_lDirtyParam, -1);
    EXPECT_EQ(responder.m_pWin, nullptr);
    EXPECT_FALSE(responder.m_bDirty);
    EXPECT_TRUE(responder.m_bAlive);
}

TEST(Responder, DirtyStateIsAboveHalfOnly)
{
    // The limit itself is clean: 0.5 gives false and 0.5001 gives true. NaN fails every ordered
    // comparison, so "greater than 0.5" makes it clean, while a test turned round to "not at most
    // 0.5" would make it dirty.
    const struct
    {
        float value;
        bool dirty;
    } cases[] = {
        {1.0f, true},   {0.5001f, true},        {0.5f, false},   {0.0f, false},
        {-1.0f, false}, {std::nanf(""), false}, {1.0e30f, true},
    };
    for (const auto& c : cases)
    {
        // Starting from both flag values shows that a report sets and clears the flag, rather than
        // only doing one of the two.
        for (bool before : {false, true})
        {
            CResponder responder;
            RecordingWindow window;
            Arm(responder, &window);
            responder.m_bDirty = before;
            responder.SetHostParameter(companion::kDirtyStateIndex, c.value);
            EXPECT_EQ(responder.m_bDirty, c.dirty) << c.value << " from " << before;
            // Exactly one entry is expected even if the flag already had the reported value: 1.0
            // from a dirty start still gives one "edited".
            EXPECT_EQ(window.own, std::vector<std::string>{c.dirty ? "edited" : "clean"})
                << c.value;
        }
    }
}

// Reports are passed on without comparing them to the stored flag, so four reports make four
// window calls.
TEST(Responder, TheSameStateReportedTwiceTellsTheWindowTwice)
{
    CResponder responder;
    RecordingWindow window;
    Arm(responder, &window);
    responder.SetHostParameter(companion::kDirtyStateIndex, 1.0f);
    responder.SetHostParameter(companion::kDirtyStateIndex, 1.0f);
    responder.SetHostParameter(companion::kDirtyStateIndex, 0.0f);
    responder.SetHostParameter(companion::kDirtyStateIndex, 0.0f);
    EXPECT_EQ(window.own, (std::vector<std::string>{"edited", "edited", "clean", "clean"}));
}

TEST(Responder, QuitIndexClearsTheFlagAndTheMarkBeforeAskingToQuit)
{
    // One log for the window and the quit handler is what makes their order visible; two separate
    // logs could only show that both were called.
    std::vector<std::string> log;
    CResponder responder;
    RecordingWindow window(&log);
    Arm(responder, &window);
    responder.SetHostParameter(companion::kDirtyStateIndex, 1.0f);
    // Drops the "edited" entry of the report above, so that only what the quit index causes is
    // compared.
    log.clear();

    QuitRecorder quit;
    // Starts as true, so the check below passes only if the handler ran and found the flag already
    // cleared.
    bool dirtyAtQuit = true;
    // The handler looks at the responder from inside the SetHostParameter call, which is the only
    // moment when the order of clearing and quitting can be seen.
    quit.onQuit = [&]
    {
        dirtyAtQuit = responder.m_bDirty;
        log.push_back("quit");
    };
    responder.SetHostParameter(companion::kQuitIndex, 0.0f);
    EXPECT_EQ(quit.Count(), 1);
    EXPECT_FALSE(dirtyAtQuit);
    EXPECT_FALSE(responder.m_bDirty);
    EXPECT_EQ(log, (std::vector<std::string>{"clean", "quit"}));
}

TEST(Responder, QuitIndexIgnoresItsValue)
{
    // As dirty reports 0.0 and 1.0 would mean opposite things; on the quit index both must clear
    // the flag and ask once. The responder and the recorder are new for each value, so the count
    // starts again.
    for (float value : {0.0f, 1.0f, -889.0f})
    {
        CResponder responder;
        RecordingWindow window;
        Arm(responder, &window);
        responder.m_bDirty = true;
        QuitRecorder quit;
        responder.SetHostParameter(companion::kQuitIndex, value);
        EXPECT_EQ(quit.Count(), 1) << value;
        EXPECT_FALSE(responder.m_bDirty) << value;
    }
}

// The window pointer stays set here. Only the cleared alive flag keeps the responder from calling
// a window that has been let go, and both the dirty path and the quit path have to look at it.
TEST(Responder, AfterTheWindowIsLetGoReportsAreStoredButTheWindowIsLeftAlone)
{
    CResponder responder;
    RecordingWindow window;
    Arm(responder, &window);
    responder.m_bAlive = false; // what an agreed close check does

    responder.SetHostParameter(companion::kDirtyStateIndex, 1.0f);
    EXPECT_TRUE(responder.m_bDirty);
    QuitRecorder quit;
    responder.SetHostParameter(companion::kQuitIndex, 0.0f);
    EXPECT_FALSE(responder.m_bDirty);
    EXPECT_EQ(quit.Count(), 1);
    EXPECT_TRUE(window.own.empty());
}

TEST(Responder, NotArmedIgnoresBothReservedIndices)
{
    CResponder responder;
    RecordingWindow window;
    responder.m_pWin = &window; // even with a window, -1 watches nothing
    QuitRecorder quit;
    responder.SetHostParameter(companion::kDirtyStateIndex, 1.0f);
    responder.SetHostParameter(companion::kQuitIndex, 1.0f);
    // This index equals the unset m_lDirtyParam. A bare comparison of the two would take it for a
    // dirty report, so -1 has to be ruled out first.
    responder.SetHostParameter(-1, 1.0f);
    EXPECT_FALSE(responder.m_bDirty);
    EXPECT_EQ(quit.Count(), 0);
    EXPECT_TRUE(window.own.empty());
}

TEST(Responder, OtherIndicesChangeNothing)
{
    CResponder responder;
    RecordingWindow window;
    Arm(responder, &window);
    QuitRecorder quit;
    // Here the responder is armed, so -1 is simply an index that does not match. The host notice
    // index belongs to the protocol too, but it is not for the responder and must neither set the
    // flag nor quit.
    for (long index : {companion::kHostNoticeIndex, 0L, 1L, 2L, -1L, -887L, -890L, 888L, 889L})
        responder.SetHostParameter(index, 1.0f);
    EXPECT_FALSE(responder.m_bDirty);
    EXPECT_EQ(quit.Count(), 0);
    EXPECT_TRUE(window.own.empty());
}

// The window pointer stays null, so both paths must check it before setting the mark. The flag and
// the quit request do not depend on there being a window.
TEST(Responder, WithoutAWindowTheFlagIsStillKept)
{
    CResponder responder;
    responder.m_lDirtyParam = companion::kDirtyStateIndex;
    responder.SetHostParameter(companion::kDirtyStateIndex, 1.0f);
    EXPECT_TRUE(responder.m_bDirty);
    QuitRecorder quit;
    responder.SetHostParameter(companion::kQuitIndex, 0.0f);
    EXPECT_FALSE(responder.m_bDirty);
    EXPECT_EQ(quit.Count(), 1);
}

TEST(Responder, ReachedThroughTheHostsAutomationCallback)
{
    CVst2Host host;
    CResponder responder;
    RecordingWindow window;
    Arm(responder, &window);
    // The host hands automation on through this pointer: the index argument arrives as the
    // parameter index and the last float as its value, so 1.0 makes the responder dirty.
    host.m_pMainHost = &responder;
    // A plug-in of this host reports through audioMasterAutomate; an unknown effect is not
    // routed, so the host itself is asked directly here.
    host.OnAudioMasterCallback(nullptr, audioMasterAutomate, companion::kDirtyStateIndex, 0,
                               nullptr, 1.0f);
    EXPECT_TRUE(responder.m_bDirty);
    QuitRecorder quit;
    // This request reaches the quit handler without passing through the responder's quit index.
    // That is why the flag stays set and the window log below has no "clean" entry.
    host.OnAudioMasterCallback(nullptr, audioMasterVendorSpecific, 0, 0, nullptr, 1.0f);
    EXPECT_EQ(quit.Count(), 1);
    EXPECT_TRUE(responder.m_bDirty) << "the host's own quit request does not clear the flag";
    EXPECT_EQ(window.own, std::vector<std::string>{"edited"});
}
