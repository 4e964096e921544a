#include "OwnExecutable.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace
{
std::string Resolved(const char* path)
{
    char* resolved = realpath(path, nullptr);
    if (!resolved) return std::string();
    const std::string result = resolved;
    free(resolved);
    return result;
}

// The system's own record of the executable.
std::string FromSystem()
{
#if defined(__APPLE__)
    // macOS has no /proc: dyld keeps the path the program was started from, which may hold
    // symbolic links or "..", so it is resolved too. A first call with no room tells the size.
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(static_cast<size_t>(size) + 1, 0);
    if (_NSGetExecutablePath(path.data(), &size) != 0) return std::string();
    return Resolved(path.data());
#else
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return std::string();
    path[length] = 0;
    return path;
#endif
}
} // namespace

std::string OwnExecutable(const char* argv0)
{
    const std::string system = FromSystem();
    if (!system.empty()) return system;
    if (!argv0 || !*argv0) return std::string();
    if (strchr(argv0, '/'))
    {
        const std::string resolved = Resolved(argv0);
        return resolved.empty() ? argv0 : resolved;
    }
    // Started by name: the first executable of that name on PATH, as the shell found it.
    const char* path = getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size())
    {
        const size_t colon = folders.find(':', start);
        std::string folder =
            folders.substr(start, colon == std::string::npos ? colon : colon - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + argv0;
        if (access(candidate.c_str(), X_OK) == 0)
        {
            const std::string resolved = Resolved(candidate.c_str());
            if (!resolved.empty()) return resolved;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return argv0;
}
