// Opens the probe plug-in's shared object for a test, resets and scripts it, and reads back
// the calls it recorded.
#pragma once

#include "ProbeControl.h"

#include <string>
#include <vector>

namespace nuvtest
{
class ProbeHandle
{
public:
    explicit ProbeHandle(const char* path = NUV_PROBE_PATH);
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

// The same bytes for a name text, for use in scripts.
void SetText(char* target, size_t capacity, const std::string& text);
} // namespace nuvtest
