// The expected-failure list given with --expect: known faults of plug-ins, one a line, which
// the check reports but which do not make the exit status non-zero.
//
// A line holds the plug-in (its file or folder name, or a full path; shell wildcards allowed),
// the step, the result expected there (fail, crash or hang) and one sentence saying what the
// plug-in does wrong. Empty lines and lines starting with '#' are skipped. The check prints a
// result that a line expects as xfail, with the line's reason.
#pragma once

#include "CheckSteps.h"

#include <string>
#include <vector>

struct SExpectation
{
    std::string strPlugin;
    int iStep = -1;
    EResult eResult = EResult::Fail;
    std::string strReason;
    int iLine = 0;
    bool bSeen = false;
    bool bChecked = false; // its plug-in was checked, and the step ran
};

class CExpectations
{
public:
    // Reads the file; false with `error` set when it cannot be read or a line is malformed.
    bool Load(const std::string& file, std::string& error);
    // The expectation that covers this result of this step of the plug-in at `path`, marked
    // as seen; null when none does.
    const SExpectation* Match(const std::string& path, int step, EResult result);
    // Marks the lines of the plug-in at `path` for `step` as checked: a line that names a
    // plug-in or a step that was not checked is not reported as expected but not seen.
    void MarkChecked(const std::string& path, int step);
    const std::vector<SExpectation>& All() const { return m_vctLines; }

private:
    std::vector<SExpectation> m_vctLines;
};
