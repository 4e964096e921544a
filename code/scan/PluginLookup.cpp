/*
 * Turns what a user typed for a plug-in into a file path and, for a plug-in inside a shell, also
 * into what names it there. ResolvePlugin drives this: it splits off a part after an '@', lets
 * path-like text through unchanged, and otherwise reads the cache and asks FindPlugin. When
 * nothing matched and an examiner is set, it scans and asks once more. FindPlugin works only on
 * the entries it is handed, so both rounds follow the same matching rules.
 */
#include "PluginLookup.h"

#include "ScanCache.h"
#include "Scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace nuv
{
namespace
{
bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test has to come first: for a text shorter than the tail the subtraction would wrap
    // around and compare would throw.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Lower(const std::string& text)
{
    std::string lower = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of a UTF-8 name can be where char is signed.
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The file's name without its folder and extension: "DragonflyRoomReverb-vst".
std::string Stem(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // A dot in first place does not start an extension, so ".so" stays whole, while
    // "/p/Room.v2.so" loses only its last part and gives "Room.v2".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The IDs `text` may stand for: a number, or four characters.
std::vector<uint32_t> IdsOf(const std::string& text)
{
    std::vector<uint32_t> ids;
    // Both readings are kept when both apply: "1234" gives 825373492 (0x31323334, the first
    // character in the top byte) and also 1234.
    if (text.size() == 4)
        ids.push_back(static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
                      static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
                      static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
                      static_cast<unsigned char>(text[3]));
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Ten digits at most keep strtoull far from overflowing, in hexadecimal too. A ten-digit value
    // can still exceed 32 bits, such as 4294967296, and is dropped by the range test below.
    const bool allDigits = !digits.empty() && digits.size() <= 10 &&
                           std::all_of(digits.begin(), digits.end(),
                                       [hex](char c) {
                                           return hex ? isxdigit(static_cast<unsigned char>(c))
                                                      : isdigit(static_cast<unsigned char>(c));
                                       });
    if (allDigits)
    {
        const unsigned long long value = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
        if (value <= 0xffffffffULL) ids.push_back(static_cast<uint32_t>(value));
    }
    return ids;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string Describe(const SScanEntry& e)
{
    char id[16];
    snprintf(id, sizeof(id), "%u", e.uiUniqueId);
    std::string fourcc;
    // The bytes are taken from the top down, the order in which IdsOf packs them, so a fully
    // printable code can be typed back as a name. Other bytes show as a dot: 0x41420043 becomes
    // 'AB.C'.
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const unsigned char c = static_cast<unsigned char>(e.uiUniqueId >> shift);
        fourcc += isprint(c) ? static_cast<char>(c) : '.';
    }
    return "  " + e.strPath + "  (" + (e.strName.empty() ? "no name" : Quoted(e.strName)) +
           ", ID " + id + " '" + fourcc + "'" + (e.strVendor.empty() ? "" : ", " + e.strVendor) +
           ")";
}
} // namespace

bool LooksLikePath(const std::string& text)
{
    // A '/' or a known ending settles it without looking at the disk, so a missing file still
    // counts as a path. The stat at the end is relative to the current folder, so a file there
    // wins over a cached plug-in of the same name.
    if (text.find('/') != std::string::npos) return true;
    for (const char* tail : {".so", ".vst", ".dylib"})
        if (EndsWith(Lower(text), tail)) return true;
    struct stat status;
    return stat(text.c_str(), &status) == 0;
}

SLookup FindPlugin(const std::vector<SScanEntry>& entries, const std::string& text)
{
    SLookup lookup;
    const std::string wanted = Lower(text);
    const std::vector<uint32_t> ids = IdsOf(text);
    // These point into `entries`, which outlives the call's use of them; whatever is returned is
    // copied into `lookup`.
    std::vector<const SScanEntry*> exact, partial;
    const SScanEntry* shell = nullptr;
    uint32_t shellId = 0;
    for (const SScanEntry& e : entries)
    {
        if (e.Blocked()) continue;
        // An ID of 0 never matches here: the text "0" would otherwise name every entry whose ID is
        // 0.
        const bool byId =
            std::find(ids.begin(), ids.end(), e.uiUniqueId) != ids.end() && e.uiUniqueId != 0;
        if (byId ||
            (!wanted.empty() && (Lower(e.strName) == wanted || Lower(e.strProduct) == wanted ||
                                 Lower(Stem(e.strPath)) == wanted)))
            exact.push_back(&e);
        else if (!wanted.empty() && Lower(e.strName).find(wanted) != std::string::npos)
            partial.push_back(&e);
        for (const SShellChild& child : e.vctShellChildren)
            if (Lower(child.strName) == wanted ||
                std::find(ids.begin(), ids.end(), child.uiId) != ids.end())
            {
                shell = &e;
                shellId = child.uiId;
            }
    }
    // Partial matches count only when there is no exact one, so "Reverb" finds the plug-in of that
    // name even with a "Reverb Deluxe" beside it.
    const std::vector<const SScanEntry*>& matches = exact.empty() ? partial : exact;
    if (matches.size() == 1)
    {
        lookup.eResult = ELookup::Found;
        lookup.strPath = matches[0]->strPath;
        lookup.vctCandidates.push_back(*matches[0]);
        return lookup;
    }
    if (matches.size() > 1)
    {
        lookup.eResult = ELookup::Ambiguous;
        // When all candidates share one ID, giving the ID would be just as ambiguous, so the
        // message then offers only the path.
        const bool sameId = std::all_of(matches.begin(), matches.end(),
                                        [&](const SScanEntry* e)
                                        { return e->uiUniqueId == matches[0]->uiUniqueId; });
        lookup.strMessage = Quoted(text) + " names " + std::to_string(matches.size()) +
                            " plug-ins; give one by its path" +
                            (sameId ? std::string(":") : std::string(" or unique ID:"));
        for (const SScanEntry* e : matches)
        {
            lookup.vctCandidates.push_back(*e);
            lookup.strMessage += "\n" + Describe(*e);
        }
        return lookup;
    }
    // Reached only when no entry matched by itself, so a plug-in file takes precedence over a
    // shell's child of the same name. With several matching children, the last one seen is used.
    if (shell)
    {
        lookup.eResult = ELookup::InShell;
        lookup.strPath = shell->strPath;
        lookup.vctCandidates.push_back(*shell);
        lookup.uiShellId = shellId;
        lookup.strMessage = Quoted(text) + " is a plug-in inside the shell " + shell->strPath +
                            ": name it as " + shell->strPath + "@" + text;
        return lookup;
    }
    lookup.strMessage = "no plug-in named " + Quoted(text) + " or with that unique ID";
    return lookup;
}

bool SplitShellPlugin(const std::string& text, std::string& plugin, std::string& shellPlugin)
{
    struct stat info;
    if (text.empty() || stat(text.c_str(), &info) == 0) return false;
    size_t cut = std::string::npos;
    for (size_t at = text.rfind('@'); at != std::string::npos && at > 0;
         at = text.rfind('@', at - 1))
        if (stat(text.substr(0, at).c_str(), &info) == 0)
        {
            cut = at;
            break;
        }
    if (cut == std::string::npos) cut = text.rfind('@');
    if (cut == std::string::npos || cut == 0 || cut + 1 == text.size()) return false;
    plugin = text.substr(0, cut);
    shellPlugin = text.substr(cut + 1);
    return true;
}

bool ResolvePlugin(const std::string& text, const SResolveSettings& settings, std::string& path,
                   std::string& error, std::string* shellPlugin)
{
    if (shellPlugin)
    {
        shellPlugin->clear();
        std::string shell, inside;
        if (SplitShellPlugin(text, shell, inside))
        {
            // The inner call passes no `shellPlugin`, so the left part is not split again and must
            // name a file itself, not another shell's child.
            if (!ResolvePlugin(shell, settings, path, error)) return false;
            *shellPlugin = inside;
            return true;
        }
    }
    if (LooksLikePath(text))
    {
        path = text;
        return true;
    }
    const std::string cache = settings.strCache.empty() ? DefaultCachePath() : settings.strCache;
    std::vector<SScanEntry> entries;
    std::string note;
    // A missing cache is no failure here: it reads as no entries, which leads to NotFound and so
    // to the scan below.
    if (!ReadCache(cache, entries, note))
    {
        error = note;
        return false;
    }
    SLookup lookup = FindPlugin(entries, text);
    // Only NotFound causes a scan; an ambiguous name is reported straight away.
    if (lookup.eResult == ELookup::NotFound && !settings.vctExaminer.empty())
    {
        // Not known yet: perhaps installed since the last scan, or never scanned.
        if (settings.fnScanning)
            settings.fnScanning(Quoted(text) + " is not in the plug-in cache " + cache +
                                "; scanning the plug-in folders");
        SScanSettings scan;
        scan.strCache = cache;
        scan.vctExaminer = settings.vctExaminer;
        scan.iJobs = settings.iJobs;
        scan.dSeconds = settings.dSeconds;
        const SScanOutcome outcome = Scan(scan);
        lookup = FindPlugin(outcome.vctCache, text);
    }
    if (lookup.eResult == ELookup::Found)
    {
        path = lookup.strPath;
        return true;
    }
    // The ID is handed back rather than the text typed. A caller that gave no `shellPlugin` falls
    // through and gets FindPlugin's message as the error.
    if (lookup.eResult == ELookup::InShell && shellPlugin)
    {
        path = lookup.strPath;
        *shellPlugin = std::to_string(lookup.uiShellId);
        return true;
    }
    error = lookup.strMessage;
    if (lookup.eResult == ELookup::NotFound)
        error += " in the plug-in cache " + cache + " (vst2-info --scan updates it)";
    return false;
}
} // namespace nuv
