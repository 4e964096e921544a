// The MIDI file reader on the input's bytes alone, held in a block of exactly their length: an
// accepted file must give events in time order with valid channel messages, a tempo map that
// starts at tick 0 and only goes forward, and times that follow the ticks.
#include "MidiFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
void Require(bool condition)
{
    if (!condition) abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    if (size > 0) memcpy(block.get(), data, size);
    nuv::SMidiFile file;
    std::string error;
    if (!nuv::ReadMidiFile(block.get(), size, file, error))
    {
        Require(!error.empty() && file.vctEvents.empty());
        return 0;
    }
    Require(file.iFormat == 0 || file.iFormat == 1);
    Require((file.iTicksPerQuarter > 0) != (file.dTicksPerSecond > 0));
    int64_t tick = 0;
    double seconds = 0;
    for (const nuv::SMidiFileEvent& event : file.vctEvents)
    {
        Require(event.lTick >= tick && event.lTick <= file.lLastTick);
        Require(event.dSeconds >= seconds && std::isfinite(event.dSeconds));
        if (event.iSize == 0)
        {
            // A system-exclusive message: F0 to F7, data bytes between, within the bound.
            const std::vector<unsigned char>& bytes = event.vctSysEx;
            Require(bytes.size() >= 2 && bytes.size() <= nuv::kMaxMidiFileSysExBytes);
            Require(bytes.front() == 0xF0 && bytes.back() == 0xF7 && event.data[0] == 0xF0);
            for (size_t i = 1; i + 1 < bytes.size(); ++i)
                Require(bytes[i] < 0x80);
        }
        else
        {
            Require(event.vctSysEx.empty());
        }
        Require((event.data[0] >= 0x80 && event.data[0] < 0xF0) || event.iSize == 0);
        Require(event.iSize == 0 || event.iSize == 2 || event.iSize == 3);
        for (int i = 1; i < event.iSize; ++i)
            Require(event.data[i] < 0x80);
        Require(event.iTrack >= 0 && event.iTrack < file.iTracks);
        tick = event.lTick;
        seconds = event.dSeconds;
    }
    Require(file.dLengthSeconds >= seconds);
    if (file.iTicksPerQuarter > 0)
    {
        Require(!file.vctTempos.empty() && file.vctTempos.front().lTick == 0);
        for (size_t i = 1; i < file.vctTempos.size(); ++i)
            Require(file.vctTempos[i].lTick > file.vctTempos[i - 1].lTick &&
                    file.vctTempos[i].dSeconds >= file.vctTempos[i - 1].dSeconds);
        for (const nuv::SMidiTempo& tempo : file.vctTempos)
            Require(tempo.lMicrosPerQuarter > 0);
        const double quarters = nuv::QuarterNotesAt(file, file.dLengthSeconds);
        Require(std::isfinite(quarters) && quarters >= 0);
    }
    Require(!file.vctSignatures.empty() && file.vctSignatures.front().lTick == 0);
    return 0;
}
