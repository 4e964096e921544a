// A test fixture for the state, preset and bank tests: the probe, a host, a scratch folder and
// what the probe received.
#pragma once

#include "FileFixture.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nuvtest
{
class StateFixture : public ::testing::Test
{
protected:
    ProbeHandle probe; // first in, last out: the host closes its plug-ins before the probe goes
    CVst2Host host;
    TempDir dir;

    ProbeScript& Script() { return probe.Script(); }

    // A probe instance made from the script as it is now.
    CVst2Plugin* Load()
    {
        std::string path = NUV_PROBE_PATH;
        CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
        if (!plugin) throw std::runtime_error("the probe does not load");
        return plugin;
    }

    // The script of a plug-in with chunks: program chunk and bank chunk of the given lengths,
    // filled with two different patterns.
    void UseChunks(VstIntPtr programSize, VstIntPtr bankSize = 0)
    {
        Script().flags |= effFlagsProgramChunks;
        Script().programChunkSize = programSize;
        Script().bankChunkSize = bankSize;
        for (size_t i = 0; i < sizeof(Script().programChunk); ++i)
            Script().programChunk[i] = static_cast<char>(i * 7 + 3);
        for (size_t i = 0; i < sizeof(Script().bankChunk); ++i)
            Script().bankChunk[i] = static_cast<char>(i * 13 + 5);
    }

    // Distinct values for every parameter of the current program.
    static void SetDistinctValues(CVst2Plugin* plugin, float base = 0.0f)
    {
        for (long i = 0; i < plugin->GetNumParameters(); ++i)
            plugin->SetParameter(i, base + 0.05f * static_cast<float>(i + 1));
    }

    size_t Calls(int kind, int opcode = -1) const { return probe.CallsOf(kind, opcode).size(); }
    // What the plug-in received that changes its content: values, chunks and program names.
    size_t Deliveries() const
    {
        return Calls(kProbeSetParameter) + Calls(kProbeDispatcher, effSetChunk) +
               Calls(kProbeDispatcher, effSetProgramName);
    }
    // The programs the plug-in was switched to, in order.
    std::vector<long> ProgramWalk() const
    {
        std::vector<long> walk;
        for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher, effSetProgram))
            walk.push_back(static_cast<long>(call->value));
        return walk;
    }
};
} // namespace nuvtest
