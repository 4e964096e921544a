// Timed MIDI messages written as a Standard MIDI File (format 0, one track), at a resolution
// chosen so that a message's frame survives the trip through ticks: what the plug-ins of a
// render sent out, for a sequencer to import. Standard library only, as the reader.
#pragma once

#include "MidiFile.h"

#include <cstdint>
#include <vector>

namespace nuv
{
// One message at a frame of the render: a channel message (2 or 3 bytes by its status), a
// SysEx message (F0 ... F7), or a system message (F1 to FF, 1 to 3 bytes).
struct SMidiOutMessage
{
    int64_t lFrame;
    std::vector<unsigned char> vctBytes;
};

// The file's time base: ticks per quarter note and the tempo map in those ticks.
struct SMidiWriteTiming
{
    int iTicksPerQuarter = 0;
    std::vector<SMidiTempo> vctTempos; // the first at tick 0
};

// The time base for a render at `rate` frames a second under `tempos` (each from its
// dSeconds on; lTick is ignored; none: 120 BPM): the ticks per quarter note are the fewest for
// which a tick lasts no longer than a frame at the slowest tempo, at most 32767. Past that, a
// tick lasts a whole number of frames where the frames of a quarter divide so (96 kHz at 120
// BPM: 24000 ticks of 2 frames), else 32767; times are then kept to the nearest tick, and
// frames that are multiples of a tick stay exact. Each tempo change is put on the
// tick nearest its time, and its time moved onto that tick.
SMidiWriteTiming FrameExactTiming(const std::vector<SMidiTempo>& tempos, double rate);

// The tick of a frame under `timing`, rounded to the nearest.
int64_t TickOfFrame(const SMidiWriteTiming& timing, int64_t frame, double rate);

// The file's bytes: the tempo map as tempo meta events, then the messages in frame order
// (equal frames as given), channel messages as they are, SysEx as F0 events, system messages
// as F7 escapes, and the end of the track at `endFrame` or after the last message. A message
// whose bytes do not form one of those (a data byte over 0x7F, a wrong length) is left out
// and counted in `skipped`. A gap longer than a delta time of four bytes holds (0x0FFFFFFF
// ticks) is bridged with empty text meta events, so that every time stays exact.
std::vector<unsigned char> MidiFileBytes(const std::vector<SMidiOutMessage>& messages,
                                         const SMidiWriteTiming& timing, double rate,
                                         int64_t endFrame, long& skipped);
} // namespace nuv
