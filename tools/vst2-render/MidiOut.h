// --midi-out: the MIDI the plug-ins of a render send out, kept call by call and written as a
// Standard MIDI File whole or not at all.
#pragma once

#include "MidiFileWriter.h"

#include <cstdint>
#include <vector>

struct SRender;

// The most messages and SysEx bytes a render keeps for its MIDI file; the rest is counted and
// warned of.
constexpr size_t kMaxKeptMidiMessages = size_t(1) << 24;
constexpr size_t kMaxKeptSysExBytes = size_t(256) << 20;

struct SMidiOutKept
{
    std::vector<nuv::SMidiOutMessage> vctMessages; // at frames of the render
    size_t sysexBytes = 0;
    int64_t lLost = 0; // beyond the bounds above
};

// After each Process or Finish call: the engine's MIDI output of the call, when the job has a
// --midi-out file.
void KeepMidiOut(SRender& r);
// Writes the job's --midi-out file (the render's tempo map; a tick at most a frame): false,
// with the file and the cause, when it cannot be written; warns of messages left out.
bool WriteMidiOut(SRender& r);
