// The Standard MIDI File reader. Written here rather than taken from a library: the one Debian
// package made for reading such files in C++, libportsmf (Audacity's Allegro), reads into its own
// score objects, reports a damaged file by a flag without a reason, is not in Homebrew for the
// macOS build, and would make the render engine depend on more than the standard library, which
// the Python bindings rely on. The format is small: chunks, variable-length numbers, channel
// messages with running status, and the tempo and time-signature meta events.
#include "MidiFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nuv
{
namespace
{
// ApplyTiming puts this tempo at tick 0, so a file without a tempo event still gets a usable map.
constexpr long kDefaultMicrosPerQuarter = 500000; // 120 BPM, the standard's default
constexpr unsigned char kMetaEndOfTrack = 0x2F;
constexpr unsigned char kMetaTempo = 0x51;
constexpr unsigned char kMetaTimeSignature = 0x58;

// Formats one byte for an error message, for instance 10 as 0x0A. The mask keeps the text to four
// characters and a terminator, which fit the buffer.
std::string Hex(unsigned value)
{
    char text[8];
    snprintf(text, sizeof(text), "0x%02X", value & 0xffu);
    return text;
}

// The format stores numbers with the most significant byte first, so the value is assembled by
// shifts and does not depend on the byte order of the machine. The casts come before the shifts
// because a byte of 0x80 or more, promoted to int, would overflow when shifted by 24. The caller
// must have checked that four bytes are there.
uint32_t Big32(const unsigned char* at)
{
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

// The two-byte counterpart of Big32: the bytes 01 E0 give 480.
unsigned Big16(const unsigned char* at)
{
    return (unsigned(at[0]) << 8) | at[1];
}

// A meta event that changes the timing, before the tempo map gives it a time.
struct STimingChange
{
    int64_t lTick;
    long lValue;      // microseconds per quarter; or numerator
    int iDenominator; // 0 for a tempo change
};

// Reads the tracks of one file; each failure keeps its reason and offset.
class CTrackReader
{
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader. Positions passed to
    // its methods are offsets from the start of the file, which makes the offsets in error
    // messages count from there too.
    explicit CTrackReader(const unsigned char* data) : m_pData(data) {}

    // The result is false in every case, so a caller can record the reason and give up in a single
    // return statement.
    bool Fail(const std::string& what, size_t at)
    {
        m_strError = what + " at byte " + std::to_string(at);
        return false;
    }

    // A variable-length number of at most four bytes, which must end before `end`.
    bool ReadNumber(size_t& pos, size_t end, uint32_t& value, const char* what)
    {
        // Kept so that an error points at the first byte of the number and not at the place where
        // reading stopped.
        const size_t start = pos;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= end) return Fail(std::string(what) + " cut short", start);
            const unsigned char byte = m_pData[pos++];
            // Each byte adds seven bits and its top bit says that another follows: 83 60 gives 3 *
            // 128 + 96 = 480. Four bytes hold at most 28 bits, so the value cannot overflow.
            value = (value << 7) | (byte & 0x7fu);
            if (!(byte & 0x80)) return true;
        }
        return Fail(std::string(what) + " longer than four bytes", start);
    }

    // One track chunk's events, between `pos` and `end`.
    bool ReadTrack(int track, size_t pos, size_t end, SMidiFile& file)
    {
        int64_t tick = 0;
        unsigned running = 0;
        SSysExPacket sysex;
        while (pos < end)
        {
            uint32_t delta;
            if (!ReadNumber(pos, end, delta, "delta time")) return false;
            tick += delta;
            if (pos >= end) return Fail("event missing after its delta time", pos);
            const size_t at = pos;
            unsigned status = m_pData[pos];
            if (status >= 0x80)
                ++pos;
            else if (running == 0)
                return Fail("data byte " + Hex(status) + " without a running status", at);
            else
                status = running;

            if (status < 0xF0)
            {
                running = status;
                const unsigned kind = status & 0xF0;
                const int length = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                if (end - pos < static_cast<size_t>(length)) return Fail("event cut short", at);
                SMidiFileEvent event{
                    tick, 0.0, {static_cast<unsigned char>(status), 0, 0}, 1 + length, track};
                for (int i = 0; i < length; ++i)
                {
                    const unsigned char byte = m_pData[pos + i];
                    if (byte >= 0x80)
                        return Fail("data byte " + Hex(byte) + " above 0x7F", pos + i);
                    event.data[1 + i] = byte;
                }
                pos += length;
                file.vctEvents.push_back(event);
                continue;
            }
            // Meta events and system-exclusive messages cancel the running status.
            running = 0;
            if (status == 0xFF)
            {
                if (pos >= end) return Fail("meta event cut short", at);
                const unsigned char type = m_pData[pos++];
                uint32_t length;
                if (!ReadNumber(pos, end, length, "meta event length")) return false;
                if (length > end - pos) return Fail("meta event longer than its track", at);
                const unsigned char* body = m_pData + pos;
                pos += length;
                if (type == kMetaEndOfTrack) break;
                if (type == kMetaTempo)
                {
                    if (length != 3)
                        return Fail(
                            "tempo event of " + std::to_string(length) + " bytes (3 expected)", at);
                    const long micros = (long(body[0]) << 16) | (long(body[1]) << 8) | body[2];
                    if (micros == 0) return Fail("tempo of 0 microseconds per quarter", at);
                    m_vctTiming.push_back({tick, micros, 0});
                }
                else if (type == kMetaTimeSignature)
                {
                    if (length != 4)
                        return Fail("time signature of " + std::to_string(length) +
                                        " bytes (4 expected)",
                                    at);
                    if (body[0] == 0 || body[1] > 8)
                        return Fail("time signature " + std::to_string(body[0]) + "/2^" +
                                        std::to_string(body[1]) + " out of range",
                                    at);
                    m_vctTiming.push_back({tick, body[0], 1 << body[1]});
                }
                continue;
            }
            if (status == 0xF0 || status == 0xF7)
            {
                uint32_t length;
                if (!ReadNumber(pos, end, length, "system-exclusive length")) return false;
                if (length > end - pos) return Fail("system-exclusive message cut short", at);
                if (!ReadSysEx(status, m_pData + pos, length, tick, track, sysex, at, file))
                    return false;
                pos += length;
                continue;
            }
            return Fail("status byte " + Hex(status) + " is not allowed in a MIDI file", at);
        }
        file.lLastTick = std::max(file.lLastTick, tick);
        return true;
    }

    // A system-exclusive message sent in packets: its bytes so far and its first tick.
    struct SSysExPacket
    {
        bool open = false;
        int64_t lTick = 0;
        std::vector<unsigned char> bytes;
    };

    // One F0 or F7 event's `length` bytes at `body`; a finished message goes into `file`.
    bool ReadSysEx(unsigned status, const unsigned char* body, uint32_t length, int64_t tick,
                   int track, SSysExPacket& packet, size_t at, SMidiFile& file)
    {
        const bool ends = length > 0 && body[length - 1] == 0xF7;
        std::vector<unsigned char>& bytes = packet.bytes;
        if (status == 0xF0)
        {
            // A new message; one left unfinished before it is dropped.
            bytes.assign(1, 0xF0);
        }
        else if (!packet.open)
        {
            // An escape: kept only when it is a whole message.
            if (length < 2 || body[0] != 0xF0 || !ends) return true;
            bytes.clear();
        }
        if (status == 0xF0 || !packet.open) packet.lTick = tick;
        packet.open = true;
        if (length > kMaxMidiFileSysExBytes - bytes.size())
            return Fail("system-exclusive message longer than " +
                            std::to_string(kMaxMidiFileSysExBytes) + " bytes",
                        at);
        bytes.insert(bytes.end(), body, body + length);
        if (!ends) return true;
        for (size_t i = 1; i + 1 < bytes.size(); ++i)
            if (bytes[i] >= 0x80)
                return Fail("byte " + Hex(bytes[i]) + " inside a system-exclusive message", at);
        SMidiFileEvent event{packet.lTick, 0.0, {0xF0, 0, 0}, 0, track};
        event.vctSysEx = bytes;
        file.vctEvents.push_back(std::move(event));
        packet = SSysExPacket{};
        return true;
    }

    const unsigned char* m_pData;
    std::string m_strError;
    std::vector<STimingChange> m_vctTiming; // in track order, then file order
};

// The seconds of a tick under the tempo map (ticks per quarter), or at a fixed tick rate.
double SecondsAt(const SMidiFile& file, int64_t tick)
{
    if (file.iTicksPerQuarter == 0) return static_cast<double>(tick) / file.dTicksPerSecond;
    // Finds the first tempo that starts after the tick; the one before it is in force. A change
    // exactly at the tick therefore already applies.
    auto after =
        std::upper_bound(file.vctTempos.begin(), file.vctTempos.end(), tick,
                         [](int64_t t, const SMidiTempo& tempo) { return t < tempo.lTick; });
    const SMidiTempo& tempo = *(after - 1); // the first starts at tick 0
    // With 480 ticks per quarter and a tempo of 250000 starting at tick 960 and 1.0 s, tick 1440
    // lies at 1.0 + 480 * 250000 / (1e6 * 480) = 1.25 s.
    return tempo.dSeconds + static_cast<double>(tick - tempo.lTick) *
                                static_cast<double>(tempo.lMicrosPerQuarter) /
                                (1e6 * file.iTicksPerQuarter);
}

// Builds the tempo map and the signature list from the changes, sorted by tick; at one tick
// the last change read wins.
void ApplyTiming(std::vector<STimingChange> changes, SMidiFile& file)
{
    // The sort must be stable: changes at one tick keep the order they were read in, which is what
    // lets the last one win.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const STimingChange& a, const STimingChange& b)
                     { return a.lTick < b.lTick; });
    if (file.iTicksPerQuarter != 0)
    {
        // SecondsAt relies on this entry, as it steps back one from the tempo it finds and needs
        // something there for tick 0.
        file.vctTempos.push_back({0, 0.0, kDefaultMicrosPerQuarter});
        for (const STimingChange& change : changes)
        {
            if (change.iDenominator != 0) continue;
            SMidiTempo& last = file.vctTempos.back();
            if (change.lTick == last.lTick)
            {
                // The start time of the entry depends on the tempos before it, so it stays valid
                // when the entry's own tempo is replaced.
                last.lMicrosPerQuarter = change.lValue;
                continue;
            }
            // The map so far ends with the previous tempo, which is the one that runs up to this
            // change. At 480 ticks per quarter and 120 BPM, a change at tick 960 falls at 1.0 s.
            const double seconds = SecondsAt(file, change.lTick);
            file.vctTempos.push_back({change.lTick, seconds, change.lValue});
        }
    }
    // Signatures take a second pass because their times need the finished tempo map.
    file.vctSignatures.push_back({0, 0.0, 4, 4});
    for (const STimingChange& change : changes)
    {
        if (change.iDenominator == 0) continue;
        SMidiTimeSignature& last = file.vctSignatures.back();
        const SMidiTimeSignature signature{change.lTick, SecondsAt(file, change.lTick),
                                           static_cast<int>(change.lValue), change.iDenominator};
        if (change.lTick == last.lTick)
            last = signature;
        else
            file.vctSignatures.push_back(signature);
    }
}

// The division field: ticks per quarter note, or SMPTE frames per second and ticks per frame.
bool ReadDivision(unsigned division, SMidiFile& file, std::string& error)
{
    if (!(division & 0x8000))
    {
        if (division == 0)
            return (error = "division of 0 ticks per quarter note at byte 12"), false;
        file.iTicksPerQuarter = static_cast<int>(division);
        return true;
    }
    // The high byte is the frame rate, negated in two's complement: E7 is -25, so 25 frames per
    // second. With a low byte of 40 that makes 1000 ticks per second.
    const int fps = -static_cast<signed char>(division >> 8);
    const int ticksPerFrame = static_cast<int>(division & 0xff);
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0)
        return (error = "SMPTE division of " + std::to_string(fps) + " frames per second and " +
                        std::to_string(ticksPerFrame) + " ticks per frame at byte 12"),
               false;
    // The value 29 stands for the 30-frame drop-frame code, which runs at 29.97 frames per second.
    file.dTicksPerSecond = (fps == 29 ? 29.97 : fps) * ticksPerFrame;
    return true;
}
} // namespace

bool ReadMidiFile(const unsigned char* data, size_t size, SMidiFile& result, std::string& error)
{
    result = SMidiFile();
    SMidiFile file;
    // Fourteen bytes are the chunk's name and length plus the six header bytes used below, so the
    // fixed offsets up to byte 13 are within the data. The size is tested first, so an empty
    // buffer is not touched.
    if (size < 14 || memcmp(data, "MThd", 4) != 0)
        return (error = "not a Standard MIDI File (no MThd header)"), false;
    const uint32_t headerLength = Big32(data + 4);
    // A header longer than six bytes is accepted and its extra bytes are skipped, since the first
    // track is looked for at 8 + headerLength.
    if (headerLength < 6 || headerLength > size - 8)
        return (error = "header chunk of " + std::to_string(headerLength) +
                        " bytes does not fit the file at byte 4"),
               false;
    file.iFormat = static_cast<int>(Big16(data + 8));
    file.iTracks = static_cast<int>(Big16(data + 10));
    if (file.iFormat == 2)
        return (error = "format 2 (independent sequences) is not supported"), false;
    if (file.iFormat > 2) return (error = "unknown format " + std::to_string(file.iFormat)), false;
    if (file.iTracks == 0) return (error = "the header announces no tracks at byte 10"), false;
    if (file.iFormat == 0 && file.iTracks != 1)
        return (error = "format 0 with " + std::to_string(file.iTracks) + " tracks at byte 10"),
               false;
    if (!ReadDivision(Big16(data + 12), file, error)) return false;

    CTrackReader reader(data);
    size_t pos = 8 + headerLength;
    int track = 0;
    while (track < file.iTracks)
    {
        // The length checks keep the position at or below the size, so this subtraction cannot
        // wrap.
        if (size - pos < 8)
            return (error = "cut short: " + std::to_string(track) + " of " +
                            std::to_string(file.iTracks) + " tracks present at byte " +
                            std::to_string(pos)),
                   false;
        const uint32_t length = Big32(data + pos + 4);
        if (length > size - pos - 8)
            return (error = "chunk of " + std::to_string(length) +
                            " bytes runs past the end of the file at byte " + std::to_string(pos)),
                   false;
        const size_t begin = pos + 8;
        // Moved to the next chunk before this one is parsed, so a foreign chunk or bytes after the
        // end of a track need no further handling.
        pos = begin + length;
        if (memcmp(data + begin - 8, "MTrk", 4) != 0) continue; // a chunk of another kind
        if (!reader.ReadTrack(track, begin, pos, file))
            return (error = "track " + std::to_string(track + 1) + ": " + reader.m_strError), false;
        ++track;
    }

    ApplyTiming(std::move(reader.m_vctTiming), file);
    // Stable, so events at one tick stay in track order and then file order; a program change
    // written before a note at the same tick still precedes it.
    std::stable_sort(file.vctEvents.begin(), file.vctEvents.end(),
                     [](const SMidiFileEvent& a, const SMidiFileEvent& b)
                     { return a.lTick < b.lTick; });
    for (SMidiFileEvent& event : file.vctEvents)
        event.dSeconds = SecondsAt(file, event.lTick);
    file.dLengthSeconds = SecondsAt(file, file.lLastTick);
    result = std::move(file);
    return true;
}

bool ReadMidiFile(const std::string& path, SMidiFile& file, std::string& error)
{
    file = SMidiFile();
    FILE* stream = fopen(path.c_str(), "rb");
    if (!stream) return (error = strerror(errno)), false;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), stream)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = ferror(stream) != 0;
    // Saved at once, because fclose may overwrite errno.
    const int cause = errno;
    fclose(stream);
    if (failed) return (error = strerror(cause)), false;
    return ReadMidiFile(bytes.data(), bytes.size(), file, error);
}

int64_t FrameAt(double seconds, double rate)
{
    // Held within 2^62 either way, so that a frame plus a render's start cannot overflow.
    constexpr double kLimit = 4611686018427387904.0; // 2^62
    const double frames = seconds * rate;
    if (!(frames < kLimit)) return int64_t(1) << 62; // NaN too: no frame of any render
    if (frames <= -kLimit) return -(int64_t(1) << 62);
    return static_cast<int64_t>(std::llround(frames));
}

double QuarterNotesAt(const SMidiFile& file, double seconds)
{
    // 120 BPM is two quarter notes per second.
    if (file.iTicksPerQuarter == 0 || file.vctTempos.empty()) return seconds * 2.0;
    auto after =
        std::upper_bound(file.vctTempos.begin(), file.vctTempos.end(), seconds,
                         [](double s, const SMidiTempo& tempo) { return s < tempo.dSeconds; });
    // A time before the first entry, which means a negative one, is measured with the first tempo
    // and gives a negative position.
    const SMidiTempo& tempo = after == file.vctTempos.begin() ? *after : *(after - 1);
    return static_cast<double>(tempo.lTick) / file.iTicksPerQuarter +
           (seconds - tempo.dSeconds) * 1e6 / static_cast<double>(tempo.lMicrosPerQuarter);
}

// The last tempo that starts at or before the time wins. The first entry also serves times before
// it, and an empty map, as in an SMPTE file, leaves 120 BPM.
double TempoAt(const SMidiFile& file, double seconds)
{
    double bpm = 120.0;
    for (const SMidiTempo& tempo : file.vctTempos)
        if (tempo.dSeconds <= seconds || &tempo == &file.vctTempos.front()) bpm = tempo.Bpm();
    return bpm;
}

// The list is in time order, so the last match is the signature in force. A time before the first
// entry gets 4/4.
SMidiTimeSignature TimeSignatureAt(const SMidiFile& file, double seconds)
{
    SMidiTimeSignature found{0, 0.0, 4, 4};
    for (const SMidiTimeSignature& signature : file.vctSignatures)
        if (signature.dSeconds <= seconds) found = signature;
    return found;
}
} // namespace nuv
