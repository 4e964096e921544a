/*
 * Checks each plug-in in child processes of the tool itself, so that a crash or a hang ends a
 * child and not the whole run. Run keeps up to iJobs children going, reads their report lines and
 * hands the outcomes on in the order of the paths. HandleLine turns the lines into step results
 * and tracks where the child is. When a child ends, Finish uses that to blame a step if need be,
 * and sets in m_vctPending the step from which a new child goes on.
 */
#include "CheckRunner.h"

#include "ChildProcess.h"
#include "NumberText.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr size_t kOutputKept = 4000;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

// One running child and its place in the steps. `current`, `next` and `lastEnded` follow its
// report lines, and Finish reads them to tell which step a sudden end belongs to.
struct CCheckRunner::SChild
{
    CChildProcess process{kOutputKept};
    size_t plugin = 0;
    bool first = true;         // the plug-in's first child, whose load step counts
    int firstStep = kStepLoad; // the first step after loading that this child runs
    int current = -1;          // the step begun and not ended
    int next = kStepLoad;      // the step the child comes to next; -1 when none is left
    int lastEnded = -1;
    Clock::time_point stepStart;
};

bool CCheckRunner::Spawn(size_t plugin, int firstStep, SChild& child, std::string& error)
{
    std::string steps;
    for (int s = firstStep; s < kStepCount; ++s)
        if (m_config.bSteps[s]) steps += std::string(steps.empty() ? "" : ",") + StepName(s);
    // The 3 after --report-fd must match the descriptor given to Start below. The limit is printed
    // with 17 digits so that the child reads back the same double.
    std::vector<std::string> args = {m_config.strSelf, "--check-child",
                                     "--report-fd",    "3",
                                     "--steps",        steps.empty() ? std::string("load") : steps,
                                     "--step-seconds", FormatNumber("%.17g", m_config.dStepSeconds),
                                     "--level",        std::to_string(m_config.iLevel),
                                     "--seed",         std::to_string(m_config.ulSeed),
                                     "--repeat",       std::to_string(m_config.lRepeat)};
    if (!m_config.strShotsDir.empty())
    {
        args.push_back("--shots");
        args.push_back(m_config.strShotsDir);
    }
    // Ends the options, so that a path beginning with a dash is not taken for one.
    args.push_back("--");
    args.push_back(m_vctOutcomes[plugin].strPath);
    if (!child.process.Start(args, 3, m_config.dStepSeconds, error)) return false;
    child.plugin = plugin;
    child.first = firstStep == kStepLoad;
    child.firstStep = firstStep;
    // Loading comes first in each child, whatever step it is to go on from, so a death before any
    // report is put down to loading.
    child.next = kStepLoad;
    child.stepStart = Clock::now();
    return true;
}

// Takes one report line: "name <text>", "begin <step>", or "end <step> <result>" followed by a
// tab, the note, and optionally another tab and the facts. Other lines are ignored.
void CCheckRunner::HandleLine(SChild& child, const std::string& line)
{
    SPluginOutcome& outcome = m_vctOutcomes[child.plugin];
    if (line.compare(0, 5, "name ") == 0)
    {
        if (outcome.strName.empty()) outcome.strName = line.substr(5);
        return;
    }
    if (line.compare(0, 6, "begin ") == 0)
    {
        child.current = StepByName(line.substr(6));
        child.stepStart = Clock::now();
        // The limit holds for each step, not for the whole child, so it starts again here.
        child.process.SetTimeLimit(m_config.dStepSeconds);
        return;
    }
    if (line.compare(0, 4, "end ") != 0) return;
    // In "end audio fail" plus a tab, the space is at 9 and the tab at 14, which gives "audio" and
    // "fail".
    const size_t space = line.find(' ', 4);
    const size_t tab = line.find('\t');
    if (space == std::string::npos || tab == std::string::npos) return;
    const int step = StepByName(line.substr(4, space - 4));
    EResult result;
    if (step < 0 || !ResultByWord(line.substr(space + 1, tab - space - 1), result)) return;
    const size_t tab2 = line.find('\t', tab + 1);
    const std::string note =
        line.substr(tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1);
    const std::string facts = tab2 == std::string::npos ? "{}" : line.substr(tab2 + 1);

    child.current = -1;
    child.lastEnded = step;
    child.next = -1;
    // The step to blame if the child dies before its next "begin". After a second load it starts
    // at firstStep: a child going on from latency has that as its next step, not editor.
    for (int s = std::max(step + 1, child.firstStep); s < kStepCount; ++s)
        if (m_config.bSteps[s])
        {
            child.next = s;
            break;
        }
    child.process.SetTimeLimit(m_config.dStepSeconds);

    if (step == kStepLoad && !child.first)
    {
        // A child that goes on after a crash loads the plug-in again; its first load counted.
        if (result == EResult::Pass) return;
        // m_vctPending still holds the step this child was started for; results that earlier
        // children delivered are kept.
        for (int s = m_vctPending[child.plugin]; s < kStepCount; ++s)
            if (m_config.bSteps[s] && !outcome.steps[s].bRun)
                outcome.steps[s].strNote = "not run: the plug-in did not load again";
        child.next = -1;
        return;
    }
    SStepOutcome& stepOutcome = outcome.steps[step];
    stepOutcome.eResult = result;
    stepOutcome.bRun = true;
    stepOutcome.strNote = note;
    stepOutcome.strFacts = facts.empty() ? "{}" : facts;
    stepOutcome.dSeconds = SecondsSince(child.stepStart);
    if (step == kStepLoad && result != EResult::Pass)
    {
        for (int s = kStepLoad + 1; s < kStepCount; ++s)
            if (m_config.bSteps[s]) outcome.steps[s].strNote = "not run: the plug-in did not load";
        // Nothing more is due from this child, so a clean exit now is not taken for a crash.
        child.next = -1;
    }
}

void CCheckRunner::Finish(SChild& child, const SChildEnd& end)
{
    const bool killed = end.bKilled;
    SPluginOutcome& outcome = m_vctOutcomes[child.plugin];
    int& pending = m_vctPending[child.plugin];
    // Means that nothing is left to run; only a fault with chosen steps after it changes this
    // below.
    pending = kStepCount;
    const bool normal = end.Exited() && end.ExitCode() == 0;
    // The step that was under way or, between two steps, the one about to begin.
    int blamed = child.current >= 0 ? child.current : child.next;
    // A bad end after the last step is put down to unload, such as a crash while the process
    // exits.
    if (blamed < 0 && !normal && m_config.bSteps[kStepUnload]) blamed = kStepUnload;
    // Exit code 0 alone is not enough: a plug-in that calls exit(0) within a step still gets that
    // step blamed.
    if (blamed < 0 || (normal && child.current < 0 && child.next < 0)) return;
    if (!child.first && blamed == kStepLoad)
    {
        // The plug-in died while loaded again: what was left is not run.
        for (int s = kStepLoad + 1; s < kStepCount; ++s)
            if (m_config.bSteps[s] && !outcome.steps[s].bRun)
                outcome.steps[s].strNote = "not run: the plug-in ended while loaded again";
        return;
    }
    SStepOutcome& stepOutcome = outcome.steps[blamed];
    // Unload had already reported its result, which is now replaced; the note says that the fault
    // came later.
    const bool afterUnload = blamed == kStepUnload && child.lastEnded == kStepUnload;
    stepOutcome.bRun = true;
    stepOutcome.dSeconds = SecondsSince(child.stepStart);
    if (killed)
    {
        stepOutcome.eResult = EResult::Hang;
        stepOutcome.strNote = std::string(afterUnload ? "after unload, " : "") +
                              "no answer within " + FormatNumber("%.0f", m_config.dStepSeconds) +
                              " s; the process was killed";
    }
    else
    {
        stepOutcome.eResult = EResult::Crash;
        stepOutcome.strNote = (afterUnload ? "after unload, " : "") + end.Describe();
    }
    stepOutcome.strFacts = "{}";
    outcome.strOutput = child.process.Output();
    if (blamed == kStepLoad)
    {
        for (int s = kStepLoad + 1; s < kStepCount; ++s)
            if (m_config.bSteps[s]) outcome.steps[s].strNote = "not run: the plug-in did not load";
        return;
    }
    // The steps after the one that failed so go on in a new child.
    for (int s = blamed + 1; s < kStepCount; ++s)
        if (m_config.bSteps[s])
        {
            // Going on after the blamed step keeps a plug-in that crashes there from being started
            // on it again and again. After a crash in state, the new child begins with alloc if
            // that is chosen.
            pending = s;
            break;
        }
}

void CCheckRunner::Run(const std::vector<std::string>& paths,
                       const std::function<void(const SPluginOutcome&)>& finished)
{
    m_vctOutcomes.assign(paths.size(), SPluginOutcome());
    m_vctPending.assign(paths.size(), kStepLoad);
    for (size_t i = 0; i < paths.size(); ++i)
        m_vctOutcomes[i].strPath = paths[i];
    std::vector<bool> done(paths.size(), false), running(paths.size(), false);
    std::deque<size_t> queue;
    for (size_t i = 0; i < paths.size(); ++i)
        queue.push_back(i);
    std::vector<std::unique_ptr<SChild>> children;
    size_t reported = 0;
    // With no job at all the loop below would never start a child and never end.
    const int jobs = std::max(1, m_config.iJobs);

    while (reported < paths.size())
    {
        while (static_cast<int>(children.size()) < jobs && !queue.empty())
        {
            const size_t plugin = queue.front();
            queue.pop_front();
            std::unique_ptr<SChild> child(new SChild);
            std::string error;
            // Without a child there will be no report, so the plug-in is marked done here;
            // otherwise the loop would wait for it for ever.
            if (!Spawn(plugin, m_vctPending[plugin], *child, error))
            {
                SStepOutcome& load = m_vctOutcomes[plugin].steps[kStepLoad];
                load.eResult = EResult::Fail;
                load.bRun = true;
                load.strNote = "no child process: " + error;
                done[plugin] = true;
                continue;
            }
            running[plugin] = true;
            children.push_back(std::move(child));
        }

        std::vector<CChildProcess*> processes;
        for (const auto& child : children)
            processes.push_back(&child->process);
        WaitForChildren(processes, 50);

        for (size_t c = 0; c < children.size();)
        {
            SChild& child = *children[c];
            // Reports are taken in before the time limit is looked at, since a "begin" or "end"
            // that has just arrived renews it.
            child.process.Read();
            std::string line;
            while (child.process.TakeReportLine(line))
                HandleLine(child, line);
            const bool ended = child.process.HasEnded();
            const bool killed = !ended && child.process.PastTimeLimit();
            if (!ended && !killed)
            {
                ++c;
                continue;
            }
            const SChildEnd end = child.process.Finish(killed);
            // Added to, not replaced, because a plug-in may go through several children.
            m_vctOutcomes[child.plugin].strPrinted += child.process.Output();
            // Whatever the child wrote before it ended is still in the pipes.
            while (child.process.TakeReportLine(line))
                HandleLine(child, line);
            // Has to follow the last report lines: a step whose "end" was still in the pipe would
            // otherwise be blamed.
            Finish(child, end);
            // Copied because erasing the child below destroys it and leaves the reference invalid.
            const size_t plugin = child.plugin;
            running[plugin] = false;
            // Steps are left, so the plug-in goes to the head of the queue and is finished before
            // new ones are begun.
            if (m_vctPending[plugin] < kStepCount)
                queue.push_front(plugin);
            else
                done[plugin] = true;
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(c));
        }

        // Keeps the order of the paths: if the second plug-in is done before the first, its
        // outcome waits until the first is reported.
        while (reported < paths.size() && done[reported])
            finished(m_vctOutcomes[reported++]);
    }
}
