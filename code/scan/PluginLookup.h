// Plug-ins named by their name or unique ID instead of their path, found in the scan's cache.
#pragma once

#include "ScanEntry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nuv
{
// Whether a plug-in argument is a path rather than a name: it holds a '/', ends in ".so",
// ".vst" or ".dylib", or names something that exists.
bool LooksLikePath(const std::string& text);

enum class ELookup
{
    Found,
    NotFound,
    Ambiguous, // more than one plug-in answers: the candidates are listed
    InShell,   // the name is a sub-plug-in of a shell: its file and its ID are given
};

struct SLookup
{
    ELookup eResult = ELookup::NotFound;
    std::string strPath;                   // Found, InShell: the file
    std::vector<SScanEntry> vctCandidates; // Ambiguous: every match; Found, InShell: the one
    uint32_t uiShellId = 0;                // InShell: the sub-plug-in's ID
    // A message for the user: the candidates one a line for Ambiguous.
    std::string strMessage;
};

// The entry among `entries` (those that loaded) that `text` names: its unique ID (decimal,
// 0x hexadecimal, or its four characters), else its name, product or file name without
// extension, compared without case, else the one whose name contains `text`. Blocklisted
// entries never match.
SLookup FindPlugin(const std::vector<SScanEntry>& entries, const std::string& text);

struct SResolveSettings
{
    std::string strCache;                 // empty: the default cache
    std::vector<std::string> vctExaminer; // empty: no scan when the name is not in the cache
    int iJobs = 0;
    double dSeconds = 30.0;
    // Told before a scan that a lookup makes, with a line for the user; may be empty.
    std::function<void(const std::string&)> fnScanning;
};

// The file a plug-in argument names: a path as it is, or the plug-in found by FindPlugin in
// the cache. A name that the cache does not hold (or no cache at all) makes a scan of the
// default folders first when an examiner is given, and is looked up again. False with the
// user's message in `error`.
//
// With `shellPlugin`, a shell's sub-plug-in may be named too, and `shellPlugin` gets what
// names it within its shell (empty for a plug-in file of its own): the name of a sub-plug-in
// that the cache lists (its ID, in decimal), or the part after an '@' (SplitShellPlugin).
// Without it, such a name is refused with the form to give it in.
bool ResolvePlugin(const std::string& text, const SResolveSettings& settings, std::string& path,
                   std::string& error, std::string* shellPlugin = nullptr);

// A plug-in argument of the form PLUGIN@NAME: a shell (its path, or its name in the cache) and
// one of its plug-ins (a name or an ID, CVst2Host::LoadPluginNamed). Something that exists as
// given is a path whatever it holds; else the text is cut at the last '@' whose left part
// exists, else at the last '@'. False, with nothing set, for a text with no '@' to cut at
// or with nothing on either side of it.
bool SplitShellPlugin(const std::string& text, std::string& plugin, std::string& shellPlugin);
} // namespace nuv
