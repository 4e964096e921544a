/*
 * Turns a list of folders into an ordered list of plug-in candidates, and gives a candidate a
 * quick stamp and a content hash by which an earlier finding can be matched to it. Folder names go
 * through AbsolutePath before they are compared or walked. The walks of one FindCandidates call
 * share two sets of device and inode pairs, so a folder or file met again by another path is
 * passed over. CandidateStamp and CandidateHash list a bundle through the same BundleFiles.
 */
#include "ScanFolders.h"

#include "ContentHash.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace nuv
{
namespace
{
constexpr int kMaxDepth = 8;
constexpr size_t kMaxBundleFiles = 256;
using FileKey = std::pair<dev_t, ino_t>;

bool EndsWith(const std::string& text, const char* tail)
{
    const std::string end(tail);
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A null list, as getenv gives for an unset variable, adds nothing, and empty parts are dropped.
// For "/a::/b:" the parts start at 0, 3, 4 and 7, and just "/a" and "/b" are added.
void AddList(const char* list, std::vector<std::string>& folders)
{
    if (!list) return;
    const std::string text(list);
    size_t start = 0;
    while (start <= text.size())
    {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) colon = text.size();
        if (colon > start) folders.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

// readdir promises no order; without the sort, the path kept for a file reached twice and the hash
// of a bundle could vary between runs. A folder that cannot be opened gives an empty list.
std::vector<std::string> SortedNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsCandidateName(const std::string& name, bool folder)
{
    if (folder) return EndsWith(name, ".vst");
#if defined(__APPLE__)
    return false;
#else
    return EndsWith(name, ".so");
#endif
}

void Walk(const std::string& folder, int depth, std::set<FileKey>& folders,
          std::set<FileKey>& files, std::vector<std::string>& found)
{
    struct stat status;
    if (depth > kMaxDepth || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    // stat follows links, so a link back to a parent folder would lead round in a circle; the
    // device and inode pair ends that at the second visit.
    if (!folders.insert({status.st_dev, status.st_ino}).second) return;
    for (const std::string& name : SortedNames(folder))
    {
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        if (stat(path.c_str(), &status) != 0) continue;
        const bool isFolder = S_ISDIR(status.st_mode);
        // A folder that is a candidate is recorded here and not entered; a folder with another
        // name, even one ending in ".so", is walked.
        if (IsCandidateName(name, isFolder) && (isFolder || S_ISREG(status.st_mode)))
        {
            if (files.insert({status.st_dev, status.st_ino}).second) found.push_back(path);
        }
        else if (isFolder)
            Walk(path, depth + 1, folders, files, found);
    }
}

// The regular files inside a bundle, by their path relative to it, in byte order.
void BundleFiles(const std::string& root, const std::string& relative, int depth,
                 std::vector<std::string>& files)
{
    if (depth > kMaxDepth) return;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : SortedNames(folder))
    {
        if (files.size() >= kMaxBundleFiles) return;
        const std::string inner = relative.empty() ? name : relative + "/" + name;
        struct stat status;
        // lstat does not follow links, so a linked folder is not entered and cannot form a loop.
        // The link itself is listed like a file.
        if (lstat((root + "/" + inner).c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) BundleFiles(root, inner, depth + 1, files);
        if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) files.push_back(inner);
    }
}

long long Nanoseconds(const struct stat& status)
{
#if defined(__APPLE__)
    return static_cast<long long>(status.st_mtimespec.tv_sec) * 1000000000LL +
           status.st_mtimespec.tv_nsec;
#else
    return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
#endif
}
} // namespace

std::vector<std::string> DefaultScanFolders()
{
    std::vector<std::string> folders;
    AddList(getenv("VST_PATH"), folders);
    AddList(getenv("LXVST_PATH"), folders);
    const char* home = getenv("HOME");
    const std::string homeDir = home && *home ? home : "";
#if defined(__APPLE__)
    if (!homeDir.empty()) folders.push_back(homeDir + "/Library/Audio/Plug-Ins/VST");
    folders.push_back("/Library/Audio/Plug-Ins/VST");
#else
    if (!homeDir.empty())
    {
        folders.push_back(homeDir + "/.vst");
        folders.push_back(homeDir + "/.lxvst");
    }
    for (const char* folder :
         {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"})
        folders.push_back(folder);
#endif
    std::vector<std::string> unique;
    for (const std::string& folder : folders)
    {
        const std::string absolute = AbsolutePath(folder);
        if (std::find(unique.begin(), unique.end(), absolute) == unique.end())
            unique.push_back(absolute);
    }
    return unique;
}

// "/usr//lib/./vst/" becomes "/usr/lib/vst", and an empty path becomes the current folder. A ".."
// part stays: cancelling it against the part before could name another folder when that part is a
// link.
std::string AbsolutePath(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/')
    {
        char here[PATH_MAX];
        full = std::string(getcwd(here, sizeof(here)) ? here : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < full.size())
    {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

std::vector<std::string> FindCandidates(const std::vector<std::string>& folders)
{
    std::set<FileKey> seenFolders, seenFiles;
    std::vector<std::string> found;
    for (const std::string& folder : folders)
        Walk(AbsolutePath(folder), 0, seenFolders, seenFiles, found);
    return found;
}

bool IsUnder(const std::string& path, const std::string& folder)
{
    // The root already ends in the slash that the test below looks for, so it needs its own case.
    // That test keeps "/usr/lib/vst2/a.so" out of "/usr/lib/vst".
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

bool CandidateStamp(const std::string& path, long long& size, long long& modified)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    size = static_cast<long long>(status.st_size);
    modified = Nanoseconds(status);
    if (!S_ISDIR(status.st_mode)) return S_ISREG(status.st_mode);
    std::vector<std::string> files;
    BundleFiles(path, "", 0, files);
    // The folder's own size is dropped, but its time stays as the starting value of the maximum,
    // so a name added or removed directly in the bundle normally shows too. Files of 100 and 40
    // bytes give 140.
    size = 0;
    for (const std::string& file : files)
    {
        if (stat((path + "/" + file).c_str(), &status) != 0) continue;
        size += static_cast<long long>(status.st_size);
        modified = std::max(modified, Nanoseconds(status));
    }
    return true;
}

bool CandidateHash(const std::string& path, uint64_t& hash)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode)) return HashFile(path, hash);
    std::vector<std::string> files;
    BundleFiles(path, "", 0, files);
    std::string combined;
    for (const std::string& file : files)
    {
        uint64_t part = 0;
        if (!HashFile(path + "/" + file, part)) part = 0;
        // A file name cannot contain a zero byte, so ending both parts with one keeps neighbouring
        // names and numbers from running together. A file that cannot be hashed counts as 0, and
        // the bundle still gets a hash.
        combined += file + '\0' + std::to_string(part) + '\0';
    }
    hash = HashBytes(combined.data(), combined.size());
    return true;
}
} // namespace nuv
