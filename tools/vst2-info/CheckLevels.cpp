#include "CheckLevels.h"

#include "CheckSteps.h"

namespace
{
// The lowest level each step runs at, in the order of EStep.
const int kStepLevels[kStepCount] = {
    1, // load
    2, // editor
    1, // audio
    3, // latency
    3, // tail
    3, // midi-out
    3, // in-place
    1, // parameters
    2, // state
    5, // alloc
    3, // sweep
    3, // subnormals
    5, // fuzz
    5, // restore
    7, // threads
    6, // editor-while-processing
    2, // editor-init
    1, // unload
};
} // namespace

bool StepAtLevel(int step, int level)
{
    return step >= 0 && step < kStepCount && level >= kStepLevels[step];
}

bool StepJudged(int step, int level)
{
    if (step == kStepAlloc) return level >= kAllocFailsFrom;
    return true;
}
