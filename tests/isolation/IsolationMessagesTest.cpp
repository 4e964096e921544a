// The host's readers of the worker's messages on bytes alone: the framer, the field reader,
// the reply parsers and the check of a processing reply refuse what the protocol does not
// allow, and take what it does.
#include "IsolationMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace nuv::iso;

// A message as the worker writes it, split by the framer again.
std::vector<uint8_t> Body(CMessageWriter& writer, uint32_t& call)
{
    CMessageFramer framer;
    const std::vector<uint8_t>& bytes = writer.Bytes();
    // The whole message goes in at once, so a single Next must give it back. The framer belongs to
    // this function, so the body is returned as a copy that doesn't depend on it.
    framer.Append(bytes.data(), bytes.size());
    const uint8_t* body = nullptr;
    size_t size = 0;
    // A fatal ASSERT can't be used in a function that returns a value, so a failure here is only
    // recorded and the test goes on. The null body and zero size set above then give an empty
    // vector, provided Next left them alone.
    EXPECT_TRUE(framer.Next(call, body, size));
    return std::vector<uint8_t>(body, body + size);
}

// Builds a load reply field by field: three texts, then nine integers, of which the third, fifth
// and last are the caller's and the rest are fixed valid values. A test can so push one field past
// its limit while the others stay good.
CMessageWriter LoadReply(int32_t parameters, int32_t inputs, int32_t latency, bool extra = false)
{
    CMessageWriter writer(ECall::kLoad);
    writer.PutText("Name");
    writer.PutText("Vendor");
    writer.PutText("Product");
    for (int32_t value : {7, 1, parameters, 2, inputs, 2, 0, 1, latency})
        writer.PutI32(value);
    // Four bytes past the last field: the parser has to notice that something is left over, not
    // just that it found all it wanted.
    if (extra) writer.PutI32(0);
    return writer;
}

TEST(IsolationMessages, LoadReplyIsTakenWithinItsLimits)
{
    uint32_t call = 0;
    CMessageWriter good = LoadReply(4, 2, 17);
    std::vector<uint8_t> body = Body(good, call);
    EXPECT_EQ(call, static_cast<uint32_t>(ECall::kLoad));
    CMessageReader reader(body.data(), body.size());
    SPluginInfo info{};
    std::string problem;
    ASSERT_TRUE(ParseLoadReply(reader, info, problem)) << problem;
    EXPECT_STREQ(info.name, "Name");
    EXPECT_EQ(info.numParameters, 4);
    EXPECT_EQ(info.latency, 17);

    struct SCase
    {
        const char* what;
        CMessageWriter writer;
    } cases[] = {
        {"negative parameter count", LoadReply(-1, 2, 0)},
        {"parameter count beyond the limit", LoadReply(kMaxParameters + 1, 2, 0)},
        {"channel count beyond the limit", LoadReply(4, kMaxChannels + 1, 0)},
        {"negative latency", LoadReply(4, 2, -5)},
        {"a field too many", LoadReply(4, 2, 0, true)},
    };
    for (SCase& entry : cases)
    {
        std::vector<uint8_t> bad = Body(entry.writer, call);
        CMessageReader badReader(bad.data(), bad.size());
        // Starts at zero so that a partial write would show. With latency -5, the parameter count
        // of 4 read before it is valid, and still must not reach the caller.
        SPluginInfo untouched{};
        EXPECT_FALSE(ParseLoadReply(badReader, untouched, problem)) << entry.what;
        EXPECT_EQ(untouched.numParameters, 0) << entry.what;
    }
    // The good reply cut short anywhere is refused.
    for (size_t length = 0; length < body.size(); ++length)
    {
        // Lengths run from 0 to one byte short of the full body, so cuts fall inside texts, inside
        // integers and exactly between fields.
        CMessageReader cut(body.data(), length);
        SPluginInfo untouched{};
        EXPECT_FALSE(ParseLoadReply(cut, untouched, problem)) << length;
    }
}

// A chain's load reply: the members' fields one after another, as many as the host asked for.
std::vector<uint8_t> ChainReply(const std::vector<int32_t>& parameters, bool extra = false)
{
    // The message doesn't say how many members it holds. The parser knows only the count the host
    // asked for, so that count decides whether fields are lacking or left over.
    CMessageWriter writer(ECall::kLoadChain);
    for (int32_t count : parameters)
    {
        writer.PutText("Member");
        writer.PutText("Vendor");
        writer.PutText("Product");
        for (int32_t value : {7, 1, count, 2, 2, 2, 0, 1, 17})
            writer.PutI32(value);
    }
    if (extra) writer.PutI32(0);
    uint32_t call = 0;
    return Body(writer, call);
}

TEST(IsolationMessages, ChainReplyHoldsExactlyTheMembersAsked)
{
    std::string problem;
    const std::vector<uint8_t> good = ChainReply({4, 6, 1});
    CMessageReader reader(good.data(), good.size());
    std::vector<SPluginInfo> infos;
    ASSERT_TRUE(ParseChainReply(reader, 3, infos, problem)) << problem;
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[1].numParameters, 6);
    EXPECT_STREQ(infos[2].name, "Member");

    struct SCase
    {
        // With three asked, two members run out of fields; with two asked, three leave a member
        // unread. In the third case the first member is good and the second is not, and the list
        // must still come back empty.
        const char* what;
        std::vector<uint8_t> body;
        size_t count;
    } cases[] = {
        {"fewer members than asked", ChainReply({4, 6}), 3},
        {"more members than asked", ChainReply({4, 6, 1}), 2},
        {"a member's count beyond the limit", ChainReply({4, kMaxParameters + 1, 1}), 3},
        {"a field too many", ChainReply({4, 6, 1}, true), 3},
    };
    for (SCase& entry : cases)
    {
        CMessageReader bad(entry.body.data(), entry.body.size());
        std::vector<SPluginInfo> untouched;
        EXPECT_FALSE(ParseChainReply(bad, entry.count, untouched, problem)) << entry.what;
        EXPECT_TRUE(untouched.empty()) << entry.what;
        EXPECT_FALSE(problem.empty()) << entry.what;
    }
    for (size_t length = 0; length < good.size(); ++length)
    {
        // Some of these cuts fall right after a complete member, where every field read so far is
        // valid; they are refused because three members were asked for.
        CMessageReader cut(good.data(), length);
        std::vector<SPluginInfo> untouched;
        EXPECT_FALSE(ParseChainReply(cut, 3, untouched, problem)) << length;
    }
}

TEST(IsolationMessages, TextsAreBoundedAndTerminated)
{
    // A text that claims more bytes than the message holds, or more than the limit, is refused.
    std::vector<uint8_t> body(8, 'a');
    const uint32_t claimed = 100;
    // The first four bytes are the text's length. It now says 100, while only four of the eight
    // bytes are left after it.
    memcpy(body.data(), &claimed, 4);
    CMessageReader reader(body.data(), body.size());
    char text[16];
    EXPECT_FALSE(reader.GetText(text, sizeof(text)));
    // The array was never initialised, so this holds only because a refused read still leaves an
    // empty string in the target.
    EXPECT_STREQ(text, "");

    // Here all the claimed bytes are present, so only the limit on a text's length can refuse it.
    std::vector<uint8_t> large(4 + kMaxTextBytes + 1, 'b');
    const uint32_t length = kMaxTextBytes + 1;
    memcpy(large.data(), &length, 4);
    CMessageReader largeReader(large.data(), large.size());
    EXPECT_FALSE(largeReader.GetText(text, sizeof(text)));

    // A long text is cut to the target, and ends at its first zero byte.
    CMessageWriter writer(ECall::kProgramName);
    // Of 26 letters, 15 fit in the 16-byte target with the terminator, so it ends at "o". The
    // reader must still step over all 26, or the next text would be read from the wrong place.
    writer.PutBytes("abcdefghijklmnopqrstuvwxyz", 26);
    writer.PutBytes("ab\0cd", 5);
    uint32_t call = 0;
    std::vector<uint8_t> both = Body(writer, call);
    CMessageReader bothReader(both.data(), both.size());
    ASSERT_TRUE(bothReader.GetText(text, sizeof(text)));
    EXPECT_EQ(std::string(text), "abcdefghijklmno");
    ASSERT_TRUE(bothReader.GetText(text, sizeof(text)));
    EXPECT_STREQ(text, "ab");
    EXPECT_TRUE(bothReader.Done());
}

TEST(IsolationMessages, FramerRefusesLengthsOutOfRangeAndWaitsForTheRest)
{
    CMessageFramer framer;
    CMessageWriter writer(ECall::kLatency);
    writer.PutI32(0);
    writer.PutI32(17);
    const std::vector<uint8_t>& bytes = writer.Bytes();
    uint32_t call = 0;
    const uint8_t* body = nullptr;
    size_t size = 0;
    // Byte by byte: no message until the last one.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
    {
        framer.Append(&bytes[i], 1);
        EXPECT_FALSE(framer.Next(call, body, size)) << i;
        // While a message is incomplete, the framer must ask for at least one more byte.
        EXPECT_GE(framer.Missing(), 1u);
    }
    framer.Append(&bytes.back(), 1);
    ASSERT_TRUE(framer.Next(call, body, size));
    // Two integers of four bytes; the length and the call number are not part of the body.
    EXPECT_EQ(size, 8u);

    for (uint32_t length : {0u, 3u, kMaxMessageBytes + 1, std::numeric_limits<uint32_t>::max()})
    {
        // A fresh framer for each length, so that one refusal can't carry over into the next. Next
        // also returns false when it is merely waiting for bytes, so Malformed is what tells a
        // refusal apart.
        CMessageFramer bad;
        uint8_t head[8] = {};
        memcpy(head, &length, 4);
        bad.Append(head, sizeof(head));
        EXPECT_FALSE(bad.Next(call, body, size)) << length;
        EXPECT_TRUE(bad.Malformed()) << length;
    }
}

TEST(IsolationMessages, ReplyHeadsAndCounts)
{
    CMessageWriter failed(ECall::kInitialize);
    failed.PutI32(1);
    failed.PutText("no memory");
    uint32_t call = 0;
    std::vector<uint8_t> body = Body(failed, call);
    CMessageReader reader(body.data(), body.size());
    SReplyHead head;
    ASSERT_TRUE(ParseReplyHead(reader, head));
    EXPECT_EQ(head.status, 1);
    EXPECT_EQ(head.reason, "no memory");

    CMessageWriter latency(ECall::kLatency);
    // One past the upper bound given below. The name passed to the parser turns up in the problem
    // text.
    latency.PutI32(kMaxLatency + 1);
    std::vector<uint8_t> large = Body(latency, call);
    CMessageReader largeReader(large.data(), large.size());
    int32_t value = 0;
    std::string problem;
    EXPECT_FALSE(ParseCountReply(largeReader, 0, kMaxLatency, value, "latency", problem));
    EXPECT_NE(problem.find("latency out of range"), std::string::npos);

    // A chunk longer than the message.
    std::vector<uint8_t> chunk(6, 0);
    // Claims 1000 bytes where two remain after the length.
    const uint32_t claimed = 1000;
    memcpy(chunk.data(), &claimed, 4);
    CMessageReader chunkReader(chunk.data(), chunk.size());
    std::vector<uint8_t> taken;
    EXPECT_FALSE(ParseChunkReply(chunkReader, taken, problem));
    EXPECT_TRUE(taken.empty());
}

TEST(IsolationMessages, BlockReplyIsCheckedFieldByField)
{
    SBlockReply reply{};
    reply.sequence = 5;
    reply.midiOutCount = 3;
    reply.latency = 17;
    SCheckedBlockReply checked;
    std::string problem;
    ASSERT_TRUE(CheckBlockReply(reply, 5, checked, problem)) << problem;
    EXPECT_EQ(checked.midiOutCount, 3);
    EXPECT_EQ(checked.latency, 17);

    struct SCase
    {
        // Each row departs in one field from a reply that would answer block 5, and the expected
        // text shows that the check of that very field refused it.
        const char* what;
        SBlockReply reply;
        const char* problem;
    } cases[] = {
        {"another block's answer", {4, 0, 0, 0, 0, 0}, "numbered 4"},
        {"an unknown status", {5, 7, 0, 0, 0, 0}, "status"},
        {"too many MIDI events", {5, 0, kMaxMidiOut + 1, 0, 0, 0}, "MIDI output count"},
        {"a negative MIDI count", {5, 0, -1, 0, 0, 0}, "MIDI output count"},
        {"a negative drop count", {5, 0, 0, -3, 0, 0}, "dropped"},
        {"a latency beyond the limit", {5, 0, 0, 0, kMaxLatency + 1, 0}, "latency"},
    };
    for (const SCase& entry : cases)
    {
        SCheckedBlockReply untouched;
        // A value no accepted reply could give, so finding it again proves that a refused reply
        // wrote nothing, even where its MIDI count was valid.
        untouched.midiOutCount = -42;
        EXPECT_FALSE(CheckBlockReply(entry.reply, 5, untouched, problem)) << entry.what;
        EXPECT_NE(problem.find(entry.problem), std::string::npos) << entry.what << ": " << problem;
        EXPECT_EQ(untouched.midiOutCount, -42) << entry.what;
    }
}

TEST(IsolationMessages, LayoutKeepsEveryPartInsideTheRegion)
{
    SRegionLayout layout;
    ASSERT_TRUE(ComputeLayout(2, 2, 64, layout));
    // Each part must start at or after the end of the one before; padding between them is allowed.
    // For two channels of 64 frames, each audio part needs 2 * 64 * 4 = 512 bytes.
    EXPECT_GE(layout.events, sizeof(SRegionHeader));
    EXPECT_GE(layout.changes, layout.events + sizeof(SBlockEvent) * kMaxBlockEvents);
    EXPECT_GE(layout.midiOut, layout.changes + sizeof(SBlockChange) * kMaxBlockChanges);
    EXPECT_GE(layout.sysexIn, layout.midiOut + sizeof(SBlockEvent) * kMaxMidiOut);
    EXPECT_GE(layout.sysexOut, layout.sysexIn + kMaxBlockSysExBytes);
    EXPECT_GE(layout.audioIn, layout.sysexOut + kMaxBlockSysExBytes);
    EXPECT_GE(layout.audioOut, layout.audioIn + 2 * 64 * sizeof(float));
    EXPECT_GE(layout.size, layout.audioOut + 2 * 64 * sizeof(float));
    EXPECT_EQ(layout.size % 4096, 0u);
    SRegionLayout refused;
    EXPECT_FALSE(ComputeLayout(-1, 2, 64, refused));
    EXPECT_FALSE(ComputeLayout(2, kMaxChannels + 1, 64, refused));
    EXPECT_FALSE(ComputeLayout(2, 2, 0, refused));
    EXPECT_FALSE(ComputeLayout(2, 2, kMaxBlockSize + 1, refused));
    // No argument exceeds its own limit here; it is the three together that are refused.
    EXPECT_FALSE(ComputeLayout(kMaxChannels, kMaxChannels, kMaxBlockSize, refused));
    EXPECT_EQ(refused.size, 0u);
}
} // namespace
