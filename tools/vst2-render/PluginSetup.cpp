// What is set on each plug-in of the chain before a render.
#include "PluginSetup.h"

#include "NumberText.h"
#include "Vst2Plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// Strips spaces and tabs from both ends; blank text gives "". For " Gain " the first kept position
// is 1 and the last 4, so 4 characters are taken.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Compares byte by byte. The casts are needed because tolower is undefined for negative values,
// which a plain char above 127 can have.
bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Gives text such as "0 Cutoff, 3 Drive" for the error messages; each index must be valid for
// `names`.
std::string NameList(const std::vector<std::string>& names, const std::vector<long>& indices)
{
    std::string list;
    for (const long i : indices)
        list += (list.empty() ? "" : ", ") + std::to_string(i) + " " + names[size_t(i)];
    return list;
}

// The system's reason when a file cannot be read, or "".
std::string Unreadable(const std::string& path)
{
    // Opened only to learn the system's reason; the plug-in's loaders are given the path and not
    // this descriptor.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return strerror(errno);
    close(fd);
    return "";
}

// The position in the list is the parameter index, which ResolveParameter hands back.
std::vector<std::string> ParameterNames(CVst2Plugin* plugin)
{
    std::vector<std::string> names;
    const long count = plugin->GetNumParameters();
    for (long i = 0; i < count; ++i)
        names.emplace_back(plugin->GetParameterName(i));
    return names;
}

// Takes 0 and 1 themselves too. The range test is written negated so that a NaN, for which every
// comparison is false, is refused as well; `value` stays untouched on failure.
bool ParseValue(const std::string& text, float& value)
{
    double number;
    if (!ParseDecimal(Trimmed(text), number) || !(number >= 0.0 && number <= 1.0)) return false;
    value = static_cast<float>(number);
    return true;
}
} // namespace

// A key of digits alone is taken as an index and never looked up as a name, so a parameter called
// "2" is reached by its index. Any other key, "-1" included, is searched among the names.
bool ResolveParameter(const std::string& key, const std::vector<std::string>& names, long& index,
                      std::string& error)
{
    const long count = static_cast<long>(names.size());
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos)
    {
        double number;
        // Compared as a double before the cast, so a very long row of digits is reported as out of
        // range and does not overflow a long.
        if (ParseDecimal(key, number) && number < static_cast<double>(count))
        {
            index = static_cast<long>(number);
            return true;
        }
        error = "parameter index " + key + " out of range: the plug-in has " +
                std::to_string(count) + " parameters";
        return false;
    }
    // An exact match wins over loose ones. With parameters "Gain" and "gain", the key "gain" finds
    // just the second, while "GAIN" matches both loosely and is refused as ambiguous.
    std::vector<long> exact, loose;
    for (long i = 0; i < count; ++i)
    {
        if (names[size_t(i)] == key) exact.push_back(i);
        if (SameIgnoringCase(Trimmed(names[size_t(i)]), Trimmed(key))) loose.push_back(i);
    }
    const std::vector<long>& found = exact.empty() ? loose : exact;
    if (found.size() == 1)
    {
        index = found[0];
        return true;
    }
    if (found.size() > 1)
    {
        error = "parameter name \"" + key + "\" is ambiguous: " + NameList(names, found) +
                " (give the index)";
        return false;
    }
    // Every index from 0 up, so that the message can list the whole set of parameters.
    std::vector<long> all(size_t(count), 0);
    for (long i = 0; i < count; ++i)
        all[size_t(i)] = i;
    error = "no parameter named \"" + key +
            "\"; the parameters are: " + (count ? NameList(names, all) : std::string("none"));
    return false;
}

// Cuts the text at commas and each piece at its first colon. On failure `points` may hold the
// points read before the bad one, so it is of use only after true.
bool ParseAutomation(const std::string& text, std::vector<SAutomationPoint>& points,
                     std::string& error)
{
    points.clear();
    size_t start = 0;
    // The <= lets an empty last piece through to be refused, so "" and a trailing comma are
    // errors. For "0:0.2,1.5:1" (11 characters) `start` goes 0, 6, 12 and the loop ends.
    while (start <= text.size())
    {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string point = text.substr(start, comma - start);
        const size_t colon = point.find(':');
        double seconds;
        float value;
        // Evaluated left to right: substr(0, colon) is reached only with a colon found, and
        // `seconds` is read only once parsed. The negated range also refuses a NaN.
        if (colon == std::string::npos || !ParseDecimal(Trimmed(point.substr(0, colon)), seconds) ||
            !(seconds >= 0.0 && seconds < 1e7) || !ParseValue(point.substr(colon + 1), value))
        {
            error = "automation point \"" + point +
                    "\": expected TIME:VALUE, TIME in seconds from 0, VALUE from 0 to 1";
            return false;
        }
        points.push_back({seconds, value});
        start = comma + 1;
    }
    // Stable, so points at the same time keep the order they were typed in: in "1:0,1:1" the value
    // 1 still comes last.
    std::stable_sort(points.begin(), points.end(),
                     [](const SAutomationPoint& a, const SAutomationPoint& b)
                     { return a.seconds < b.seconds; });
    return true;
}

// Works on the plug-in in this process. It stops at the first failure, and what was applied up to
// then stays in the plug-in.
bool ApplyPluginOptions(CVst2Plugin* plugin, const SPluginOptions& options,
                        std::vector<SParameterChange>& changes, std::string& error)
{
    changes.clear();
    std::string path;
    if (!options.strState.empty())
    {
        const std::string reason = Unreadable(options.strState);
        if (!reason.empty()) return (error = options.strState + ": " + reason), false;
        // The loader takes a pointer to writable characters, so it gets a copy and the options
        // stay const. The same holds for the bank and the preset below.
        path = options.strState;
        if (!plugin->FileToState(&path[0]))
            return (error = options.strState +
                            ": not a state file of this plug-in: " + plugin->GetStateFileError()),
                   false;
    }
    if (!options.strFxb.empty())
    {
        const std::string reason = Unreadable(options.strFxb);
        if (!reason.empty()) return (error = options.strFxb + ": " + reason), false;
        path = options.strFxb;
        if (!plugin->ReadBankLenient(&path[0]))
            return (error = options.strFxb +
                            ": not a bank of this plug-in, or damaged (its ID, form or lengths "
                            "do not match)"),
                   false;
    }
    if (options.lProgram >= 0)
    {
        // Counted after the state and bank are in; valid numbers run from 0 to `programs` - 1.
        const long programs = plugin->GetNumPrograms();
        if (options.lProgram >= programs)
            return (error = "--program " + std::to_string(options.lProgram) + ": the plug-in has " +
                            std::to_string(programs) + " programs"),
                   false;
        plugin->SetProgram(options.lProgram);
    }
    // After the program change, because a preset fills the current program; loaded earlier it
    // would land in another one.
    if (!options.strFxp.empty())
    {
        const std::string reason = Unreadable(options.strFxp);
        if (!reason.empty()) return (error = options.strFxp + ": " + reason), false;
        path = options.strFxp;
        if (!plugin->ReadPresetLenient(&path[0], nullptr, 0))
            return (error = options.strFxp +
                            ": not a preset of this plug-in, or damaged (its ID, form or "
                            "lengths do not match)"),
                   false;
    }
    if (options.vctParams.empty() && options.vctAutomations.empty()) return true;
    // Read after the files and the program, so that keys are matched with the names the plug-in
    // gives in its final setup.
    const std::vector<std::string> names = ParameterNames(plugin);
    for (const auto& param : options.vctParams)
    {
        long index;
        float value;
        // ResolveParameter leaves its reason in `error`; the right side is built from it before
        // the assignment replaces it, so the option's text ends up in front.
        if (!ResolveParameter(param.first, names, index, error))
            return (error = "--param " + param.first + "=" + param.second + ": " + error), false;
        if (!ParseValue(param.second, value))
            return (error = "--param " + param.first + "=" + param.second +
                            ": the value must be a number from 0 to 1"),
                   false;
        // Set at once, in command-line order, so when one parameter is given twice the last value
        // stands.
        plugin->SetParameter(index, value);
    }
    for (const auto& automation : options.vctAutomations)
    {
        long index;
        std::vector<SAutomationPoint> points;
        if (!ResolveParameter(automation.first, names, index, error) ||
            !ParseAutomation(automation.second, points, error))
            return (error =
                        "--automate " + automation.first + "=" + automation.second + ": " + error),
                   false;
        // Nothing is set on the plug-in here. The changes are in time order within one --automate,
        // but those of several options follow one another unsorted.
        for (const SAutomationPoint& point : points)
            changes.push_back({index, point.seconds, point.value});
    }
    return true;
}
