// Opens the probe plug-in's shared object for a test, resets and scripts it, and reads back
// the calls it recorded.
#pragma once

#include "ProbeControl.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <string>
#include <vector>

namespace nuvtest
{
class ProbeHandle
{
public:
    // `path` is the probe's code: on macOS the file inside its bundle.
    explicit ProbeHandle(const char* path = NUV_PROBE_CODE_PATH);
    ~ProbeHandle();
    ProbeHandle(const ProbeHandle&) = delete;
    ProbeHandle& operator=(const ProbeHandle&) = delete;

    // A script for a plain effect: 2 in, 2 out, 4 programs, 3 parameters, ID 'Prb1'.
    void Reset();
    ProbeScript& Script() { return state->script; }
    void ClearCalls() { state->numCalls = 0; }
    // The dispatcher opcodes received, in order, optionally from one instance only.
    std::vector<int> Opcodes(int instance = -1) const;
    std::vector<const ProbeCall*> CallsOf(int kind, int opcode = -1) const;
    const ProbeCall* LastDispatch(int opcode) const;
    void AddTrigger(VstInt32 onOpcode, VstInt32 hostOpcode, VstInt32 index = 0, float opt = 0.0f);

    std::string path;
    void* handle;
    ProbeState* state;
};

// Loads the probe into `host`; null when it does not load.
inline CVst2Plugin* LoadProbe(CVst2Host& host)
{
    std::string path = NUV_PROBE_PATH;
    return host.LoadPlugin(&path[0]);
}

// A probe loaded into its own host, with the load's calls cleared.
struct LoadedProbe
{
    explicit LoadedProbe(ProbeHandle& probe) : probe(probe), plugin(LoadProbe(host))
    {
        probe.ClearCalls();
    }
    ProbeHandle& probe;
    CVst2Host host;
    CVst2Plugin* plugin;
};

// The same bytes for a name text, for use in scripts.
void SetText(char* target, size_t capacity, const std::string& text);
} // namespace nuvtest
