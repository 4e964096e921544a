// A batch: each job rendered by a child process of this program, at most N at once, so that a
// plug-in that crashes or hangs on one file ends only that file's render.
#pragma once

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
};

// Runs `jobs` through children started as `self` with `args` (the command line without the
// program's name) and the job's index; `results` in the order of the jobs.
void RenderBatch(const std::string& self, const std::vector<std::string>& args,
                 const SRenderOptions& options, const std::vector<SRenderJob>& jobs, bool progress,
                 std::vector<SJobResult>& results);

// The child's side: writes a job's result as two lines on `fd`.
bool WriteJobResult(int fd, const SFileFigures& figures);
