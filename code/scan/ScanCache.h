// The scan's cache: one versioned text file, its first line "nuvvsthost-plugin-cache 1" and
// then one entry a line (ScanEntry.h), in the order of the paths. It is replaced whole and
// atomically, under a lock file beside it, so that scans that run at once each merge their
// findings into what the other wrote instead of one losing the other's, and a reader without
// the lock always reads a complete file.
#pragma once

#include "ScanEntry.h"

#include <string>
#include <vector>

namespace nuv
{
// The cache file a scan uses when none is named: $XDG_CACHE_HOME/nuvvsthost/plugins.cache, or
// ~/.cache/nuvvsthost/plugins.cache when XDG_CACHE_HOME is not set or not absolute.
std::string DefaultCachePath();

// The entries of the cache at `path`. A file that is not there gives none and true; so does a
// file of another version or format, which the next scan replaces (`note` then says so). Lines
// that do not read are skipped. False with the reason when the file cannot be read.
bool ReadCache(const std::string& path, std::vector<SScanEntry>& entries, std::string& note);

// The entries of a cache file's whole text; false, with none, for a text that does not begin
// with this version's first line. Lines that do not read are skipped; of a path given twice,
// the later line counts.
bool ParseCacheText(const std::string& text, std::vector<SScanEntry>& entries);

// Merges a scan's findings into the cache at `path` and writes it, under the lock: the entries
// of `found` replace those of their paths, and the entries below `walked` folders that the scan
// did not find (their files are gone) are dropped; every other entry stays as the file held it.
// The folder of the cache is made when missing. `merged` receives the cache as written. False,
// with the reason, when it could not be written; the old file is then unchanged.
bool UpdateCache(const std::string& path, const std::vector<SScanEntry>& found,
                 const std::vector<std::string>& walked, std::vector<SScanEntry>& merged,
                 std::string& error);
} // namespace nuv
