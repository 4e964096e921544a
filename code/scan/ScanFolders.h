// Where plug-ins are looked for, and the candidate files found there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuv
{
// The folders a scan walks when none is named: those in VST_PATH and LXVST_PATH (lists of
// folders separated by ':'), then ~/.vst, ~/.lxvst, /usr/local/lib/vst, /usr/local/lib/lxvst,
// /usr/lib/vst and /usr/lib/lxvst (on macOS ~/Library/Audio/Plug-Ins/VST and
// /Library/Audio/Plug-Ins/VST). Each once, in that order; folders that do not exist are kept
// (the walk skips them), so that plug-ins removed with their folder leave the cache too.
std::vector<std::string> DefaultScanFolders();

// `path` made absolute against the current folder, with "." parts, repeated and trailing
// slashes taken out; links are not resolved.
std::string AbsolutePath(const std::string& path);

// The candidate files under `folders`: shared objects (".so"; ".dylib" is not a VST2 form)
// and ".vst" bundle folders, whose inside is not walked further. Folders are walked to a depth
// of 8, through links, each real folder once; a file reached by two paths (a link to a folder,
// as Debian's iem.at is in both vst and lxvst) is taken once, at the first path. In each folder
// the names are taken in byte order.
std::vector<std::string> FindCandidates(const std::vector<std::string>& folders);

// Whether `path` lies in `folder` or below it (both absolute).
bool IsUnder(const std::string& path, const std::string& folder);

// What identifies a candidate's content without reading it: for a file its size and
// modification time; for a bundle folder the sum of the sizes and the latest modification time
// of the files inside. False when the candidate cannot be looked at.
bool CandidateStamp(const std::string& path, long long& size, long long& modified);
// The content hash of a candidate: of the file, or of the bundle's files and their names.
bool CandidateHash(const std::string& path, uint64_t& hash);
} // namespace nuv
