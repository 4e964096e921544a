// What the isolation's tests share: the worker and the dying plug-in built here, the process's
// own shared regions and descriptors counted, and a wait for a process to be gone.
#pragma once

#include "IsolatedPlugin.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace nuvtest
{
inline void UseBuiltWorker()
{
    nuv::CIsolatedPlugin::SetDefaultWorkerPath(NUV_WORKER_PATH);
}

// The shared regions this process has mapped.
inline int MappedRegions()
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps) return -1;
    char line[1024];
    int count = 0;
    while (fgets(line, sizeof(line), maps))
        if (strstr(line, "nuv-isolation")) ++count;
    fclose(maps);
    return count;
}

// The descriptors open in process `pid` ("self" for this one).
inline int OpenDescriptors(const std::string& pid = "self")
{
    DIR* folder = opendir(("/proc/" + pid + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count - (pid == "self" ? 1 : 0); // the folder's own descriptor
}

// Whether the process has ended (gone, or a zombie that only its parent's reaping keeps),
// waited for up to `seconds`.
inline bool ProcessGone(long pid, double seconds = 20.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        if (FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r"))
        {
            char line[512] = {};
            const bool read = fgets(line, sizeof(line), stat) != nullptr;
            fclose(stat);
            const char* end = strrchr(line, ')');
            if (read && end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X')) return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Sets an environment variable for the life of the object.
class CScopedEnvironment
{
public:
    CScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnvironment() { unsetenv(m_name); }

private:
    const char* m_name;
};
} // namespace nuvtest
