// Examines files in child processes, several at a time, each with a time limit: the scan's
// protection against plug-ins that crash or hang while they load. A child is the examiner
// command with the file's path added; it writes its finding as one entry line (ScanEntry.h) on
// descriptor 3 and exits. A child that dies, ends without a finding or overruns its limit is
// killed with its process group and recorded as crashed or hung, with the reason.
#pragma once

#include "ScanEntry.h"

#include <functional>
#include <string>
#include <vector>

namespace nuv
{
// The descriptor on which an examining child writes its entry line.
constexpr int kExamineReportFd = 3;

struct SExamineSettings
{
    std::vector<std::string> vctCommand; // the program and its first arguments
    int iJobs = 1;
    double dSeconds = 30.0; // per file
};

// Examines each of `paths`; the entries come back in the order of `paths`, each with its path
// and how long it took (the identity fields are left to the caller). `done` is called as each
// one ends, in the order they end.
std::vector<SScanEntry> ExamineInChildren(const std::vector<std::string>& paths,
                                          const SExamineSettings& settings,
                                          const std::function<void(const SScanEntry&)>& done);
} // namespace nuv
