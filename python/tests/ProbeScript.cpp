// Scripts the probe plug-in for the Python tests, which cannot include its control block: the
// tests load this module with ctypes and call ProbeScriptThrowingEffect with the probe's file
// before nuvhost loads the probe from that file, which then shares the scripted state.
#include "ProbeControl.h"

#include <dlfcn.h>

#include <cstring>

namespace
{
// The probe's state when the probe's code at `path` can be opened; null otherwise. The code
// stays open.
ProbeState* OpenState(const char* path)
{
    void* code = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!code) return nullptr;
    auto control = reinterpret_cast<ProbeControlProc>(dlsym(code, "ProbeControl"));
    return control ? control() : nullptr;
}

// The probe's script, emptied, when the probe's code at `path` can be opened; null otherwise. The
// code stays open: the script lives in it until the process ends.
ProbeScript* OpenScript(const char* path)
{
    ProbeState* state = OpenState(path);
    if (!state) return nullptr;
    ProbeScript& script = state->script;
    script = ProbeScript{};
    return &script;
}

// A stereo effect named "Probe" that passes its input on.
void ScriptPassingEffect(ProbeScript& script)
{
    script.numInputs = 2;
    script.numOutputs = 2;
    script.numParams = 2;
    script.numPrograms = 1;
    script.uniqueID = 0x50726f62;
    script.version = 1;
    strcpy(script.effectName, "Probe");
    script.writeTexts = 1;
    script.processGain = 1.0f;
}
} // namespace

// A stereo effect that passes its input on, except that processReplacing throws when `throws`
// is set. Returns 0, or -1 when the probe cannot be opened.
extern "C" __attribute__((visibility("default"))) int ProbeScriptThrowingEffect(const char* path,
                                                                                int throws)
{
    ProbeScript* script = OpenScript(path);
    if (!script) return -1;
    ScriptPassingEffect(*script);
    script->throwInProcess = throws;
    return 0;
}

// The same effect with an editor whose rectangle is `width` x `height`, and which asks the host
// for a window of `askWidth` x `askHeight` (audioMasterSizeWindow) at every idle call, as an
// editor that its user enlarged does. Returns 0, or -1 when the probe cannot be opened.
extern "C" __attribute__((visibility("default"))) int
ProbeScriptSizingEditor(const char* path, int width, int height, int askWidth, int askHeight)
{
    ProbeScript* script = OpenScript(path);
    if (!script) return -1;
    ScriptPassingEffect(*script);
    script->flags = effFlagsHasEditor | effFlagsCanReplacing;
    script->giveRect = 1;
    script->rect = {0, 0, static_cast<VstInt16>(height), static_cast<VstInt16>(width)};
    script->editOpenResult = 1;
    script->editGetRectResult = 1;
    ProbeTrigger& ask = script->triggers[0];
    ask.onOpcode = effEditIdle;
    ask.hostOpcode = audioMasterSizeWindow;
    ask.index = askWidth;
    ask.value = askHeight;
    script->numTriggers = 1;
    return 0;
}

// What the host last answered the sizing editor's request: 1 when it resized the window.
extern "C" __attribute__((visibility("default"))) long ProbeScriptSizeAnswer(const char* path)
{
    void* code = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!code) return -1;
    auto control = reinterpret_cast<ProbeControlProc>(dlsym(code, "ProbeControl"));
    if (!control) return -1;
    return static_cast<long>(control()->script.triggers[0].result);
}

// The same effect with an editor whose rectangle is `width` x `height` and which, from a thread
// of its own started as the editor opens, asks the host `asks` times for a window, alternating
// between `firstWidth` x `firstHeight` and `lastWidth` x `lastHeight` and ending with the last.
// Returns 0, or -1 when the probe cannot be opened.
extern "C" __attribute__((visibility("default"))) int
ProbeScriptThreadSizingEditor(const char* path, int width, int height, int asks, int firstWidth,
                              int firstHeight, int lastWidth, int lastHeight)
{
    ProbeScript* script = OpenScript(path);
    if (!script) return -1;
    ScriptPassingEffect(*script);
    script->flags = effFlagsHasEditor | effFlagsCanReplacing;
    script->giveRect = 1;
    script->rect = {0, 0, static_cast<VstInt16>(height), static_cast<VstInt16>(width)};
    script->editOpenResult = 1;
    script->editGetRectResult = 1;
    script->sizeThreadAsks = asks;
    script->sizeThreadFirst[0] = firstWidth;
    script->sizeThreadFirst[1] = firstHeight;
    script->sizeThreadLast[0] = lastWidth;
    script->sizeThreadLast[1] = lastHeight;
    __atomic_store_n(&OpenState(path)->sizeThreadDone, 0, __ATOMIC_SEQ_CST);
    return 0;
}

// The host's answer to the size-asking thread's last request once the thread has ended (1: the
// window is to be sized), -2 while it runs, -1 when the probe cannot be opened.
extern "C" __attribute__((visibility("default"))) long ProbeScriptThreadSizeAnswer(const char* path)
{
    ProbeState* state = OpenState(path);
    if (!state) return -1;
    if (!__atomic_load_n(&state->sizeThreadDone, __ATOMIC_SEQ_CST)) return -2;
    return static_cast<long>(__atomic_load_n(&state->sizeThreadResult, __ATOMIC_SEQ_CST));
}
