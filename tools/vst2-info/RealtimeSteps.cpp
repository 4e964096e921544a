/*
 * Picks one real-time step by its number, runs it on a newly loaded instance and hands back its
 * result; the caller's own instance serves only when loading fails.
 */
#include "RealtimeSteps.h"

#include "DirectDriver.h"
#include "Vst2Plugin.h"

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
} // namespace

SStepResult RunRealtimeStep(int step, CVst2Host& host, const std::string& path, CVst2Plugin& plugin,
                            int level, const SFuzzSettings& fuzz)
{
    CVst2Plugin* fresh = LoadFreshInstance(host, path);
    CVst2Plugin& instance = fresh ? *fresh : plugin;
    SStepResult result;
    // The step that matches overwrites the default result; a number that matches none returns it
    // unchanged. CheckRestore gets no instance because it loads its own.
    if (step == kStepAlloc) result = CheckAllocations(instance, level);
    if (step == kStepSweep) result = CheckSweep(instance, level);
    if (step == kStepSubnormals) result = CheckSubnormals(instance, level);
    if (step == kStepRestore) result = CheckRestore(host, path);
    if (step == kStepThreads) result = CheckThreads(instance, fuzz.ulSeed);
    if (step == kStepFuzz) result = CheckFuzz(host, path, instance, fuzz.ulSeed, fuzz.lRepeat);
    // The steps after these find the child's instance as the others leave it.
    if (!fresh) plugin.Initialize(kBlockSize, kSampleRate);
    return result;
}
