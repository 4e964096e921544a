// What vst2-render and the Python module hand the render engine in the same way: a MIDI file
// queued at a frame, and audio of more channels than the engine reads folded onto its inputs.
#pragma once

#include "MidiFile.h"
#include "RenderEngine.h"

#include <cstdint>
#include <string>

namespace nuv
{
// The frames a MIDI file lasts at `rate` (its last tick, end of track included).
int64_t MidiFileFrames(const SMidiFile& file, double rate);

// Queues a MIDI file's events (for the source nodes), tempo changes and time signatures into a
// prepared engine, each at `base` plus its frame at `rate`; the content's length is the
// caller's to set. False, with `error` naming the first refusal (the engine's reason: a frame
// past the longest render), when anything was not queued; the rest is queued all the same.
bool QueueMidiFile(CRenderEngine& engine, const SMidiFile& file, int64_t base, double rate,
                   std::string& error);

// Folds `channels` channels of `frames` samples onto `inputs` channels: channel c into channel
// c % inputs, each output channel the mean of the channels folded onto it (a plain copy when
// `channels` <= `inputs`, channels beyond `channels` left as they are). Sample f of channel c
// is input[c * channelStep + f * frameStep]: planar rows (channelStep = frames, frameStep = 1)
// or interleaved frames (channelStep = 1, frameStep = channels).
void MixDown(const float* input, long channels, long frames, long channelStep, long frameStep,
             float* const* outputs, long inputs);
} // namespace nuv
