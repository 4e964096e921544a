/*
 * Stores scan entries in a text file and reads them back. ReadCache and UpdateCache share
 * ReadCacheText and ParseCacheText, so both treat a missing, oversized or foreign file as an empty
 * cache. UpdateCache makes the folder, takes the lock, and only then reads, merges and writes;
 * reading before locking could lose what another scan wrote in between.
 */
#include "ScanCache.h"

#include "FileBytes.h"
#include "ScanFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace nuv
{
namespace
{
const char kHeader[] = "nuvvsthost-plugin-cache 1";
constexpr long kMaxCacheBytes = 64L << 20;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // A bare file name lies in the current folder, and "/x" lies in "/"; these two results are
    // also where MakeFolders stops climbing.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `folder` and those above it, private to the user as a cache folder should be.
bool MakeFolders(const std::string& folder)
{
    struct stat status;
    if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    if (folder != "/" && folder != "." && !MakeFolders(FolderOf(folder))) return false;
    // EEXIST counts as success because another process may make the same folder between the stat
    // and this call.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// An exclusive lock on the lock file beside the cache, held until Release or destruction.
class CCacheLock
{
public:
    bool Take(const std::string& cache, std::string& error)
    {
        const std::string path = cache + ".lock";
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
        {
            error = path + ": " + strerror(errno);
            return false;
        }
        // flock waits until the lock is free; a signal can interrupt the wait, so EINTR tries
        // again. On any other error the descriptor stays in m_fd for the destructor to close.
        while (flock(m_fd, LOCK_EX) != 0)
            if (errno != EINTR)
            {
                error = path + ": cannot lock: " + strerror(errno);
                return false;
            }
        return true;
    }
    ~CCacheLock()
    {
        if (m_fd >= 0) close(m_fd); // closing the descriptor releases the lock
    }

private:
    int m_fd = -1;
};
} // namespace

std::string DefaultCachePath()
{
    const char* xdg = getenv("XDG_CACHE_HOME");
    std::string base;
    // A relative XDG_CACHE_HOME is ignored, as the cache would then move with the current folder.
    // With HOME unset or empty too, the result is "/tmp/.cache/nuvvsthost/plugins.cache".
    if (xdg && xdg[0] == '/')
        base = xdg;
    else
    {
        const char* home = getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.cache";
    }
    return base + "/nuvvsthost/plugins.cache";
}

namespace
{
// The cache file's whole text; true with an empty text when there is no file.
bool ReadCacheText(const std::string& path, std::string& text, std::string& note)
{
    text.clear();
    note.clear();
    long length = 0;
    // Cleared first so that an error left by an earlier call is not taken for this one's; a null
    // result with errno still 0 is read as an empty file.
    errno = 0;
    const std::unique_ptr<char[]> bytes = ReadFileBytes(path.c_str(), 1, kMaxCacheBytes, length);
    if (!bytes)
    {
        const int error = errno;
        if (error == ENOENT || error == 0) return true; // no cache yet, or an empty file
        note = path + ": " + strerror(error);
        // Too large a file is reported as readable but empty, so that a scan can replace it; other
        // errors make the read fail.
        if (error != EFBIG) return false;
        note += "; the next scan replaces it";
        return true;
    }
    text.assign(bytes.get(), static_cast<size_t>(length));
    return true;
}
} // namespace

bool ReadCache(const std::string& path, std::vector<SScanEntry>& entries, std::string& note)
{
    entries.clear();
    std::string text;
    if (!ReadCacheText(path, text, note)) return false;
    if (!text.empty() && !ParseCacheText(text, entries))
        note = path + ": not a cache of this version; the next scan replaces it";
    return true;
}

bool ParseCacheText(const std::string& text, std::vector<SScanEntry>& entries)
{
    entries.clear();
    size_t start = text.find('\n');
    // The whole first line must equal the header, so a longer version number such as "12" does not
    // pass for "1".
    if (start == std::string::npos || text.compare(0, start, kHeader) != 0) return false;
    ++start;
    // Maps a path to its index in `entries`, so a repeated path overwrites the earlier entry in
    // place and keeps its position.
    std::map<std::string, size_t> seen;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        SScanEntry entry;
        if (ParseEntryLine(text.substr(start, end - start), entry))
        {
            const auto at = seen.find(entry.strPath);
            if (at == seen.end())
            {
                seen[entry.strPath] = entries.size();
                entries.push_back(entry);
            }
            else
                entries[at->second] = entry; // a path twice: the later line counts
        }
        start = end + 1;
    }
    return true;
}

bool UpdateCache(const std::string& path, const std::vector<SScanEntry>& found,
                 const std::vector<std::string>& walked, std::vector<SScanEntry>& merged,
                 std::string& error)
{
    if (!MakeFolders(FolderOf(path)))
    {
        error = FolderOf(path) + ": cannot make the cache folder: " + strerror(errno);
        return false;
    }
    CCacheLock lock;
    if (!lock.Take(path, error)) return false;
    std::vector<SScanEntry> current;
    std::string old, note;
    // A cache that cannot be read, or of another version, is replaced.
    if (ReadCacheText(path, old, note)) ParseCacheText(old, current);
    std::map<std::string, SScanEntry> byPath;
    for (const SScanEntry& entry : current)
    {
        // Entries below a walked folder are dropped first and the found ones put in afterwards.
        // The other order would throw away the fresh findings, which lie in those same folders.
        const bool gone =
            std::any_of(walked.begin(), walked.end(),
                        [&](const std::string& f) { return IsUnder(entry.strPath, f); });
        if (!gone) byPath[entry.strPath] = entry;
    }
    for (const SScanEntry& entry : found)
        byPath[entry.strPath] = entry;
    merged.clear();
    std::string text = std::string(kHeader) + "\n";
    // The map yields the paths in sorted order, so equal contents give equal text; the comparison
    // with `old` below relies on that.
    for (const auto& item : byPath)
    {
        merged.push_back(item.second);
        text += EntryLine(item.second) + "\n";
    }
    // Nothing new (a warm scan): the file stays as it is, not even synced again.
    if (text == old) return true;
    if (!WriteFileBytes(path.c_str(), text.data(), static_cast<long>(text.size())))
    {
        error = path + ": cannot write the cache: " + strerror(errno);
        return false;
    }
    return true;
}
} // namespace nuv
