/*
 * Opens the probe's shared object and works directly on the state block its ProbeControl function
 * returns. Tests write the script part of that block before they drive the probe, then query the
 * recorded calls, which the methods here filter by kind, opcode or instance. Constructing a handle
 * resets the state.
 */
#include "ProbeFixture.h"

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace nuvtest
{
ProbeHandle::ProbeHandle(const char* probePath) : path(probePath), handle(nullptr), state(nullptr)
{
    // Opening a file that is already loaded yields the same object, so the state is shared with
    // any other user of the probe in this process.
    handle = dlopen(probePath, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot open the probe: ") + dlerror());
    auto control = reinterpret_cast<ProbeControlProc>(dlsym(handle, "ProbeControl"));
    if (!control) throw std::runtime_error("the probe has no ProbeControl");
    state = control();
    Reset();
}

ProbeHandle::~ProbeHandle()
{
    if (handle) dlclose(handle);
}

void ProbeHandle::Reset()
{
    // Clears the recorded calls along with the script, so fields not set below are zero.
    memset(state, 0, sizeof(*state));
    ProbeScript& s = state->script;
    s.numPrograms = 4;
    s.numParams = 3;
    s.numInputs = 2;
    s.numOutputs = 2;
    s.flags = effFlagsCanReplacing;
    s.uniqueID = 0x50726231; // 'Prb1'
    s.version = 7;
    SetText(s.effectName, sizeof(s.effectName), "Probe");
    SetText(s.vendor, sizeof(s.vendor), "Nuv Tests");
    SetText(s.product, sizeof(s.product), "Probe Product");
    s.canDoMidi = 0;
    // All eight pins are filled although the script starts with two each way, so a test can raise
    // the counts alone. Labels count from 1, "In 1" to "In 8", while program names count from 0.
    for (int i = 0; i < 8; ++i)
    {
        snprintf(s.inputPins[i].label, sizeof(s.inputPins[i].label), "In %d", i + 1);
        snprintf(s.outputPins[i].label, sizeof(s.outputPins[i].label), "Out %d", i + 1);
        s.inputPins[i].flags = s.outputPins[i].flags = kVstPinIsActive;
        s.inputKnown[i] = s.outputKnown[i] = 1;
    }
    for (int p = 0; p < 16; ++p)
        snprintf(s.programNames[p], sizeof(s.programNames[p]), "Program %d", p);
    s.writeTexts = 1;
    SetText(s.paramName, sizeof(s.paramName), "Gain");
    SetText(s.paramLabel, sizeof(s.paramLabel), "dB");
    s.editOpenResult = 1;
    s.editGetRectResult = 1;
    s.processGain = 1.0f;
}

std::vector<int> ProbeHandle::Opcodes(int instance) const
{
    std::vector<int> opcodes;
    for (int i = 0; i < state->numCalls; ++i)
    {
        const ProbeCall& call = state->calls[i];
        if (call.kind != kProbeDispatcher) continue;
        // A negative instance accepts every instance.
        if (instance >= 0 && call.instance != instance) continue;
        opcodes.push_back(call.opcode);
    }
    return opcodes;
}

// The pointers lead into the probe's own record: after ClearCalls or Reset, new calls may
// overwrite what they show.
std::vector<const ProbeCall*> ProbeHandle::CallsOf(int kind, int opcode) const
{
    std::vector<const ProbeCall*> calls;
    for (int i = 0; i < state->numCalls; ++i)
    {
        const ProbeCall& call = state->calls[i];
        if (call.kind == kind && (opcode < 0 || call.opcode == opcode)) calls.push_back(&call);
    }
    return calls;
}

const ProbeCall* ProbeHandle::LastDispatch(int opcode) const
{
    // Searches from the end, so the newest match wins; null when there is none.
    for (int i = state->numCalls - 1; i >= 0; --i)
        if (state->calls[i].kind == kProbeDispatcher && state->calls[i].opcode == opcode)
            return &state->calls[i];
    return nullptr;
}

void ProbeHandle::AddTrigger(VstInt32 onOpcode, VstInt32 hostOpcode, VstInt32 index, float opt)
{
    ProbeScript& s = state->script;
    // The script has room for eight triggers; a ninth throws before anything is written.
    if (s.numTriggers >= 8) throw std::runtime_error("too many probe triggers");
    ProbeTrigger& t = s.triggers[s.numTriggers++];
    t = ProbeTrigger{};
    t.onOpcode = onOpcode;
    t.hostOpcode = hostOpcode;
    t.index = index;
    t.opt = opt;
}

void SetText(char* target, size_t capacity, const std::string& text)
{
    // Cuts the text to leave room for the terminator: "Gain" with capacity 4 becomes "Gai". The
    // capacity must be at least 1, or the subtraction wraps around.
    const size_t length = std::min(text.size(), capacity - 1);
    memcpy(target, text.data(), length);
    target[length] = 0;
}
} // namespace nuvtest
