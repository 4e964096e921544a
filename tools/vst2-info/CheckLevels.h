// The strictness levels of the check, 1 to 10, after pluginval's: a level chooses the steps
// that run when --steps does not, and how strict the steps are. Level 5 is the default.
//   1  load, audio, parameters, unload
//   2  + editor, state, editor-init
//   3  + latency, tail, midi-out, in-place, sweep, subnormals (subnormals in the output fail)
//   5  + alloc, counted and reported; fuzz, restore
//   6  + editor-while-processing; subnormals fail also when the CPU time per block grows
//   past the bound in silence 7  + threads 9  + alloc fails on any allocation or free while
//   processing
//  10  + sweep plays four times as long at each setting
#pragma once

constexpr int kDefaultLevel = 5;
constexpr int kLowestLevel = 1;
constexpr int kHighestLevel = 10;

// Whether `step` runs at `level` when no --steps list is given.
bool StepAtLevel(int step, int level);
// Whether a fault that `step` measures makes it fail at `level`: below it the step reports
// what it found and passes. An expected failure of a step not judged at the level is not
// looked for.
bool StepJudged(int step, int level);

// The levels from which the steps' stricter thresholds apply.
constexpr int kAllocFailsFrom = 9;
constexpr int kSubnormalTimeFailsFrom = 6;
constexpr int kLongSweepFrom = 10;
