// What the check prints: one line per plug-in with a word per step, notes under it for every
// step that did not pass, and a summary by result; or all of it as one JSON document.
#pragma once

#include "CheckRunner.h"
#include "Expectations.h"
#include "JsonWriter.h"

#include <cstdio>
#include <string>

class CCheckReport
{
public:
    // `listGiven`: an expected-failure list is in use, and what is not on it is marked so.
    CCheckReport(const bool steps[kStepCount], CExpectations& expectations, bool listGiven,
                 bool json, FILE* out);

    // Why the editor steps are not run (no X display), said on every plug-in's line.
    void SetEditorStepsNotRun(const std::string& reason) { m_strEditorNotRun = reason; }
    // The strictness level: an expected failure of a step that does not fail at it (alloc
    // below level 9) is not looked for.
    void SetLevel(int level) { m_iLevel = level; }
    // The column heads (text only).
    void Begin();
    // One plug-in's results, printed at once as text or kept for the JSON document.
    void Add(const SPluginOutcome& outcome);
    // The summary, or the whole JSON document.
    void End(double seconds);
    // The word of a step's result as printed: "xfail" for an expected fault.
    static const char* Word(EResult result, bool expected);
    // 0 when nothing went wrong that was not expected; 1 otherwise.
    int ExitStatus() const { return m_lUnexpected > 0 ? 1 : 0; }

private:
    void PrintText(const SPluginOutcome& outcome, const std::vector<std::string>& expected);
    void WriteJson(const SPluginOutcome& outcome, const std::vector<std::string>& expected);

    bool m_bSteps[kStepCount];
    CExpectations& m_expectations;
    bool m_bListGiven;
    bool m_bJson;
    FILE* m_pOut;
    CJsonWriter m_json;
    long m_lPlugins = 0;
    long m_lUnexpected = 0;
    long m_lExpectedSeen = 0;
    long m_lCounts[kStepCount][kResultCount] = {};
    // Per step, the faults that the expected-failure list expects (counted apart from fail,
    // crash and hang).
    long m_lExpected[kStepCount] = {};
    std::string m_strEditorNotRun;
    int m_iLevel = 5;
};
