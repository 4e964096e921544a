// A raw VST2 loader that makes the calls vst2-info's listing makes, without the library: the
// reference the listing's time is measured against (bench/listing-vs-raw.sh). With --trace it
// prints, after each step, the time since the plug-in's load and how many threads the process
// has, to find which call starts a plug-in's worker threads and what its close waits for.
//   raw-list-loader [--trace] [--no-process] [--close-after-open] FILE...
#include "Vst2Abi.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr VstInt32 kBlock = 512;
constexpr float kRate = 44100.0f;
constexpr int kLatencyBlocks = 8; // as the listing processes to read a latency
constexpr long kMaxList = 128;

bool gTrace = false;
std::chrono::steady_clock::time_point gStart;

// The plug-in may call this from inside its entry point, before its AEffect exists, so the effect
// argument is ignored. A request not listed gets 0, which a plug-in reads as unsupported.
VstIntPtr Host(AEffect*, int opcode, int, long long, void*, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(kRate);
    case audioMasterGetBlockSize:
        return kBlock;
    default:
        return 0;
    }
}

// Linux keeps one directory per thread under /proc/self/task. Skipping names that start with a dot
// leaves out "." and "..". The result is 0 when the directory cannot be opened.
int Threads()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// Times are cumulative since gStart, not per step. The clock is read before the threads are
// counted, so that scan delays only the later stamps.
void Step(const char* what)
{
    if (!gTrace) return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gStart)
            .count();
    fprintf(stderr, "%9.3f ms  %2d threads  %s\n", ms, Threads(), what);
}

VstIntPtr Call(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
               void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

struct SOptions
{
    bool bProcess = true;
    bool bCloseAfterOpen = false;
};

// One plug-in, as the listing treats it; false when it does not load.
bool List(const char* path, const SOptions& options)
{
    // Restarted for each plug-in, so the first step includes the time dlopen takes.
    gStart = std::chrono::steady_clock::now();
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call. RTLD_NODELETE
    // keeps the code mapped until the process exits.
    void* code = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!code) return false;
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(code, "VSTPluginMain"));
    // Older plug-ins export their entry point as main.
    if (!entry) entry = reinterpret_cast<VstPluginMainProc>(dlsym(code, "main"));
    AEffect* effect = entry ? entry(&Host) : nullptr;
    // These checks come before the first dispatcher call, because Call uses the pointer unchecked.
    if (!effect || effect->magic != kEffectMagic || !effect->dispatcher) return false;
    Step("entry point");
    Call(effect, effOpen);
    Step("effOpen");
    if (options.bCloseAfterOpen)
    {
        Call(effect, effClose);
        Step("effClose");
        return true;
    }
    // The plug-in is not told the buffer's size, so it is far larger than the names the format
    // allows.
    char text[1024];
    for (VstInt32 opcode : {effGetEffectName, effGetVendorString, effGetProductString})
    {
        text[0] = 0;
        Call(effect, opcode, 0, 0, text);
    }
    Call(effect, effGetVstVersion);
    char canDo[] = "receiveVstMidiEvent";
    Call(effect, effCanDo, 0, 0, canDo);
    // The first pin without properties ends the loop, so a plug-in that describes none costs one
    // call however many inputs it has.
    for (VstInt32 pin = 0; pin < effect->numInputs; ++pin)
    {
        VstPinProperties properties{};
        if (!Call(effect, effGetInputProperties, pin, 0, &properties)) break;
    }
    for (VstInt32 pin = 0; pin < effect->numOutputs; ++pin)
    {
        VstPinProperties properties{};
        if (!Call(effect, effGetOutputProperties, pin, 0, &properties)) break;
    }
    Step("names, pins");
    // Rate and block size go in while the plug-in is still off, so it can prepare for them when
    // switched on.
    Call(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    Call(effect, effSetBlockSize, 0, kBlock);
    Call(effect, effMainsChanged, 0, 1);
    Step("switched on");
    if (options.bProcess && effect->processReplacing)
    {
        // The same pointers serve as inputs and outputs, so the larger count is needed: 2 inputs
        // and 6 outputs take 6 buffers.
        const int channels = std::max(effect->numInputs, effect->numOutputs);
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels),
                                                std::vector<float>(kBlock, 0.0f));
        std::vector<float*> pointers;
        for (auto& buffer : buffers)
            pointers.push_back(buffer.data());
        // Each block's output is the next one's input, starting from silence; 8 blocks of 512 make
        // 4096 frames.
        for (int b = 0; b < kLatencyBlocks; ++b)
            effect->processReplacing(effect, pointers.data(), pointers.data(), kBlock);
        Step("8 blocks processed");
    }
    // The volatile read keeps the compiler from dropping the unused value.
    volatile VstInt32 latency = effect->initialDelay;
    (void)latency;
    Call(effect, effGetTailSize);
    // A plug-in with 1000 parameters is asked about the first 128 only.
    const long parameters = std::min<long>(effect->numParams, kMaxList);
    for (VstInt32 i = 0; i < parameters; ++i)
    {
        for (VstInt32 opcode : {effGetParamName, effGetParamDisplay, effGetParamLabel})
        {
            text[0] = 0;
            Call(effect, opcode, i, 0, text);
        }
        if (effect->getParameter) effect->getParameter(effect, i);
    }
    const long programs = std::min<long>(effect->numPrograms, kMaxList);
    Call(effect, effGetProgram);
    for (VstInt32 i = 0; i < programs; ++i)
    {
        text[0] = 0;
        Call(effect, effGetProgramNameIndexed, i, 0, text);
    }
    MidiProgramName midi{};
    Call(effect, effGetMidiProgramName, 0, 0, &midi);
    Step("parameters, programs");
    Call(effect, effMainsChanged, 0, 0);
    Step("switched off");
    Call(effect, effClose);
    Step("effClose");
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    int failures = 0;
    // Options affect only the files after them: in "a.so --no-process b.so", a.so is still
    // processed. A file that fails does not stop the rest.
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--trace") == 0)
            gTrace = true;
        else if (strcmp(argv[i], "--no-process") == 0)
            options.bProcess = false;
        else if (strcmp(argv[i], "--close-after-open") == 0)
            options.bCloseAfterOpen = true;
        else
        {
            if (gTrace) fprintf(stderr, "%s\n", argv[i]);
            if (!List(argv[i], options)) ++failures;
        }
    }
    return failures ? 1 : 0;
}
