/*
 * Turns the outcomes of the plug-ins into text lines or one JSON document, and keeps the totals
 * for the summary and the exit status. Begin comes first, Add once per plug-in, End last. Add
 * matches each fault against the expected failures and updates the counters before it passes the
 * outcome to PrintText or WriteJson. Text goes out at once, while JSON is collected in m_json,
 * opened by the constructor and written by End.
 */
#include "CheckReport.h"
#include "CheckLevels.h"
#include "NumberText.h"

#include <cstring>

namespace
{
// Pass and NotApplicable are no problem; only the other three are matched against the expected
// failures.
bool IsProblem(EResult result)
{
    return result == EResult::Fail || result == EResult::Crash || result == EResult::Hang;
}

// The summary's columns: the results in the order a reader looks for them.
const EResult kSummaryOrder[kResultCount] = {EResult::Pass, EResult::Fail, EResult::Crash,
                                             EResult::Hang, EResult::NotApplicable};

// Wide enough for the step's name and for a five-letter word such as "xfail", plus two spaces:
// "load" gets 7 columns, "midi-out" 10. The heads and the rows both use it, which keeps them
// aligned.
int ColumnWidth(int step)
{
    return std::max(static_cast<int>(strlen(StepName(step))), 5) + 2;
}

// The last lines of what a plug-in printed, at most `count`.
std::vector<std::string> LastLines(const std::string& text, size_t count)
{
    // Walks back from the end of the text and puts each line found at the front, so the lines keep
    // their order.
    std::vector<std::string> lines;
    size_t end = text.size();
    while (end > 0 && lines.size() < count)
    {
        if (text[end - 1] == '\n')
        {
            // Steps over line ends, so blank lines are neither returned nor counted: "a\n\nb\n"
            // gives "a" and "b".
            --end;
            continue;
        }
        const size_t start = text.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        lines.insert(lines.begin(), text.substr(from, end - from));
        end = from;
    }
    return lines;
}
} // namespace

// Only a problem becomes "xfail"; a pass keeps its own word even when `expected` is set.
const char* CCheckReport::Word(EResult result, bool expected)
{
    return expected && IsProblem(result) ? "xfail" : ResultWord(result);
}

CCheckReport::CCheckReport(const bool steps[kStepCount], CExpectations& expectations,
                           bool listGiven, bool json, FILE* out)
    : m_expectations(expectations), m_bListGiven(listGiven), m_bJson(json), m_pOut(out)
{
    std::copy(steps, steps + kStepCount, m_bSteps);
    if (!m_bJson) return;
    // The object and the plugins array stay open here: Add appends one object per plug-in and End
    // closes both.
    m_json.BeginObject();
    m_json.Field("tool", "vst2-info");
    m_json.Field("version", NUV_VERSION);
    m_json.Key("plugins");
    m_json.BeginArray();
}

void CCheckReport::Begin()
{
    if (m_bJson) return;
    for (int s = 0; s < kStepCount; ++s)
        if (m_bSteps[s]) fprintf(m_pOut, "%-*s", ColumnWidth(s), StepName(s));
    fprintf(m_pOut, "plug-in\n");
    fflush(m_pOut);
}

void CCheckReport::Add(const SPluginOutcome& outcome)
{
    ++m_lPlugins;
    // The reason for each expected fault, by step; PrintText and WriteJson take an empty entry as
    // not expected.
    std::vector<std::string> expected(kStepCount);
    for (int s = 0; s < kStepCount; ++s)
    {
        if (!m_bSteps[s]) continue;
        const EResult result = outcome.steps[s].eResult;
        // Only a step that ran and is judged at this level counts as checked. Otherwise End would
        // list an expected failure as not seen although nothing had looked for it.
        if (outcome.steps[s].bRun && StepJudged(s, m_iLevel))
            m_expectations.MarkChecked(outcome.strPath, s);
        const SExpectation* line =
            IsProblem(result) ? m_expectations.Match(outcome.strPath, s, result) : nullptr;
        if (line)
        {
            // An expected fault is counted under xfail alone. It skips the result counters and
            // m_lUnexpected, so it does not change the exit status.
            expected[s] = line->strReason;
            ++m_lExpectedSeen;
            ++m_lExpected[s];
            continue;
        }
        ++m_lCounts[s][static_cast<int>(result)];
        if (IsProblem(result)) ++m_lUnexpected;
    }
    if (m_bJson)
        WriteJson(outcome, expected);
    else
        PrintText(outcome, expected);
}

void CCheckReport::PrintText(const SPluginOutcome& outcome,
                             const std::vector<std::string>& expected)
{
    for (int s = 0; s < kStepCount; ++s)
        if (m_bSteps[s])
            fprintf(m_pOut, "%-*s", ColumnWidth(s),
                    Word(outcome.steps[s].eResult, !expected[s].empty()));
    fprintf(m_pOut, "%s", outcome.strPath.c_str());
    if (!outcome.strName.empty()) fprintf(m_pOut, " \"%s\"", outcome.strName.c_str());
    // Said only where the plug-in loaded; otherwise the failed load already explains the missing
    // steps.
    if (!m_strEditorNotRun.empty() && outcome.steps[kStepLoad].eResult == EResult::Pass)
        fprintf(m_pOut, " (editor steps not run: %s)", m_strEditorNotRun.c_str());
    fprintf(m_pOut, "\n");
    for (int s = 0; s < kStepCount; ++s)
    {
        const SStepOutcome& step = outcome.steps[s];
        // Steps without a fault get no note in the text, while the JSON document has the note of
        // every chosen step.
        if (!m_bSteps[s] || !IsProblem(step.eResult)) continue;
        fprintf(m_pOut, "    %s: %s\n", StepName(s), step.strNote.c_str());
        if (!expected[s].empty())
            fprintf(m_pOut, "      expected (%s): %s\n", ResultWord(step.eResult),
                    expected[s].c_str());
        else if (m_bListGiven)
            fprintf(m_pOut, "      NOT EXPECTED\n");
    }
    // A glimpse of what was printed, three lines at most; the JSON document carries the kept text
    // in full.
    for (const std::string& line : LastLines(outcome.strOutput, 3))
        fprintf(m_pOut, "    | %s\n", line.c_str());
    fflush(m_pOut);
}

void CCheckReport::WriteJson(const SPluginOutcome& outcome,
                             const std::vector<std::string>& expected)
{
    m_json.BeginObject();
    m_json.Field("path", outcome.strPath);
    m_json.Key("name");
    if (outcome.strName.empty())
        m_json.Null();
    else
        m_json.String(outcome.strName);
    m_json.Key("editor_steps_not_run");
    if (m_strEditorNotRun.empty())
        m_json.Null();
    else
        m_json.String(m_strEditorNotRun);
    m_json.Key("steps");
    m_json.BeginObject();
    for (int s = 0; s < kStepCount; ++s)
    {
        if (!m_bSteps[s]) continue;
        const SStepOutcome& step = outcome.steps[s];
        m_json.Key(StepName(s));
        m_json.BeginObject();
        // For an expected crash this is "xfail", while "seen" below still says what happened.
        m_json.Field("result", Word(step.eResult, !expected[s].empty()));
        // What happened, also for an expected fault: fail, crash or hang.
        m_json.Field("seen", ResultWord(step.eResult));
        m_json.Field("note", step.strNote);
        m_json.Field("seconds", step.dSeconds);
        m_json.Key("expected");
        if (expected[s].empty())
            m_json.Null();
        else
            m_json.String(expected[s]);
        m_json.Key("facts");
        // The facts are JSON text already and go in unquoted, so they must be a complete value or
        // the whole document breaks.
        m_json.Raw(step.strFacts);
        m_json.EndObject();
    }
    m_json.EndObject();
    m_json.Key("unexpected");
    m_json.BeginArray();
    // The names of the steps that made this plug-in count against the exit status, so a reader
    // need not work them out from the step objects.
    for (int s = 0; s < kStepCount; ++s)
        if (m_bSteps[s] && IsProblem(outcome.steps[s].eResult) && expected[s].empty())
            m_json.String(StepName(s));
    m_json.EndArray();
    // "printed" gathers the output of all the plug-in's child processes, "output" only that of a
    // child which crashed or hung.
    m_json.Key("printed");
    if (outcome.strPrinted.empty())
        m_json.Null();
    else
        m_json.String(outcome.strPrinted);
    m_json.Key("output");
    if (outcome.strOutput.empty())
        m_json.Null();
    else
        m_json.String(outcome.strOutput);
    m_json.EndObject();
}

void CCheckReport::End(double seconds)
{
    // Expected failures whose step was checked without the fault turning up, a sign that the list
    // may be out of date. They are reported but leave the exit status as it is.
    std::vector<const SExpectation*> unseen;
    for (const SExpectation& line : m_expectations.All())
        if (line.bChecked && !line.bSeen) unseen.push_back(&line);
    if (m_bJson)
    {
        // Closes the plugins array that the constructor opened; the last EndObject below closes
        // the document itself.
        m_json.EndArray();
        m_json.Key("summary");
        m_json.BeginObject();
        m_json.Field("plugins", m_lPlugins);
        m_json.Field("seconds", seconds);
        m_json.Key("steps");
        m_json.BeginObject();
        for (int s = 0; s < kStepCount; ++s)
        {
            if (!m_bSteps[s]) continue;
            m_json.Key(StepName(s));
            m_json.BeginObject();
            // Each result has a field even when its count is 0, so every step object has the same
            // keys.
            for (EResult r : kSummaryOrder)
                m_json.Field(ResultWord(r), m_lCounts[s][static_cast<int>(r)]);
            m_json.Field("xfail", m_lExpected[s]);
            m_json.EndObject();
        }
        m_json.EndObject();
        m_json.Field("unexpected", m_lUnexpected);
        m_json.Field("expected", m_lExpectedSeen);
        m_json.Key("expected_not_seen");
        m_json.BeginArray();
        for (const SExpectation* line : unseen)
        {
            m_json.BeginObject();
            m_json.Field("plugin", line->strPlugin);
            m_json.Field("step", StepName(line->iStep));
            m_json.Field("result", ResultWord(line->eResult));
            m_json.Field("line", line->iLine);
            m_json.EndObject();
        }
        m_json.EndArray();
        m_json.EndObject();
        m_json.EndObject();
        // The document is written in one piece, so nothing of it appears before the last plug-in
        // is done.
        fputs(m_json.Text().c_str(), m_pOut);
        fflush(m_pOut);
        return;
    }
    fprintf(m_pOut, "\nsummary: %ld plug-in%s in %s s\n", m_lPlugins, m_lPlugins == 1 ? "" : "s",
            FormatNumber("%.1f", seconds).c_str());
    // The step column as wide as the longest step's name that was run, 13 at least.
    int stepWidth = 13;
    for (int s = 0; s < kStepCount; ++s)
        if (m_bSteps[s]) stepWidth = std::max(stepWidth, static_cast<int>(strlen(StepName(s))) + 1);
    fprintf(m_pOut, "  %-*s", stepWidth, "step");
    for (EResult r : kSummaryOrder)
        fprintf(m_pOut, "%7s", ResultWord(r));
    fprintf(m_pOut, "%7s\n", "xfail");
    for (int s = 0; s < kStepCount; ++s)
    {
        if (!m_bSteps[s]) continue;
        fprintf(m_pOut, "  %-*s", stepWidth, StepName(s));
        // These counts leave out expected faults, which stand in the xfail column: a step with two
        // crashes, one of them expected, shows 1 under crash and 1 under xfail.
        for (EResult r : kSummaryOrder)
            fprintf(m_pOut, "%7ld", m_lCounts[s][static_cast<int>(r)]);
        fprintf(m_pOut, "%7ld\n", m_lExpected[s]);
    }
    fprintf(m_pOut, "  expected failures seen: %ld; not expected: %ld\n", m_lExpectedSeen,
            m_lUnexpected);
    for (const SExpectation* line : unseen)
        fprintf(m_pOut, "  expected but not seen (line %d): %s %s %s\n", line->iLine,
                line->strPlugin.c_str(), StepName(line->iStep), ResultWord(line->eResult));
    fflush(m_pOut);
}
