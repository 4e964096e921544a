// Standard MIDI File bytes written by hand for the tests, independently of the reader: a header,
// tracks of raw event bytes, and the variable-length numbers between them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace nuvtest
{
using MidiBytes = std::vector<unsigned char>;

inline void PutVariable(MidiBytes& bytes, uint32_t value)
{
    unsigned char groups[5];
    int count = 0;
    do
    {
        groups[count++] = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0)
        bytes.push_back(static_cast<unsigned char>(groups[count] | (count > 0 ? 0x80 : 0)));
}

inline void PutBig(MidiBytes& bytes, uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A track's events: each a delta time and its bytes as they are stored.
struct MidiTrack
{
    MidiBytes body;
    MidiTrack& Event(uint32_t delta, std::initializer_list<unsigned char> data)
    {
        PutVariable(body, delta);
        body.insert(body.end(), data);
        return *this;
    }
    MidiTrack& Tempo(uint32_t delta, uint32_t microsPerQuarter)
    {
        return Event(delta, {0xFF, 0x51, 0x03, static_cast<unsigned char>(microsPerQuarter >> 16),
                             static_cast<unsigned char>(microsPerQuarter >> 8),
                             static_cast<unsigned char>(microsPerQuarter)});
    }
    MidiTrack& End(uint32_t delta = 0) { return Event(delta, {0xFF, 0x2F, 0x00}); }
};

// A whole file: the header with `format`, `division` and the tracks' count, then the tracks.
inline MidiBytes MidiFileBytes(int format, unsigned division, const std::vector<MidiTrack>& tracks)
{
    MidiBytes bytes{'M', 'T', 'h', 'd'};
    PutBig(bytes, 6, 4);
    PutBig(bytes, static_cast<uint32_t>(format), 2);
    PutBig(bytes, static_cast<uint32_t>(tracks.size()), 2);
    PutBig(bytes, division, 2);
    for (const MidiTrack& track : tracks)
    {
        bytes.insert(bytes.end(), {'M', 'T', 'r', 'k'});
        PutBig(bytes, static_cast<uint32_t>(track.body.size()), 4);
        bytes.insert(bytes.end(), track.body.begin(), track.body.end());
    }
    return bytes;
}
} // namespace nuvtest
