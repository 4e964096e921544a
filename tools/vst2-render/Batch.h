// A batch: each job rendered by a child process of this program, at most N at once, so that a
// plug-in that crashes or hangs on one file ends only that file's render.
#pragma once

#include "AudioFiles.h"
#include "RenderFile.h"
#include "RenderOptions.h"

#include <string>
#include <vector>

// What one job's child process reports: its figures as one JSON object, and how it went.
struct SJobResult
{
    bool bOk = false;
    std::string strError; // one line naming the file and the cause
    std::string strJson;  // the file's JSON object
    std::vector<std::string> vctWarnings;
};

// Runs `jobs` through children started as `self` with `args` (the command line without the
// program's name) and the job's index; `results` in the order of the jobs.
void RenderBatch(const std::string& self, const std::vector<std::string>& args,
                 const SRenderOptions& options, const std::vector<SRenderJob>& jobs, bool progress,
                 std::vector<SJobResult>& results);

// The child's side: writes a job's result on `fd`: a line per warning, a status line and the
// JSON object.
bool WriteJobResult(int fd, const SFileFigures& figures);

// The child's side while it renders: tells the parent on `fd` the output's temporary file, and
// the frames written at most every 200 ms, which the parent takes as progress. A child is
// stopped only when it has made no progress for the time limit.
class CProgressReporter : public COutputWatcher
{
public:
    explicit CProgressReporter(int fd) : m_iFd(fd) {}
    void Started(const std::string& temporary) override;
    void Wrote(int64_t frames) override;

private:
    int m_iFd;
    double m_dLast = -1.0;
};
