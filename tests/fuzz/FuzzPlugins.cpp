/*
 * Both plug-ins come from the same probe library, and the script's state at each load sets them
 * apart, so the constructor alternates between filling the script and loading. WriteInput and
 * RemoveInput then work on one path fixed there.
 */
#include "FuzzPlugins.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
CVst2Plugin* LoadProbe(CVst2Host& host)
{
    std::string path = NUV_PROBE_PATH;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    if (!plugin) throw std::runtime_error("the probe does not load");
    return plugin;
}
} // namespace

CFuzzPlugins& CFuzzPlugins::Get()
{
    static CFuzzPlugins* plugins = new CFuzzPlugins(); // never destroyed: used up to the exit
    return *plugins;
}

CFuzzPlugins::CFuzzPlugins() : m_pValues(nullptr), m_pChunks(nullptr), m_szInputPath{}
{
    ProbeScript& s = m_Probe.Script();
    s.numPrograms = 4;
    s.numParams = 8;
    m_pValues = LoadProbe(m_Host);

    // Set only after the first load; the 4 programs and 8 parameters stay in force for the second.
    s.flags |= effFlagsProgramChunks;
    s.programChunkSize = 64;
    s.bankChunkSize = 256;
    for (size_t i = 0; i < sizeof(s.programChunk); ++i)
        s.programChunk[i] = static_cast<char>(i);
    // Values wrap at a byte: index 86 gives 258, stored as 2.
    for (size_t i = 0; i < sizeof(s.bankChunk); ++i)
        s.bankChunk[i] = static_cast<char>(i * 3);
    m_pChunks = LoadProbe(m_Host);

    // The process ID keeps fuzzers running in parallel off each other's file.
    snprintf(m_szInputPath, sizeof(m_szInputPath), "/tmp/nuv-fuzz-input-%ld",
             static_cast<long>(getpid()));
}

void CFuzzPlugins::ClearCalls()
{
    m_Probe.ClearCalls();
}

char* CFuzzPlugins::WriteInput(const uint8_t* data, size_t size)
{
    FILE* file = fopen(m_szInputPath, "wb");
    if (!file) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    // Buffered bytes may fail to reach the disk only here.
    if (fclose(file) != 0) abort();
    return m_szInputPath;
}

void CFuzzPlugins::RemoveInput()
{
    remove(m_szInputPath);
}
