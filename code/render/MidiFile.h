// Standard MIDI Files (format 0 and 1) read into one time-ordered list of channel messages,
// with the tempo map applied: each event's time in seconds, and in frames at any sample rate.
// The tempo and time-signature changes are kept for the transport. Standard library only, so
// that the render engine, the tool and the Python bindings can all link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nuv
{
// The longest system-exclusive message a file may hold, F0 to F7: the most the host carries.
constexpr size_t kMaxMidiFileSysExBytes = 65536;

// One channel message (note, controller, program, pressure, pitch bend) at its place in time,
// or a system-exclusive message (iSize 0, data[0] 0xF0, its bytes in vctSysEx from F0 to F7).
struct SMidiFileEvent
{
    int64_t lTick;         // absolute, in the file's ticks
    double dSeconds;       // with the tempo map applied
    unsigned char data[3]; // status byte and data bytes; unused bytes are 0
    int iSize;             // 2 or 3; 0 for a system-exclusive message
    int iTrack;            // the track it was read from
    std::vector<unsigned char> vctSysEx = {};
};

// A tempo change: from `lTick` (at `dSeconds`) on, a quarter note lasts `lMicrosPerQuarter`.
struct SMidiTempo
{
    int64_t lTick;
    double dSeconds;
    long lMicrosPerQuarter;
    double Bpm() const { return 60000000.0 / static_cast<double>(lMicrosPerQuarter); }
};

// A time signature from `lTick` (at `dSeconds`) on: numerator / denominator.
struct SMidiTimeSignature
{
    int64_t lTick;
    double dSeconds;
    int iNumerator;
    int iDenominator;
};

struct SMidiFile
{
    int iFormat = 0;
    int iTracks = 0;
    // Ticks per quarter note; 0 when the file counts in SMPTE frames (`dTicksPerSecond`).
    int iTicksPerQuarter = 0;
    double dTicksPerSecond = 0;
    std::vector<SMidiFileEvent> vctEvents; // every track merged, in time order
    // The tempo map, starting with the one in force at tick 0 (120 BPM unless the file sets
    // one there); empty for an SMPTE file, whose times do not depend on a tempo.
    std::vector<SMidiTempo> vctTempos;
    // The time signatures, starting with the one in force at tick 0 (4/4 unless set there).
    std::vector<SMidiTimeSignature> vctSignatures;
    int64_t lLastTick = 0;     // the latest tick of any track's last event (end of track included)
    double dLengthSeconds = 0; // that tick in seconds: the file's length
};

// System-exclusive messages: an F0 event is one whole message when its bytes end with F7, or
// the first packet of one continued by F7 events up to the one that ends with F7 (the message
// is at the first packet's tick); an F7 event outside such a message (an escape) is kept when
// it holds a whole F0 ... F7 message and skipped otherwise, as is a message its track leaves
// unfinished. A message longer than kMaxMidiFileSysExBytes, or with a byte above 0x7F between
// F0 and F7, makes the file unreadable, with the reason.
// Reads a whole file held in `data`. False with a reason in `error` (naming what is wrong and
// the byte offset) when the bytes are not a Standard MIDI File of format 0 or 1, or are cut
// short; `file` is then left empty.
bool ReadMidiFile(const unsigned char* data, size_t size, SMidiFile& file, std::string& error);
// The same on a file on disk; an unreadable file gives its system error.
bool ReadMidiFile(const std::string& path, SMidiFile& file, std::string& error);

// The frame of a time in seconds at `rate` frames per second, rounded to the nearest; held
// within +-2^62 (NaN: 2^62), far past any render's longest, so that sums of frames stay exact.
int64_t FrameAt(double seconds, double rate);

// The position in quarter notes (the transport's ppqPos) at a time in seconds; for an SMPTE
// file, at 120 BPM.
double QuarterNotesAt(const SMidiFile& file, double seconds);
// The tempo in BPM and the time signature in force at a time in seconds.
double TempoAt(const SMidiFile& file, double seconds);
SMidiTimeSignature TimeSignatureAt(const SMidiFile& file, double seconds);
} // namespace nuv
