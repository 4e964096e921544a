// A scan: the candidate files of the folders, each compared with the cache by its size and
// modification time (and, when those changed, its content hash); what changed or is new is
// examined in child processes (ExamineProcesses.h), and the findings are merged into the cache.
#pragma once

#include "ScanEntry.h"

#include <string>
#include <vector>

namespace nuv
{
struct SScanSettings
{
    std::vector<std::string> vctFolders;  // empty: DefaultScanFolders()
    std::string strCache;                 // empty: DefaultCachePath()
    std::vector<std::string> vctExaminer; // the command that examines one file (path added)
    int iJobs = 0;                        // 0: the number of processors
    double dSeconds = 30.0;               // the time limit of one examination
    bool bRescan = false;                 // examine every file, blocklisted ones too
};

struct SScanOutcome
{
    bool bOk = false;
    std::string strError; // why the cache could not be written (the findings are still here)
    std::string strNote;  // what was odd about the old cache
    std::vector<SScanEntry> vctFound; // an entry per candidate file, in the order found
    std::vector<SScanEntry> vctCache; // the whole cache as written
    long lExamined = 0;               // files examined in a child process
    long lFromCache = 0;              // files whose entry was taken from the cache
    long lRehashed = 0;               // of those, files whose times changed but content did not
    double dSeconds = 0.0;
};

// The number of examinations to run at once by default: the processors online.
int DefaultScanJobs();

// Scans; `outcome.bOk` is false when the cache could not be written or no examiner was given.
SScanOutcome Scan(const SScanSettings& settings);
} // namespace nuv
