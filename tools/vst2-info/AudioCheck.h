// The audio step: the plug-in initialised at 44100 Hz with blocks of 512 frames and then at
// 96000 Hz with blocks of 64; at each, a sine through the in-place form (one buffer array for
// input and output) and through the direct form (separate arrays), with a note on and off for
// plug-ins that take MIDI. Every output sample must be finite and within a sane range.
#pragma once

#include "CheckSteps.h"

class CVst2Plugin;

SStepResult CheckAudio(CVst2Plugin& plugin);

// An output sample magnitude no plug-in fed a half-scale sine puts out (+60 dB over full
// scale); a louder sample is taken as a fault.
constexpr double kLoudestSample = 1000.0;
