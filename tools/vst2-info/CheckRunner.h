// Runs the check over many plug-ins: one child process per plug-in (the tool run again), a
// time limit per step, up to N children at a time. A child that crashes or hangs in a step is
// reported at that step and killed, and a new child goes on with the steps after it.
#pragma once

#include "CheckSteps.h"
#include "ChildProcess.h"

#include <functional>
#include <string>
#include <vector>

struct SStepOutcome
{
    EResult eResult = EResult::NotApplicable;
    bool bRun = false;           // requested and reached
    std::string strNote;         // a short line on what was found
    std::string strFacts = "{}"; // the step's facts, a JSON object
    double dSeconds = 0.0;
};

struct SPluginOutcome
{
    std::string strPath;
    std::string strName;
    SStepOutcome steps[kStepCount];
    // The end of what the plug-in printed in a child that crashed or hung; empty otherwise.
    std::string strOutput;
    // What the plug-in printed on standard output and error in all its children (the end of
    // each child's, when long), kept apart from the check's own output.
    std::string strPrinted;
};

struct SRunnerConfig
{
    std::string strSelf; // this tool's executable, run again for every child
    bool bSteps[kStepCount] = {};
    double dStepSeconds = 60.0;
    int iJobs = 1;
    std::string strShotsDir;
    int iLevel = 5;           // the strictness level, handed to every child
    unsigned long ulSeed = 1; // the fuzz step's first seed and rounds
    long lRepeat = 1;
};

class CCheckRunner
{
public:
    explicit CCheckRunner(const SRunnerConfig& config) : m_config(config) {}

    // Checks every path; `finished` is called for each plug-in in the order of `paths`, as soon
    // as it and all before it are done.
    void Run(const std::vector<std::string>& paths,
             const std::function<void(const SPluginOutcome&)>& finished);

private:
    struct SChild;
    bool Spawn(size_t plugin, int firstStep, SChild& child, std::string& error);
    void HandleLine(SChild& child, const std::string& line);
    void Finish(SChild& child, const SChildEnd& end);

    SRunnerConfig m_config;
    std::vector<SPluginOutcome> m_vctOutcomes;
    // Per plug-in: the first step not yet handed to a child (kStepCount once all are done).
    std::vector<int> m_vctPending;
};
