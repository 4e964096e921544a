/*
 * Converts one scan entry to a line of tab-separated key=value fields and back. EntryLine builds
 * the line through Field, which escapes and shortens each value; ParseEntryLine splits it, undoes
 * the escapes and hands each pair to ParseField, which checks it by type. Because tabs and line
 * breaks inside values are escaped, a raw tab ends a field and a raw line break ends an entry. A
 * key or format changed on one side must be changed on the other.
 */
#include "ScanEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace nuv
{
namespace
{
// Limits on what a line may carry: the line comes from a file or a process that is not trusted.
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxPath = 4096; // PATH_MAX on Linux
// Children beyond this number are still checked while reading but not stored.
constexpr size_t kMaxShellChildren = 4096;

size_t Limit(const std::string& key)
{
    return key == "path" ? kMaxPath : kMaxText;
}

void Escape(const std::string& text, size_t limit, std::string& out)
{
    // The limit applies to the text before escaping, so the written value can be up to twice as
    // long. Unescape measures the restored text, so a value cut here is not cut again there.
    for (char c : text.substr(0, limit))
    {
        switch (c)
        {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

bool Unescape(const std::string& text, size_t limit, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape and makes the value invalid, as does
        // an unknown letter after one.
        if (++i == text.size()) return false;
        switch (text[i])
        {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    if (out.size() > limit) out.resize(limit);
    return true;
}

void Field(std::string& line, const char* key, const std::string& value)
{
    // The separator goes before each field but the first, so the line neither starts nor ends with
    // a tab.
    if (!line.empty()) line += '\t';
    line += key;
    line += '=';
    Escape(value, Limit(key), line);
}

void Field(std::string& line, const char* key, long long value)
{
    Field(line, key, std::to_string(value));
}

bool ParseSigned(const std::string& text, long long& value)
{
    // Twenty characters are enough for the longest 64-bit value, "-9223372036854775808".
    if (text.empty() || text.size() > 20) return false;
    // strtoll sets errno on overflow but does not clear it on success, so it must be 0 beforehand.
    // The test of `end` then refuses text after the number, such as "12x".
    errno = 0;
    char* end = nullptr;
    value = strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

bool ParseLong(const std::string& text, long& value)
{
    long long wide = 0;
    // The range is fixed at 32 bits, so a line reads the same whether long has 32 or 64 bits.
    if (!ParseSigned(text, wide) || wide < -2147483648LL || wide > 2147483647LL) return false;
    value = static_cast<long>(wide);
    return true;
}

bool ParseId(const std::string& text, uint32_t& value)
{
    long long wide = 0;
    if (!ParseSigned(text, wide) || wide < 0 || wide > 0xffffffffLL) return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

bool ParseHash(const std::string& text, uint64_t& value)
{
    // Sixteen digits of four bits each fill the 64 bits exactly; one more would push the first
    // digit out.
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (char c : text)
    {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        // Only lower case is accepted, which is what EntryLine writes. "1f" gives 1, then 1 << 4 |
        // 15 = 31.
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

bool ParseStatus(const std::string& text, EScanStatus& status)
{
    // Compares with StatusWord's own output, so reading and writing cannot drift apart. A new
    // status has to be added to this list as well, or its lines will be refused.
    for (EScanStatus s :
         {EScanStatus::Ok, EScanStatus::Failed, EScanStatus::Crashed, EScanStatus::Hung})
        if (text == StatusWord(s))
        {
            status = s;
            return true;
        }
    return false;
}

// "ID:name" of a shell's child.
bool ParseShellChild(const std::string& text, SShellChild& child)
{
    const size_t colon = text.find(':');
    // Cut at the first colon, so the name may hold more of them: "77:Comp: Wide" gives ID 77 and
    // the name "Comp: Wide". The comma expression stores the name and yields true.
    return colon != std::string::npos && ParseId(text.substr(0, colon), child.uiId) &&
           (child.strName = text.substr(colon + 1), true);
}

// Returns false for a value that does not fit its key, which makes ParseEntryLine refuse the whole
// line. A repeated key overwrites the earlier value, except "shell", which adds one child each
// time.
bool ParseField(const std::string& key, const std::string& value, SScanEntry& e)
{
    long flag = 0;
    if (key == "path") return !value.empty() && (e.strPath = value, true);
    if (key == "size") return ParseSigned(value, e.llSize);
    if (key == "mtime") return ParseSigned(value, e.llModified);
    if (key == "hash") return ParseHash(value, e.ullHash);
    if (key == "status") return ParseStatus(value, e.eStatus);
    if (key == "reason") return e.strReason = value, true;
    if (key == "name") return e.strName = value, true;
    if (key == "vendor") return e.strVendor = value, true;
    if (key == "product") return e.strProduct = value, true;
    if (key == "id") return ParseId(value, e.uiUniqueId);
    if (key == "version") return ParseLong(value, e.lVersion);
    if (key == "category") return ParseLong(value, e.lCategory);
    if (key == "instrument") return ParseLong(value, flag) && (e.bInstrument = flag != 0, true);
    if (key == "inputs") return ParseLong(value, e.lInputs);
    if (key == "outputs") return ParseLong(value, e.lOutputs);
    if (key == "midi_inputs") return ParseLong(value, e.lMidiInputs);
    if (key == "midi_outputs") return ParseLong(value, e.lMidiOutputs);
    if (key == "parameters") return ParseLong(value, e.lParameters);
    if (key == "programs") return ParseLong(value, e.lPrograms);
    if (key == "editor") return ParseLong(value, flag) && (e.bEditor = flag != 0, true);
    if (key == "latency") return ParseLong(value, e.lLatency);
    if (key == "scanned_at") return ParseSigned(value, e.llScannedAt);
    if (key == "seconds")
    {
        char* end = nullptr;
        e.dSeconds = strtod(value.c_str(), &end);
        // The two comparisons also refuse "nan" and "inf", which strtod accepts.
        return end && *end == 0 && e.dSeconds >= 0.0 && e.dSeconds < 1e9;
    }
    if (key == "shell")
    {
        SShellChild child;
        if (!ParseShellChild(value, child)) return false;
        if (e.vctShellChildren.size() < kMaxShellChildren) e.vctShellChildren.push_back(child);
        return true;
    }
    return true; // a key of a newer writer
}
} // namespace

const char* StatusWord(EScanStatus status)
{
    switch (status)
    {
    case EScanStatus::Ok:
        return "ok";
    case EScanStatus::Failed:
        return "failed";
    case EScanStatus::Crashed:
        return "crashed";
    case EScanStatus::Hung:
        return "hung";
    }
    // Reached only by a value outside the enumeration, which is reported as a failure.
    return "failed";
}

const char* CategoryWord(long category)
{
    static const char* const kWords[] = {"unknown",     "effect",      "synth",  "analysis",
                                         "mastering",   "spacializer", "roomfx", "surround",
                                         "restoration", "offline",     "shell",  "generator"};
    // The number can be negative or beyond the table, since ParseLong lets any 32-bit value
    // through. The bound follows the table's size: 3 gives "analysis", 12 gives "unknown".
    if (category < 0 || category >= static_cast<long>(sizeof(kWords) / sizeof(kWords[0])))
        return "unknown";
    return kWords[category];
}

std::string EntryLine(const SScanEntry& e)
{
    std::string line;
    char hash[17];
    // Sixteen digits with leading zeros, plus the terminating null, fill the buffer exactly.
    snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(e.ullHash));
    char seconds[32];
    // Times are kept to the millisecond, so 0.0004 is written as "0.000".
    snprintf(seconds, sizeof(seconds), "%.3f", e.dSeconds);
    Field(line, "path", e.strPath);
    Field(line, "size", e.llSize);
    Field(line, "mtime", e.llModified);
    Field(line, "hash", hash);
    Field(line, "status", StatusWord(e.eStatus));
    if (!e.strReason.empty()) Field(line, "reason", e.strReason);
    Field(line, "name", e.strName);
    Field(line, "vendor", e.strVendor);
    Field(line, "product", e.strProduct);
    Field(line, "id", static_cast<long long>(e.uiUniqueId));
    Field(line, "version", e.lVersion);
    Field(line, "category", e.lCategory);
    Field(line, "instrument", e.bInstrument ? 1 : 0);
    Field(line, "inputs", e.lInputs);
    Field(line, "outputs", e.lOutputs);
    Field(line, "midi_inputs", e.lMidiInputs);
    Field(line, "midi_outputs", e.lMidiOutputs);
    Field(line, "parameters", e.lParameters);
    Field(line, "programs", e.lPrograms);
    Field(line, "editor", e.bEditor ? 1 : 0);
    Field(line, "latency", e.lLatency);
    // One "shell" field for each child, in order; the text limit covers the ID, the colon and the
    // name together.
    for (const SShellChild& child : e.vctShellChildren)
        Field(line, "shell", std::to_string(child.uiId) + ":" + child.strName);
    Field(line, "seconds", seconds);
    Field(line, "scanned_at", e.llScannedAt);
    return line;
}

bool ParseEntryLine(const std::string& line, SScanEntry& entry)
{
    // Starting from a fresh entry keeps values of a previous line out of keys that this line
    // lacks. After a false return the entry may be partly filled.
    entry = SScanEntry();
    size_t start = 0;
    std::string value;
    while (start < line.size())
    {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) tab = line.size();
        const std::string field = line.substr(start, tab - start);
        start = tab + 1;
        // The first '=' ends the key, so values may contain more of them.
        const size_t equals = field.find('=');
        const std::string key = field.substr(0, equals);
        // The test for a missing '=' must stay first: equals + 1 would wrap to 0 and the whole
        // field would be taken as the value. An empty field, from two tabs in a row, is refused
        // here too.
        if (equals == std::string::npos || !Unescape(field.substr(equals + 1), Limit(key), value) ||
            !ParseField(key, value, entry))
            return false;
    }
    // An entry is identified by its path, so a line without one, such as an empty line, does not
    // count as read.
    return !entry.strPath.empty();
}
} // namespace nuv
