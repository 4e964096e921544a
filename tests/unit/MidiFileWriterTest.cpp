// The MIDI file writer read back by the reader: every message's frame survives the trip through
// ticks at the resolution chosen (exact where a tick is at most a frame), SysEx and system
// messages are kept whole, and malformed messages are left out and counted.
#include "MidiFile.h"
#include "MidiFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
struct TripCase
{
    const char* name;
    double rate;
    std::vector<nuv::SMidiTempo> tempos; // at their seconds
    int ticksPerQuarter;                 // the resolution expected
    int64_t tolerance;                   // frames: 0 where a tick is at most a frame
};

std::vector<nuv::SMidiTempo> Tempos(std::vector<std::pair<double, double>> secondsAndBpm)
{
    std::vector<nuv::SMidiTempo> tempos;
    for (const auto& [seconds, bpm] : secondsAndBpm)
        tempos.push_back({0, seconds, std::lround(60.0e6 / bpm)});
    return tempos;
}

class MidiFileWriterTrip : public testing::TestWithParam<TripCase>
{
};

TEST_P(MidiFileWriterTrip, EveryFrameComesBackFromTheFile)
{
    const TripCase& c = GetParam();
    const nuv::SMidiWriteTiming timing = nuv::FrameExactTiming(c.tempos, c.rate);
    EXPECT_EQ(timing.iTicksPerQuarter, c.ticksPerQuarter);
    std::vector<nuv::SMidiOutMessage> messages;
    // Frames spread over ten seconds, odd ones among them, each a note on with its own key.
    for (int i = 0; i < 100; ++i)
    {
        const int64_t frame =
            static_cast<int64_t>(i) * static_cast<int64_t>(c.rate / 10.0) + (i * 7919) % 997;
        messages.push_back({frame, {0x90, static_cast<unsigned char>(i), 100}});
    }
    long skipped = -1;
    const std::vector<unsigned char> bytes =
        nuv::MidiFileBytes(messages, timing, c.rate, static_cast<int64_t>(c.rate * 11), skipped);
    EXPECT_EQ(skipped, 0);
    nuv::SMidiFile file;
    std::string error;
    ASSERT_TRUE(nuv::ReadMidiFile(bytes.data(), bytes.size(), file, error)) << error;
    EXPECT_EQ(file.iFormat, 0);
    EXPECT_EQ(file.iTicksPerQuarter, c.ticksPerQuarter);
    ASSERT_EQ(file.vctEvents.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
    {
        const int64_t frame = nuv::FrameAt(file.vctEvents[i].dSeconds, c.rate);
        EXPECT_LE(std::llabs(frame - messages[i].lFrame), c.tolerance)
            << "message " << i << " at frame " << messages[i].lFrame << " came back at " << frame;
        EXPECT_EQ(file.vctEvents[i].data[1], i);
    }
    EXPECT_NEAR(file.dLengthSeconds, 11.0, 1.0 / c.ticksPerQuarter);
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, MidiFileWriterTrip,
    testing::Values(TripCase{"r44100_at_120", 44100, {}, 22050, 0},
                    TripCase{"r48000_at_140", 48000, Tempos({{0, 140}}), 20572, 0},
                    TripCase{"r44100_from_120_to_90", 44100, Tempos({{0, 120}, {1.5, 90}}), 29401,
                             0},
                    // 90 BPM is 666667 us a quarter: 29400.01 frames. At 30 BPM and 96 kHz,
                    // 192000 frames a quarter: 32000 ticks of 6 frames, within half a tick (3
                    // frames). At 40 BPM and 44.1 kHz, 66150: 22050 ticks of 3 frames.
                    TripCase{"r96000_at_30_capped", 96000, Tempos({{0, 30}}), 32000, 3},
                    TripCase{"r44100_at_40_capped", 44100, Tempos({{0, 40}}), 22050, 1}),
    [](const testing::TestParamInfo<TripCase>& info) { return info.param.name; });

TEST(MidiFileWriter, SysExAndSystemMessagesAreKeptWholeAndMalformedOnesCounted)
{
    const std::vector<unsigned char> dump = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const std::vector<nuv::SMidiOutMessage> messages = {
        {10, dump},
        {20, {0xF8}},             // a clock: an F7 escape
        {30, {0xC3, 5}},          // a program change of one data byte
        {40, {0x90, 0x80, 1}},    // a data byte over 0x7F: left out
        {50, {0xF0, 0x7E, 0x01}}, // a SysEx without F7: left out
        {60, {}},                 // nothing: left out
    };
    const nuv::SMidiWriteTiming timing = nuv::FrameExactTiming({}, 44100);
    long skipped = 0;
    const std::vector<unsigned char> bytes =
        nuv::MidiFileBytes(messages, timing, 44100, 0, skipped);
    EXPECT_EQ(skipped, 3);
    nuv::SMidiFile file;
    std::string error;
    ASSERT_TRUE(nuv::ReadMidiFile(bytes.data(), bytes.size(), file, error)) << error;
    // The reader keeps SysEx and channel messages; the escape holding a clock is skipped there.
    ASSERT_EQ(file.vctEvents.size(), 2u);
    EXPECT_EQ(file.vctEvents[0].vctSysEx, dump);
    EXPECT_EQ(file.vctEvents[0].lTick, 10);
    EXPECT_EQ(file.vctEvents[1].data[0], 0xC3);
    EXPECT_EQ(file.vctEvents[1].lTick, 30);
    const unsigned char escape[] = {0x0A, 0xF7, 0x01, 0xF8}; // 10 ticks after the SysEx
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), escape, escape + 4), bytes.end());
}

// A gap longer than a four-byte delta time holds (2^28 ticks, a tick a frame here: 1.7 hours at
// 44.1 kHz), once and more than twice over: the reader, which refuses a longer delta, gives each
// message back on its tick and frame, and the end of the track after the last.
TEST(MidiFileWriter, GapsPastTheLongestDeltaTimeKeepEveryTick)
{
    const double rate = 44100;
    const nuv::SMidiWriteTiming timing = nuv::FrameExactTiming({}, rate);
    ASSERT_EQ(timing.iTicksPerQuarter, 22050); // a tick a frame
    const int64_t most = 0x0FFFFFFF;
    const std::vector<int64_t> frames = {5, 5 + most + 1, 5 + most + 1 + 3 * most + 12345};
    std::vector<nuv::SMidiOutMessage> messages;
    for (size_t i = 0; i < frames.size(); ++i)
        messages.push_back({frames[i], {0x90, static_cast<unsigned char>(60 + i), 100}});
    const int64_t endFrame = frames.back() + 2 * most;
    long skipped = -1;
    const std::vector<unsigned char> bytes =
        nuv::MidiFileBytes(messages, timing, rate, endFrame, skipped);
    EXPECT_EQ(skipped, 0);
    nuv::SMidiFile file;
    std::string error;
    ASSERT_TRUE(nuv::ReadMidiFile(bytes.data(), bytes.size(), file, error)) << error;
    ASSERT_EQ(file.vctEvents.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(file.vctEvents[i].lTick, frames[i]) << "message " << i;
        EXPECT_EQ(nuv::FrameAt(file.vctEvents[i].dSeconds, rate), frames[i]) << "message " << i;
        EXPECT_EQ(file.vctEvents[i].data[1], 60 + i);
    }
    EXPECT_EQ(nuv::FrameAt(file.dLengthSeconds, rate), endFrame);
}
} // namespace
