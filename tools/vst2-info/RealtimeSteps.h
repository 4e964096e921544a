// The steps that look at a plug-in as a real-time host drives it: allocations while processing
// (alloc), rates and block sizes changed on a running instance (sweep), and subnormal numbers
// once loud input goes silent (subnormals), random parameter values while processing (fuzz),
// parameter calls from a second thread while the first processes (threads). Each works on a fresh
// instance of its own, so that what it finds does not depend on the steps before it.
#pragma once

#include "CheckSteps.h"

#include <string>

class CVst2Host;
class CVst2Plugin;

// What the fuzz step is asked for: the first round's seed, and the rounds.
struct SFuzzSettings
{
    unsigned long ulSeed = 1;
    long lRepeat = 1;
};

// The step `step` (kStepAlloc, kStepSweep, kStepSubnormals, kStepFuzz, kStepThreads or
// kStepRestore) at
// strictness `level`, on a fresh instance of the plug-in at `path` (on `plugin` when none loads).
SStepResult RunRealtimeStep(int step, CVst2Host& host, const std::string& path, CVst2Plugin& plugin,
                            int level, const SFuzzSettings& fuzz);

// After a warm-up, the allocations and frees made on the processing thread inside
// processReplacing, effProcessEvents and the parameter calls between blocks; fails from
// level 9 (CheckLevels.h), reports below it.
SStepResult CheckAllocations(CVst2Plugin& plugin, int level);
// Every rate of 44.1, 48, 88.2, 96 and 192 kHz with every block size of 32 to 4096 frames, each
// set on the running instance, then blocks of varying size within one prepared maximum: the
// output stays finite and bounded, and sounds at every setting where it sounded at the first.
SStepResult CheckSweep(CVst2Plugin& plugin, int level);
// Loud input, then silence: the silent part's output holds no subnormal number; from level 6
// also its CPU time per block stays within a bound of the loud part's.
SStepResult CheckSubnormals(CVst2Plugin& plugin, int level);
// Rounds of random values for random parameters (up to 10 before every block) while a sine
// plays, each from its own seed (the first `seed`, then one more each round): the output stays
// finite and within +60 dBFS, and the state saved after the round, loaded into a fresh instance,
// gives the same parameter values.
SStepResult CheckFuzz(CVst2Host& host, const std::string& path, CVst2Plugin& plugin,
                      unsigned long seed, long repeat);
// Parameters set to random values and read from a second thread, as an editor does, while the
// first processes 0.5 s of a sine: the output stays finite and within +60 dBFS, and nothing
// crashes. The plug-in's code is not built for a race detector, so races show only so.
SStepResult CheckThreads(CVst2Plugin& plugin, unsigned long seed);
// Every parameter moved by 0.25, the state saved and loaded into two fresh instances: at 44.1
// and at 96 kHz the one restored must sound as the one saved, sample for sample, where the two
// restored ones agree (a deterministic plug-in); n/a where they do not.
SStepResult CheckRestore(CVst2Host& host, const std::string& path);
