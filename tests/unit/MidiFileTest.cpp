// The MIDI file reader on bytes written by hand: events merged from every track in time order,
// running status, skipped meta and system-exclusive events, the tempo map applied to event
// times and kept for the transport, and every damaged or cut-short file refused with a reason.
#include "MidiBytes.h"
#include "MidiFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nuvtest::MidiBytes;
using nuvtest::MidiFileBytes;
using nuvtest::MidiTrack;

namespace
{
// What one read event should be: its tick, its time and its bytes.
struct SExpected
{
    int64_t tick;
    double seconds;
    std::vector<unsigned char> data;
};

// The length can be greater than the time of the last event, because the delta before the end of a
// track counts too.
struct SGoodCase
{
    const char* name;
    MidiBytes bytes;
    std::vector<SExpected> events;
    double lengthSeconds;
};

MidiBytes WithTrailing(MidiBytes bytes, std::initializer_list<unsigned char> more)
{
    bytes.insert(bytes.end(), more);
    return bytes;
}

std::vector<SGoodCase> GoodCases()
{
    std::vector<SGoodCase> cases;
    // At 480 ticks to the quarter and half a second per quarter, tick 480 falls at 0.5 s. The end
    // of track lies another 480 ticks on, which gives the length of 1.0 s.
    cases.push_back(
        {"a note at 120 BPM, the default tempo",
         MidiFileBytes(0, 480,
                       {MidiTrack().Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End(480)}),
         {{0, 0.0, {0x90, 60, 100}}, {480, 0.5, {0x80, 60, 0}}},
         1.0});
    // The bytes {64, 0} carry no status and take 0x91 from the event before. After 0xC2 a message
    // has one data byte, so {7} alone is complete. The expected events have the status filled in.
    cases.push_back({"running status, and a message of one data byte",
                     MidiFileBytes(0, 96,
                                   {MidiTrack()
                                        .Event(0, {0x91, 64, 90})
                                        .Event(48, {64, 0})
                                        .Event(0, {0xC2, 5})
                                        .Event(48, {7})
                                        .End()}),
                     {{0, 0.0, {0x91, 64, 90}},
                      {48, 0.25, {0x91, 64, 0}},
                      {48, 0.25, {0xC2, 5}},
                      {96, 0.5, {0xC2, 7}}},
                     0.5});
    // The first quarter lasts 1000000 microseconds, so tick 480 is at 1.0 s. From there a quarter
    // takes 0.25 s, which puts tick 960 at 1.25 s and the end at 1.5 s.
    cases.push_back(
        {"a tempo map in the first track times the notes of the second",
         MidiFileBytes(1, 480,
                       {MidiTrack().Tempo(0, 1000000).Tempo(480, 250000).End(),
                        MidiTrack().Event(480, {0x90, 60, 1}).Event(480, {0x80, 60, 0}).End(480)}),
         {{480, 1.0, {0x90, 60, 1}}, {960, 1.25, {0x80, 60, 0}}},
         1.5});
    // Deltas add up within a track, so both tracks have an event at tick 10, and the one from the
    // first track must come first. Without end-of-track events the length is the time of the last
    // event, 20 / 100 * 0.5 = 0.1 s.
    cases.push_back({"tracks merged by tick, the first track first on one tick",
                     MidiFileBytes(1, 100,
                                   {MidiTrack().Event(10, {0x90, 1, 1}).Event(10, {0x90, 3, 1}),
                                    MidiTrack().Event(0, {0x90, 0, 1}).Event(10, {0x90, 2, 1})}),
                     {{0, 0.0, {0x90, 0, 1}},
                      {10, 0.05, {0x90, 1, 1}},
                      {10, 0.05, {0x90, 2, 1}},
                      {20, 0.1, {0x90, 3, 1}}},
                     0.1});
    // Skipped events still move the time on: the deltas 120, 120, 0 and 240 put the controller at
    // tick 480. The length byte 0x03 after F0 belongs to the file format and is not part of the
    // message that is kept.
    cases.push_back({"meta events and an escape skipped, a system-exclusive message kept",
                     MidiFileBytes(0, 480,
                                   {MidiTrack()
                                        .Event(0, {0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'})
                                        .Event(120, {0xF0, 0x03, 0x7E, 0x09, 0xF7})
                                        .Event(120, {0xF7, 0x01, 0x00})
                                        .Event(0, {0xFF, 0x58, 0x04, 3, 2, 24, 8})
                                        .Event(240, {0xB0, 7, 100})
                                        .End()}),
                     {{120, 0.125, {0xF0, 0x7E, 0x09, 0xF7}}, {480, 0.5, {0xB0, 7, 100}}},
                     0.5});
    // The first packet does not end in F7, so the message stays open across the note and the next
    // packet until F7 arrives. It is listed at tick 10, before the note at tick 15, although it is
    // completed at tick 25.
    cases.push_back({"a system-exclusive message in packets, at its first packet's tick",
                     MidiFileBytes(0, 480,
                                   {MidiTrack()
                                        .Event(10, {0xF0, 0x03, 0x43, 0x10, 0x4C})
                                        .Event(5, {0x90, 60, 1})
                                        .Event(5, {0xF7, 0x01, 0x00})
                                        .Event(5, {0xF7, 0x02, 0x7F, 0xF7})
                                        .End()}),
                     {{10, 10 / 960.0, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x7F, 0xF7}},
                      {15, 15 / 960.0, {0x90, 60, 1}}},
                     25 / 960.0});
    // An escape is kept when its bytes run from F0 to F7. The message begun at tick 480 never gets
    // its F7 and is dropped, yet its tick still counts towards the length of 0.5 s.
    cases.push_back({"an escape holding a whole message is kept, an unfinished one dropped",
                     MidiFileBytes(0, 480,
                                   {MidiTrack()
                                        .Event(0, {0xF7, 0x04, 0xF0, 0x7D, 0x01, 0xF7})
                                        .Event(0, {0xF7, 0x03, 0xF0, 0x7D, 0x01})
                                        .Event(480, {0xF0, 0x02, 0x7D, 0x02})
                                        .End()}),
                     {{0, 0.0, {0xF0, 0x7D, 0x01, 0xF7}}},
                     0.5});
    // The high byte 0xE7 is -25 in two's complement, the frame rate, and the low byte 0x28 is 40
    // ticks a frame. Ticks then mean fixed time, 500 being 0.5 s, with no tempo involved.
    cases.push_back({"SMPTE time: 25 frames of 40 ticks, 1000 ticks a second",
                     MidiFileBytes(0, 0xE728, {MidiTrack().Event(500, {0xE0, 0, 64}).End(250)}),
                     {{500, 0.5, {0xE0, 0, 64}}},
                     0.75});
    cases.push_back({"a chunk of another kind between tracks, and no end-of-track event",
                     []
                     {
                         MidiBytes bytes = MidiFileBytes(1, 480, {});
                         bytes[11] = 1; // one track
                         bytes.insert(bytes.end(), {'X', 'y', 'z', 'w', 0, 0, 0, 2, 1, 2});
                         MidiTrack track;
                         track.Event(960, {0xA0, 60, 30});
                         // Just the lowest byte of the big-endian chunk length is filled in, which
                         // holds while the body is shorter than 256 bytes.
                         bytes.insert(bytes.end(), {'M', 'T', 'r', 'k', 0, 0, 0,
                                                    static_cast<unsigned char>(track.body.size())});
                         bytes.insert(bytes.end(), track.body.begin(), track.body.end());
                         return bytes;
                     }(),
                     {{960, 1.0, {0xA0, 60, 30}}},
                     1.0});
    cases.push_back(
        {"bytes after the last track are left alone",
         WithTrailing(MidiFileBytes(0, 480, {MidiTrack().Event(0, {0xD0, 9}).End()}), {0xde, 0xad}),
         {{0, 0.0, {0xD0, 9}}},
         0.0});
    return cases;
}

TEST(MidiFileTest, ReadsEveryGoodFileAsExpected)
{
    for (const SGoodCase& item : GoodCases())
    {
        SCOPED_TRACE(item.name);
        nuv::SMidiFile file;
        std::string error;
        ASSERT_TRUE(nuv::ReadMidiFile(item.bytes.data(), item.bytes.size(), file, error)) << error;
        ASSERT_EQ(file.vctEvents.size(), item.events.size());
        for (size_t i = 0; i < item.events.size(); ++i)
        {
            const nuv::SMidiFileEvent& got = file.vctEvents[i];
            const SExpected& want = item.events[i];
            EXPECT_EQ(got.lTick, want.tick) << "event " << i;
            EXPECT_NEAR(got.dSeconds, want.seconds, 1e-12) << "event " << i;
            // A system-exclusive message lives in vctSysEx, with iSize 0 and the status repeated
            // in data[0]. Code that reads events has to look at this before it uses iSize.
            if (want.data[0] == 0xF0)
            {
                EXPECT_EQ(got.iSize, 0) << "event " << i;
                EXPECT_EQ(got.data[0], 0xF0) << "event " << i;
                EXPECT_EQ(got.vctSysEx, want.data) << "event " << i;
                continue;
            }
            // The size is asserted because the loop below uses it to index the event's fixed data.
            ASSERT_EQ(got.iSize, static_cast<int>(want.data.size())) << "event " << i;
            for (size_t b = 0; b < want.data.size(); ++b)
                EXPECT_EQ(got.data[b], want.data[b]) << "event " << i << " byte " << b;
        }
        EXPECT_NEAR(file.dLengthSeconds, item.lengthSeconds, 1e-12);
    }
}

TEST(MidiFileTest, KeepsTheTempoMapForTheTransport)
{
    // The tempos and the signature are in the first track and the note in the second, so the maps
    // must hold for the whole file. In the signature the 3 is a power of two: 2^3 = 8, giving 6/8.
    const MidiBytes bytes = MidiFileBytes(1, 480,
                                          {MidiTrack()
                                               .Tempo(0, 1000000)
                                               .Event(0, {0xFF, 0x58, 0x04, 6, 3, 24, 8})
                                               .Tempo(480, 250000)
                                               .End(),
                                           MidiTrack().Event(960, {0x90, 60, 1}).End()});
    nuv::SMidiFile file;
    std::string error;
    ASSERT_TRUE(nuv::ReadMidiFile(bytes.data(), bytes.size(), file, error)) << error;
    ASSERT_EQ(file.vctTempos.size(), 2u); // the one at tick 0 replaces the default
    EXPECT_DOUBLE_EQ(file.vctTempos[0].Bpm(), 60.0);
    EXPECT_EQ(file.vctTempos[1].lTick, 480);
    EXPECT_DOUBLE_EQ(file.vctTempos[1].dSeconds, 1.0);
    EXPECT_DOUBLE_EQ(nuv::TempoAt(file, 0.5), 60.0);
    // A tempo applies from its own time on: at exactly 1.0 s the answer is already 240 BPM.
    EXPECT_DOUBLE_EQ(nuv::TempoAt(file, 1.0), 240.0);
    EXPECT_DOUBLE_EQ(nuv::QuarterNotesAt(file, 0.5), 0.5);
    // The first second at 60 BPM is one quarter note, and the next 0.25 s at 240 BPM is another,
    // which makes 2.0.
    EXPECT_DOUBLE_EQ(nuv::QuarterNotesAt(file, 1.25), 2.0);
    const nuv::SMidiTimeSignature signature = nuv::TimeSignatureAt(file, 1.0);
    EXPECT_EQ(signature.iNumerator, 6);
    EXPECT_EQ(signature.iDenominator, 8);
    // The frames of the note at two rates: 1.25 s.
    ASSERT_EQ(file.vctEvents.size(), 1u);
    // 1.25 s is 60000 frames at 48000 Hz and 55125 at 44100 Hz, so both results are whole numbers
    // and do not depend on rounding.
    EXPECT_EQ(nuv::FrameAt(file.vctEvents[0].dSeconds, 48000), 60000);
    EXPECT_EQ(nuv::FrameAt(file.vctEvents[0].dSeconds, 44100), 55125);
}

// All events share tick 0, so sorting by tick must be stable. A handful of events could keep their
// order by luck.
TEST(MidiFileTest, KeepsAThousandNotesOnOneTickInOrder)
{
    MidiTrack track;
    track.Event(0, {0x90, 0, 1});
    // Running status leaves each event at a delta and two data bytes. The remainder by 128 keeps
    // the note below 0x80, where it would be read as a status byte.
    for (int i = 1; i < 1000; ++i)
        track.Event(0, {static_cast<unsigned char>(i % 128), 1});
    const MidiBytes bytes = MidiFileBytes(0, 480, {track.End()});
    nuv::SMidiFile file;
    std::string error;
    ASSERT_TRUE(nuv::ReadMidiFile(bytes.data(), bytes.size(), file, error)) << error;
    ASSERT_EQ(file.vctEvents.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(file.vctEvents[i].data[1], i % 128) << "event " << i;
}

struct SBadCase
{
    const char* name;
    MidiBytes bytes;
    const char* reason; // a part of the error text
};

// The body goes in as it stands, with no end-of-track event added. It starts at byte 22, after the
// 14 bytes of the header and the 8 of the track's own, and the byte numbers in the expected
// reasons count from the start of the file.
MidiBytes OneTrack(std::initializer_list<unsigned char> body)
{
    MidiTrack track;
    track.body = body;
    return MidiFileBytes(0, 480, {track});
}

// The header announces tracks that do not follow. The count is written into byte 11, its low byte,
// so the reader meets either a bad header or missing tracks.
MidiBytes Header(int format, int tracks, unsigned division)
{
    MidiBytes bytes = MidiFileBytes(format, division, {});
    bytes[11] = static_cast<unsigned char>(tracks);
    return bytes;
}

// One track holding a system-exclusive message of `size` bytes, F0 to F7.
MidiBytes LongSysEx(uint32_t size)
{
    // The stored length leaves out F0, hence size - 1. F0, size - 2 filler bytes and F7 add up to
    // size, which must be at least 2 or the subtraction wraps round.
    MidiTrack track;
    nuvtest::PutVariable(track.body, 0);
    track.body.push_back(0xF0);
    nuvtest::PutVariable(track.body, size - 1);
    track.body.insert(track.body.end(), size - 2, 0x01);
    track.body.push_back(0xF7);
    return MidiFileBytes(0, 480, {track.End()});
}

TEST(MidiFileTest, RefusesEveryDamagedFileWithItsReason)
{
    MidiBytes longHeader = Header(0, 1, 480);
    // Byte 7 is the low byte of the header chunk's length. It now promises 100 bytes where 6
    // follow.
    longHeader[7] = 100;
    MidiBytes trackPastEnd = OneTrack({0x00, 0x90, 60, 1});
    // Byte 21 is the low byte of the track chunk's length: 40 announced, 4 present.
    trackPastEnd[21] = 40;
    // Most rows break one rule each, and the byte numbers can be checked by hand: in the row where
    // a sysex ends running status, the stray 60 is the tenth byte of the body, so it lies at 22 +
    // 9 = 31.
    const std::vector<SBadCase> cases = {
        {"empty", {}, "no MThd header"},
        {"another format", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0}, "no MThd header"},
        {"a header cut short", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "no MThd header"},
        {"a header longer than the file", longHeader, "header chunk of 100 bytes"},
        {"format 2", Header(2, 1, 480), "format 2"},
        {"format 7", Header(7, 1, 480), "unknown format 7"},
        {"no tracks", Header(1, 0, 480), "no tracks"},
        {"format 0 with two tracks", Header(0, 2, 480), "format 0 with 2 tracks"},
        {"a division of 0", Header(0, 1, 0), "division of 0"},
        {"SMPTE at 26 frames", Header(0, 1, 0xE628), "SMPTE division of 26"},
        {"fewer tracks than announced", Header(1, 2, 480), "0 of 2 tracks present"},
        {"a track longer than the file", trackPastEnd, "runs past the end"},
        {"a delta time cut short", OneTrack({0x81}), "track 1: delta time cut short at byte 22"},
        {"a delta time of five bytes", OneTrack({0x81, 0x81, 0x81, 0x81, 0x01}),
         "longer than four bytes"},
        {"no event after a delta", OneTrack({0x00}), "event missing"},
        {"a note cut short", OneTrack({0x00, 0x90, 60}), "event cut short at byte 23"},
        {"a data byte first", OneTrack({0x00, 60, 100}), "without a running status"},
        {"running status ended by a sysex",
         OneTrack({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 60, 0}),
         "without a running status at byte 31"},
        {"running status ended by a meta event",
         OneTrack({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 60, 0}),
         "without a running status"},
        {"a data byte above 0x7F", OneTrack({0x00, 0x90, 60, 0x80}), "data byte 0x80 above 0x7F"},
        {"a meta event cut short", OneTrack({0x00, 0xFF}), "meta event cut short"},
        {"a meta length cut short", OneTrack({0x00, 0xFF, 0x01, 0x81}), "meta event length cut"},
        {"a meta event past its track", OneTrack({0x00, 0xFF, 0x01, 0x10, 'a'}),
         "meta event longer than its track"},
        {"a sysex past its track", OneTrack({0x00, 0xF0, 0x05, 1, 2}),
         "system-exclusive message cut short"},
        {"a status byte inside a sysex", OneTrack({0x00, 0xF0, 0x03, 0x7E, 0x90, 0xF7}),
         "byte 0x90 inside a system-exclusive message"},
        {"a sysex over the bound", LongSysEx(nuv::kMaxMidiFileSysExBytes + 1),
         "system-exclusive message longer than 65536 bytes"},
        {"a tempo of two bytes", OneTrack({0x00, 0xFF, 0x51, 0x02, 1, 2}),
         "tempo event of 2 bytes"},
        {"a tempo of 0", OneTrack({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo of 0"},
        {"a time signature of 3 bytes", OneTrack({0x00, 0xFF, 0x58, 0x03, 4, 2, 24}),
         "time signature of 3 bytes"},
        {"a time signature over 2^9", OneTrack({0x00, 0xFF, 0x58, 0x04, 4, 9, 24, 8}),
         "out of range"},
        {"a real-time status", OneTrack({0x00, 0xF8}), "status byte 0xF8 is not allowed"},
        {"a system common status", OneTrack({0x00, 0xF2, 1, 2}), "status byte 0xF2"},
    };
    for (const SBadCase& item : cases)
    {
        SCOPED_TRACE(item.name);
        nuv::SMidiFile file;
        // A stale value put there on purpose. A refused file must leave the result empty, so the
        // reader has to reset it and not just return false.
        file.iTracks = 99;
        std::string error;
        EXPECT_FALSE(nuv::ReadMidiFile(item.bytes.data(), item.bytes.size(), file, error));
        // The rows give a part of the text, so the wording around it may change without breaking
        // the test.
        EXPECT_NE(error.find(item.reason), std::string::npos) << error;
        EXPECT_TRUE(file.vctEvents.empty());
        EXPECT_EQ(file.iTracks, 0);
    }
}

TEST(MidiFileTest, GivesTheSystemsReasonForAFileItCannotOpen)
{
    nuv::SMidiFile file;
    std::string error;
    EXPECT_FALSE(nuv::ReadMidiFile(std::string("/nonexistent/song.mid"), file, error));
    // This is the system's own text for a missing file, so the error must carry the reason of the
    // failed open and not just a general message.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}
} // namespace

namespace
{
TEST(MidiFileTest, ReadsASysExOfTheBoundWhole)
{
    // The bound itself is allowed: this message has exactly the greatest size, and one byte more
    // is refused in the table of damaged files.
    const MidiBytes bytes = LongSysEx(nuv::kMaxMidiFileSysExBytes);
    nuv::SMidiFile file;
    std::string error;
    ASSERT_TRUE(nuv::ReadMidiFile(bytes.data(), bytes.size(), file, error)) << error;
    ASSERT_EQ(file.vctEvents.size(), 1u);
    EXPECT_EQ(file.vctEvents[0].vctSysEx.size(), nuv::kMaxMidiFileSysExBytes);
    // The closing F7 at the end shows that the message was kept whole and not cut to fit.
    EXPECT_EQ(file.vctEvents[0].vctSysEx.back(), 0xF7);
}
} // namespace
