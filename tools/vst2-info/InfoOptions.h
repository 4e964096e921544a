// The command line of vst2-info: its options, their defaults, and the usage text.
#pragma once

#include "CheckLevels.h"
#include "CheckSteps.h"
#include "FileActions.h"
#include "ScanCommands.h"

#include <algorithm>
#include <string>
#include <vector>

constexpr long kDefaultMaxList = 128;
constexpr double kDefaultStepSeconds = 60.0;

struct SOptions
{
    bool bInitialise = true;
    long lMaxList = kDefaultMaxList;
    bool bJson = false;
    std::vector<SFileAction> vctFileActions;

    bool bCheck = false;
    bool bChild = false;
    bool bSteps[kStepCount];
    bool bStepsGiven = false;
    int iLevel = kDefaultLevel;
    unsigned long ulSeed = 1;
    long lRepeat = 1;
    long lJobs = 1;
    double dStepSeconds = kDefaultStepSeconds;
    std::string strExpect;
    std::string strShots;
    int iReportFd = -1;
    SScanCommand scan;

    std::vector<std::string> vctPaths;
    // For each path, the shell's plug-in that PATH@NAME names, or empty (after resolving).
    std::vector<std::string> vctShellPlugins;

    SOptions() { std::fill(bSteps, bSteps + kStepCount, true); }
};

// Parses the command line; returns -1 to go on, or the exit status (after printing the usage
// or the reason the command line was refused).
int ParseOptions(int argc, char** argv, SOptions& options);
