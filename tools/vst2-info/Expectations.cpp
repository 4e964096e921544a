/*
 * Reads the expected failures into a list and finds the entry that covers a plug-in, step and
 * result. Load stops at the first malformed line, and the entries before it stay in the list.
 * Match and MarkChecked set separate flags on the entries, which All exposes, and both compare
 * plug-ins through Names.
 */
#include "Expectations.h"

#include <fnmatch.h>

#include <fstream>
#include <sstream>

namespace
{
// Trailing slashes go first, so a folder has a name too: /a/Foo.vst/ gives Foo.vst.
std::string FileName(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool Names(const SExpectation& line, const std::string& path)
{
    const bool full = line.strPlugin.find('/') != std::string::npos;
    const std::string subject = full ? path : FileName(path);
    return fnmatch(line.strPlugin.c_str(), subject.c_str(), 0) == 0;
}
} // namespace

bool CExpectations::Load(const std::string& file, std::string& error)
{
    std::ifstream in(file);
    if (!in)
    {
        error = file + ": cannot be read";
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text))
    {
        ++number;
        std::istringstream fields(text);
        SExpectation line;
        std::string step, result;
        if (!(fields >> line.strPlugin) || line.strPlugin[0] == '#') continue;
        fields >> step >> result;
        // The reason is the rest of the line, spaces included; a line that ends after its result
        // leaves it empty and is refused below.
        std::getline(fields >> std::ws, line.strReason);
        line.iStep = StepByName(step);
        line.iLine = number;
        const bool known = ResultByWord(result, line.eResult) &&
                           (line.eResult == EResult::Fail || line.eResult == EResult::Crash ||
                            line.eResult == EResult::Hang);
        if (line.iStep < 0 || !known || line.strReason.empty())
        {
            error = file + ":" + std::to_string(number) +
                    ": expected PLUG-IN STEP fail|crash|hang REASON";
            return false;
        }
        m_vctLines.push_back(line);
    }
    return true;
}

void CExpectations::MarkChecked(const std::string& path, int step)
{
    for (SExpectation& line : m_vctLines)
        if (line.iStep == step && Names(line, path)) line.bChecked = true;
}

const SExpectation* CExpectations::Match(const std::string& path, int step, EResult result)
{
    // The first fitting entry wins, so a later duplicate is not marked as seen, although
    // MarkChecked marks both.
    for (SExpectation& line : m_vctLines)
    {
        if (line.iStep != step || line.eResult != result || !Names(line, path)) continue;
        line.bSeen = true;
        return &line;
    }
    return nullptr;
}
