// Scripts the probe plug-in for the Python tests, which cannot include its control block: the
// tests load this module with ctypes and call ProbeScriptThrowingEffect with the probe's file
// before nuvhost loads the probe from that file, which then shares the scripted state.
#include "ProbeControl.h"

#include <dlfcn.h>

#include <cstring>

// A stereo effect that passes its input on, except that processReplacing throws when `throws`
// is set. Returns 0, or -1 when the probe cannot be opened.
extern "C" __attribute__((visibility("default"))) int ProbeScriptThrowingEffect(const char* path,
                                                                                int throws)
{
    void* code = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!code) return -1;
    auto control = reinterpret_cast<ProbeControlProc>(dlsym(code, "ProbeControl"));
    if (!control) return -1;
    ProbeState* state = control();
    ProbeScript& script = state->script;
    script = ProbeScript{};
    script.numInputs = 2;
    script.numOutputs = 2;
    script.numParams = 2;
    script.numPrograms = 1;
    script.uniqueID = 0x50726f62;
    script.version = 1;
    strcpy(script.effectName, "Probe");
    script.writeTexts = 1;
    script.processGain = 1.0f;
    script.throwInProcess = throws;
    // The code stays open: the script lives in it until the process ends.
    return 0;
}
