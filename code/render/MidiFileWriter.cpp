// The Standard MIDI File writer (MidiFileWriter.h).
#include "MidiFileWriter.h"

#include <algorithm>
#include <cmath>

namespace nuv
{
namespace
{
// A set top bit in the header's time field would mean SMPTE frames instead of ticks per quarter,
// so a larger value cannot be written.
constexpr int kMostTicksPerQuarter = 32767; // the header's 15 bits
constexpr long kDefaultMicros = 500000;     // 120 BPM
constexpr uint64_t kMostDelta = 0x0FFFFFFF; // the most a delta time of four bytes holds

// Collects the value in groups of seven bits, lowest first, then writes them backwards so that the
// highest group leads and every byte but the last has its top bit set. 200 gives 0x48, then 0x81,
// and is written as 81 48; 0 still gives one byte.
void PutVariable(std::vector<unsigned char>& out, uint64_t value)
{
    // Ten groups of seven bits cover all 64 bits of the value.
    unsigned char bytes[10];
    int count = 0;
    bytes[count++] = static_cast<unsigned char>(value & 0x7F);
    while ((value >>= 7) != 0)
        bytes[count++] = static_cast<unsigned char>(0x80 | (value & 0x7F));
    while (count > 0)
        out.push_back(bytes[--count]);
}

void PutBig(std::vector<unsigned char>& out, uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

// The length of a channel or system message by its status byte; 0 for none or a SysEx start.
size_t MessageLength(unsigned char status)
{
    if (status < 0x80 || status == 0xF0 || status == 0xF7) return 0;
    if (status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    if (status == 0xF2) return 3;
    return 1; // F4 to FF but F7: tune request, real-time messages
}

// A message's event bytes after its delta time, or empty when it is not one well formed.
std::vector<unsigned char> EventBytes(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> event;
    if (bytes.empty()) return event;
    const unsigned char status = bytes[0];
    if (status == 0xF0)
    {
        // The size test comes first: for a lone F0 the range between the first and last byte would
        // run backwards. The other limits match what ReadMidiFile accepts, so a message let
        // through here does not make the file unreadable.
        if (bytes.size() < 2 || bytes.size() > kMaxMidiFileSysExBytes || bytes.back() != 0xF7 ||
            std::any_of(bytes.begin() + 1, bytes.end() - 1,
                        [](unsigned char b) { return b >= 0x80; }))
            return event;
        event.push_back(0xF0);
        // The length counts what follows F0, the closing F7 included: F0 7E 01 F7 becomes F0 03 7E
        // 01 F7.
        PutVariable(event, bytes.size() - 1);
        event.insert(event.end(), bytes.begin() + 1, bytes.end());
        return event;
    }
    const size_t length = MessageLength(status);
    if (length == 0 || bytes.size() < length ||
        std::any_of(bytes.begin() + 1, bytes.begin() + static_cast<std::ptrdiff_t>(length),
                    [](unsigned char b) { return b >= 0x80; }))
        return event;
    // A bare FF in a track would start a meta event, and the other system bytes are no track
    // events either, so they are wrapped: F8 becomes F7 01 F8.
    if (status >= 0xF0)
    {
        event.push_back(0xF7); // an escape: the bytes as they are
        PutVariable(event, length);
    }
    event.insert(event.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return event;
}

double TicksPerSecond(const SMidiWriteTiming& timing, const SMidiTempo& tempo)
{
    return timing.iTicksPerQuarter * 1.0e6 / static_cast<double>(tempo.lMicrosPerQuarter);
}
} // namespace

SMidiWriteTiming FrameExactTiming(const std::vector<SMidiTempo>& tempos, double rate)
{
    SMidiWriteTiming timing;
    std::vector<SMidiTempo> map = tempos;
    // Stable, so that of several changes at one time the one given last is also handled last and
    // wins in the merge below.
    std::stable_sort(map.begin(), map.end(),
                     [](const SMidiTempo& a, const SMidiTempo& b)
                     { return a.dSeconds < b.dSeconds; });
    if (map.empty() || map.front().dSeconds > 0)
        map.insert(map.begin(), SMidiTempo{0, 0.0, kDefaultMicros});
    map.front().dSeconds = 0;
    long slowest = 0;
    for (SMidiTempo& tempo : map)
    {
        // The tempo event has three bytes for this value, and at least 1 keeps TicksPerSecond from
        // dividing by zero.
        tempo.lMicrosPerQuarter = std::min(std::max(tempo.lMicrosPerQuarter, 1L), 0xFFFFFFL);
        slowest = std::max(slowest, tempo.lMicrosPerQuarter);
    }
    // A tick of at most a frame at the slowest tempo: ticks per quarter >= frames per quarter.
    const double framesPerQuarter = static_cast<double>(slowest) * rate / 1.0e6;
    // The small subtraction keeps a product a hair above a whole number from being rounded up a
    // tick. 500000 microseconds at 48000 frames a second give 24000 frames, so 24000 ticks.
    timing.iTicksPerQuarter = static_cast<int>(
        std::min<double>(std::max(std::ceil(framesPerQuarter - 1e-9), 1.0), kMostTicksPerQuarter));
    // Past the most ticks, a whole number of frames a quarter is divided into a whole number
    // of frames a tick where it can be: then frames that are multiples of it stay exact.
    const double whole = std::round(framesPerQuarter);
    if (framesPerQuarter > kMostTicksPerQuarter && std::fabs(framesPerQuarter - whole) < 1e-9 &&
        whole < 1e12)
    {
        const int64_t frames = static_cast<int64_t>(whole);
        // Here `per` is the frames in a tick; the first that fits gives the finest resolution, and
        // the bound keeps at least 1000 ticks a quarter. For 96000 frames, 2 leaves 48000, too
        // many, and 3 gives 32000. With no fit, 32767 stays.
        for (int64_t per = 2; per <= frames / 1000; ++per)
            if (frames % per == 0 && frames / per <= kMostTicksPerQuarter)
            {
                timing.iTicksPerQuarter = static_cast<int>(frames / per);
                break;
            }
    }
    timing.vctTempos.push_back(map.front());
    for (size_t i = 1; i < map.size(); ++i)
    {
        // A reference into the vector: the push_back below may invalidate it, so it must not be
        // used after that.
        const SMidiTempo& before = timing.vctTempos.back();
        SMidiTempo tempo = map[i];
        tempo.lTick = before.lTick + std::llround((tempo.dSeconds - before.dSeconds) *
                                                  TicksPerSecond(timing, before));
        // The time is recomputed from the rounded tick, so that ticks and seconds agree and the
        // next change, measured from here, does not add up rounding errors. At 1000 ticks a
        // second, 1.0004 s becomes tick 1000 and 1.0 s.
        tempo.dSeconds = before.dSeconds + static_cast<double>(tempo.lTick - before.lTick) /
                                               TicksPerSecond(timing, before);
        // Two changes on one tick become one entry that keeps the later tempo.
        if (tempo.lTick == before.lTick)
            timing.vctTempos.back().lMicrosPerQuarter = tempo.lMicrosPerQuarter;
        else
            timing.vctTempos.push_back(tempo);
    }
    return timing;
}

// Needs at least one tempo in `timing`, which FrameExactTiming provides.
int64_t TickOfFrame(const SMidiWriteTiming& timing, int64_t frame, double rate)
{
    const double seconds = static_cast<double>(frame) / rate;
    // Finds the first tempo that starts after this time; the entry before it is in force, so a
    // change exactly at the frame already applies.
    auto after = std::upper_bound(timing.vctTempos.begin(), timing.vctTempos.end(), seconds,
                                  [](double s, const SMidiTempo& t) { return s < t.dSeconds; });
    const SMidiTempo& tempo =
        after == timing.vctTempos.begin() ? timing.vctTempos.front() : *(after - 1);
    return tempo.lTick + std::llround((seconds - tempo.dSeconds) * TicksPerSecond(timing, tempo));
}

std::vector<unsigned char> MidiFileBytes(const std::vector<SMidiOutMessage>& messages,
                                         const SMidiWriteTiming& timing, double rate,
                                         int64_t endFrame, long& skipped)
{
    skipped = 0;
    // Pointers into `messages` are sorted, so the caller's list keeps its order and no message
    // bytes are copied.
    std::vector<const SMidiOutMessage*> order;
    for (const SMidiOutMessage& message : messages)
        order.push_back(&message);
    std::stable_sort(order.begin(), order.end(),
                     [](const SMidiOutMessage* a, const SMidiOutMessage* b)
                     { return a->lFrame < b->lFrame; });
    std::vector<unsigned char> track;
    int64_t last = 0;
    const auto put = [&](int64_t tick, const std::vector<unsigned char>& event)
    {
        // Ticks never run backwards: a negative difference would turn into a huge unsigned delta.
        tick = std::max(tick, last);
        // A longer gap is bridged with empty text events, each a delta of the most apart.
        for (; static_cast<uint64_t>(tick - last) > kMostDelta;
             last += static_cast<int64_t>(kMostDelta))
        {
            // A gap of 0x10000000 ticks gets one text event at 0x0FFFFFFF, and the real event
            // follows with a delta of 1.
            PutVariable(track, kMostDelta);
            track.insert(track.end(), {0xFF, 0x01, 0x00});
        }
        PutVariable(track, static_cast<uint64_t>(tick - last));
        track.insert(track.end(), event.begin(), event.end());
        last = tick;
    };
    size_t nextTempo = 0;
    const auto tempoEvent = [](const SMidiTempo& tempo)
    {
        std::vector<unsigned char> event = {0xFF, 0x51, 0x03};
        PutBig(event, static_cast<uint32_t>(tempo.lMicrosPerQuarter), 3);
        return event;
    };
    for (const SMidiOutMessage* message : order)
    {
        const int64_t tick = TickOfFrame(timing, std::max<int64_t>(message->lFrame, 0), rate);
        // Tempo changes up to and including the message's tick go first, so that a message on the
        // same tick follows its tempo. This happens even when the message itself is then skipped.
        for (; nextTempo < timing.vctTempos.size() && timing.vctTempos[nextTempo].lTick <= tick;
             ++nextTempo)
            put(timing.vctTempos[nextTempo].lTick, tempoEvent(timing.vctTempos[nextTempo]));
        const std::vector<unsigned char> event = EventBytes(message->vctBytes);
        if (event.empty())
        {
            ++skipped;
            continue;
        }
        put(tick, event);
    }
    // Changes after the last message are still written, and the end of the track cannot come
    // before them.
    for (; nextTempo < timing.vctTempos.size(); ++nextTempo)
        put(timing.vctTempos[nextTempo].lTick, tempoEvent(timing.vctTempos[nextTempo]));
    put(TickOfFrame(timing, std::max<int64_t>(endFrame, 0), rate), {0xFF, 0x2F, 0x00});

    std::vector<unsigned char> file = {'M', 'T', 'h', 'd'};
    PutBig(file, 6, 4);
    PutBig(file, 0, 2); // format 0
    PutBig(file, 1, 2); // one track
    PutBig(file, static_cast<uint32_t>(timing.iTicksPerQuarter), 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The chunk's length precedes its data, which is why the track is built in full before the
    // header.
    PutBig(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}
} // namespace nuv
