// The state file's header and its checks: the format alone (ParseStateFile on bytes), and the
// plug-in's FileToState on files that are not what they claim, which reach the plug-in with
// nothing and leave their reason.
#include "StateFile.h"
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using nuvtest::Bytes;

namespace
{
constexpr uint32_t kProbeID = 0x50726231; // 'Prb1'
constexpr uint32_t kOtherID = 0x4f746872; // 'Othr'

// A header laid out by hand, independently of the library's writer.
Bytes Header(uint32_t id, uint32_t form, uint64_t length, uint32_t version = 1)
{
    // The layout is the four letters, then version, ID and form with 4 bytes each, then the length
    // with 8: 24 bytes in all. The shifts put the lowest byte first on any machine, so the ID
    // 0x50726231 becomes 31 62 72 50.
    Bytes bytes = {'N', 'u', 'v', 'S'};
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(version >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(id >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(form >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<unsigned char>(length >> (8 * i)));
    return bytes;
}

// Four bytes for each value, copied as the machine holds them, without the fixed byte order that
// Header gives its numbers.
Bytes Floats(const std::vector<float>& values)
{
    Bytes bytes(values.size() * 4);
    // An empty vector may give a null pointer, which memcpy must not get even for 0 bytes.
    if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The head is taken by value and extended, so the caller's bytes stay as they were. Join({0}, x)
// puts the single version byte of the earlier format before x, and Join(threeValues, {0}) makes 13
// bytes of 12.
Bytes Join(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Meant for a count below the size; a larger one would pad with zeros instead.
Bytes Cut(Bytes bytes, size_t count)
{
    bytes.resize(count);
    return bytes;
}

Bytes Text(const std::string& text)
{
    // The terminating zero is not copied, so Text("chunk") has 5 bytes, the length its header
    // states.
    return Bytes(text.begin(), text.end());
}

// Plays the plug-in's present chunk, against whose beginning a chunk without a header is compared.
const char kChunkNow[] = "<?xml version=\"1.0\"?><state/>";
} // namespace

TEST(StateFileFormat, TheWriterLaysOutTheHeader)
{
    char header[nuv::kStateHeaderSize];
    nuv::SStateIdentity who;
    who.uniqueID = kProbeID;
    who.form = nuv::EStateForm::Values;
    nuv::WriteStateHeader(header, who, 12);
    // Comparing whole byte vectors also fixes the header's size at 24 and the number 2 for the
    // form Values, so a change to either, which would make saved files unreadable, fails here.
    EXPECT_EQ(Bytes(header, header + sizeof(header)), Header(kProbeID, 2, 12));
}

TEST(StateFileFormat, AcceptsOnlyAStateOfThisPluginInItsForm)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 12 bytes, so the length in a matching header is 12. The cases about length change that
    // number to 16, 8 or 13 and leave the rest valid, so that one check at a time is at fault.
    const Bytes threeValues = Floats({0.25f, 0.5f, 1.0f});
    struct Case
    {
        const char* what;
        nuv::EStateForm form; // of the plug-in that reads
        Bytes file;
        // 24 when the state follows a header, 1 when it follows the version byte of the earlier
        // format.
        long offset; // -1: refused
        // A part of the expected refusal; for an accepted file the loop demands an empty reason
        // instead.
        const char* reason;
    } cases[] = {
        {"values", nuv::EStateForm::Values, Join(Header(kProbeID, 2, 12), threeValues), 24, ""},
        {"a chunk", nuv::EStateForm::Chunk, Join(Header(kProbeID, 1, 5), Text("chunk")), 24, ""},
        {"values, none", nuv::EStateForm::Values, Header(kProbeID, 2, 0), 24, ""},
        {"another plug-in's", nuv::EStateForm::Values, Join(Header(kOtherID, 2, 12), threeValues),
         -1, "the state of another plug-in (ID 'Othr'; this one is 'Prb1')"},
        {"a chunk for a plug-in of values", nuv::EStateForm::Values,
         Join(Header(kProbeID, 1, 12), threeValues), -1,
         "a state of a chunk; this plug-in keeps parameter values"},
        {"values for a plug-in of chunks", nuv::EStateForm::Chunk,
         Join(Header(kProbeID, 2, 12), threeValues), -1,
         "a state of parameter values; this plug-in keeps a chunk"},
        {"a later format", nuv::EStateForm::Values, Join(Header(kProbeID, 2, 12, 2), threeValues),
         -1, "a state file of format 2"},
        {"a length beyond the file", nuv::EStateForm::Values,
         Join(Header(kProbeID, 2, 16), threeValues), -1,
         "the header says 16 bytes of state, the file holds 12"},
        {"a length short of the file", nuv::EStateForm::Values,
         Join(Header(kProbeID, 2, 8), threeValues), -1,
         "the header says 8 bytes of state, the file holds 12"},
        {"a length of 2^64 - 1", nuv::EStateForm::Chunk,
         Join(Header(kProbeID, 1, ~0ull), Text("chunk")), -1, "the header says"},
        {"values that are not whole floats", nuv::EStateForm::Values,
         Join(Header(kProbeID, 2, 13), Join(threeValues, {0})), -1, "not whole floats"},
        {"a value that is not a number", nuv::EStateForm::Values,
         Join(Header(kProbeID, 2, 8), Floats({0.5f, nan})), -1, "not a number"},
        {"an infinite value", nuv::EStateForm::Values,
         Join(Header(kProbeID, 2, 4), Floats({-std::numeric_limits<float>::infinity()})), -1,
         "not a number"},
        {"a text file", nuv::EStateForm::Values,
         Text("root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin\n"), -1,
         "no state file header"},
        {"a text file, chunks", nuv::EStateForm::Chunk,
         Text("root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin\n"), -1,
         "no state file header"},
        {"a header cut short", nuv::EStateForm::Values, Cut(Header(kProbeID, 2, 0), 20), -1,
         "no state file header"},
        {"empty", nuv::EStateForm::Values, {}, -1, "empty"},
        // The earlier format: the version byte 0, then the state.
        {"earlier, one value per parameter", nuv::EStateForm::Values, Join({0}, threeValues), 1,
         ""},
        {"earlier, a value too many", nuv::EStateForm::Values,
         Join({0}, Floats({0.25f, 0.5f, 1.0f, 0.0f})), -1, "not one value for each"},
        {"earlier, a value too few", nuv::EStateForm::Values, Join({0}, Floats({0.25f, 0.5f})), -1,
         "not one value for each"},
        {"earlier, a value out of 0 to 1", nuv::EStateForm::Values,
         Join({0}, Floats({0.25f, -7.05e31f, 1.0f})), -1, "not all from 0 to 1"},
        {"earlier, a value that is not a number", nuv::EStateForm::Values,
         Join({0}, Floats({0.25f, nan, 1.0f})), -1, "not all from 0 to 1"},
        {"earlier, a chunk that begins as the plug-in's", nuv::EStateForm::Chunk,
         Join({0}, Text("<?xml version=\"1.0\"?><other/>")), 1, ""},
        {"earlier, a chunk that begins otherwise", nuv::EStateForm::Chunk,
         Join({0}, Text("VC2!0123456789")), -1, "does not begin as this plug-in's chunk does"},
        {"earlier, only the version byte",
         nuv::EStateForm::Values,
         {0},
         -1,
         "no state file header"},
        {"earlier, another kind of plug-in", nuv::EStateForm::Other, Join({0}, threeValues), -1,
         "no header"},
    };
    // Each case gets the same reader apart from its form, so the outcome depends on the file and
    // the form alone.
    for (const Case& c : cases)
    {
        nuv::SStateIdentity who;
        who.uniqueID = kProbeID;
        who.form = c.form;
        // The count matters for the earlier format, where 3 parameters demand exactly 12 bytes
        // after the version byte. With a header it is not enforced: "values, none" is accepted
        // with no value at all.
        who.lParameters = 3;
        who.pCurrentChunk = kChunkNow;
        // Leaves out the terminating zero, which is not part of the chunk. The accepted earlier
        // chunk has the same XML declaration and differs only in its element, so the beginning
        // must agree and not the whole.
        who.lCurrentChunkLength = sizeof(kChunkNow) - 1;
        // Neither is a valid result, so an accepted file whose offset or size was not written
        // fails below.
        long offset = -1, size = -1;
        char reason[160];
        // The file is parsed from memory, and its size is the true one that the header's length is
        // held against. The length 2^64 - 1 is the hard case: as a signed number it is -1, and
        // with the 24 bytes of the header added it wraps round to 23.
        const bool accepted = nuv::ParseStateFile(reinterpret_cast<const char*>(c.file.data()),
                                                  static_cast<long>(c.file.size()), who, offset,
                                                  size, reason, sizeof(reason));
        EXPECT_EQ(accepted, c.offset >= 0) << c.what << ": " << reason;
        if (accepted)
        {
            EXPECT_EQ(offset, c.offset) << c.what;
            // The state reaches to the end of the file: 36 bytes with the offset 24 leave 12, and
            // 13 bytes with the offset 1 leave 12 as well.
            EXPECT_EQ(size, static_cast<long>(c.file.size()) - c.offset) << c.what;
            // The buffer was not initialised, so acceptance must write an empty reason itself.
            EXPECT_STREQ(reason, "") << c.what;
        }
        else
        {
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos)
                << c.what << ": " << reason;
        }
    }
}

TEST(StateFileFormat, AReasonIsCutToItsBufferAndTerminated)
{
    // A header alone with the length 0: the ID is what is wrong with it, which gives a reason far
    // longer than the buffer below.
    const Bytes file = Join(Header(kOtherID, 2, 0), {});
    nuv::SStateIdentity who;
    who.uniqueID = kProbeID;
    who.form = nuv::EStateForm::Values;
    long offset = 0, size = 0;
    char reason[12];
    // Filled with a letter so that a missing terminator shows, as fresh memory might happen to
    // hold a zero.
    memset(reason, 'x', sizeof(reason));
    EXPECT_FALSE(nuv::ParseStateFile(reinterpret_cast<const char*>(file.data()),
                                     static_cast<long>(file.size()), who, offset, size, reason,
                                     sizeof(reason)));
    // 11 characters and the terminator fill the 12 bytes; the whole reason would go on with "of
    // another plug-in".
    EXPECT_EQ(std::string(reason), "the state o");
}

// ---------------------------------------------------------------------------------------------
// FileToState on the probe

namespace
{
// Sends bytes through a real file and the plug-in's own FileToState, and counts what arrived at
// the probe, so a refusal can be told from a state that was applied in part.
class StateFileChecks : public nuvtest::StateFixture
{
protected:
    // Reads `file` into a probe of 3 parameters (or one with chunks); whether it was taken.
    bool Read(CVst2Plugin* plugin, const Bytes& file)
    {
        // One name for all reads: the file of the case before is overwritten.
        char* path = dir.Path("read.state");
        nuvtest::WriteBytes(path, file);
        // Forgets the calls made while loading, so that only those of this read are counted.
        probe.ClearCalls();
        // This is a running count, so its value before the read is subtracted afterwards.
        const int chunks = probe.state->setChunkCalls;
        const bool read = plugin->FileToState(path);
        // Adds both ways a state can arrive, parameter by parameter or as one chunk, so 0 means
        // that neither was used whatever the plug-in's form.
        delivered =
            Calls(kProbeSetParameter) + static_cast<size_t>(probe.state->setChunkCalls - chunks);
        return read;
    }
    size_t delivered = 0;
};

Bytes RandomBytes(size_t count, unsigned seed)
{
    // The standard fixes the sequence of this generator for a given seed, so a failing case fails
    // again with the same bytes.
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(generator() & 0xff);
    return bytes;
}
} // namespace

TEST_F(StateFileChecks, FilesThatAreNotAStateOfThisPluginReachItWithNothing)
{
    // The random files with a leading 0 look like the earlier format and get past the missing
    // header. Then 199 bytes are not the 12 that three values need, and as a chunk they do not
    // begin as the plug-in's own does.
    struct Case
    {
        const char* what;
        bool chunks;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"a text file", false, Text("root:x:0:0:root:/root:/bin/bash\n"), "no state file header"},
        {"200 random bytes", false, RandomBytes(200, 7), "not a state file"},
        {"200 random bytes after a 0", false, Join({0}, RandomBytes(199, 8)),
         "not one value for each"},
        {"200 random bytes, chunks", true, RandomBytes(200, 9), "not a state file"},
        {"200 random bytes after a 0, chunks", true, Join({0}, RandomBytes(199, 10)),
         "does not begin as this plug-in's chunk does"},
        {"another plug-in's state", false,
         Join(Header(kOtherID, 2, 12), Floats({0.1f, 0.2f, 0.3f})), "another plug-in"},
        {"the other form", true, Join(Header(kProbeID, 2, 12), Floats({0.1f, 0.2f, 0.3f})),
         "this plug-in keeps a chunk"},
        {"values beyond 0 to 1 in the earlier format", false,
         Join({0}, Floats({-7.05e31f, -7.05e31f, -7.05e31f})), "not all from 0 to 1"},
    };
    for (const Case& c : cases)
    {
        // Undoes the chunk setting of the case before. The script has to be ready before Load,
        // because the plug-in is created from it.
        probe.Reset();
        if (c.chunks) UseChunks(40);
        CVst2Plugin* plugin = Load();
        EXPECT_FALSE(Read(plugin, c.file)) << c.what;
        EXPECT_EQ(delivered, 0u) << c.what;
        EXPECT_NE(std::string(plugin->GetStateFileError()).find(c.reason), std::string::npos)
            << c.what << ": " << plugin->GetStateFileError();
        // The second proof beside the count of calls: the parameters still read 0, the value they
        // had before the file was offered.
        for (long i = 0; i < plugin->GetNumParameters(); ++i)
            EXPECT_EQ(plugin->GetParameter(i), 0.0f) << c.what;
    }
}

TEST_F(StateFileChecks, TheSystemsPasswordFileIsRefused)
{
    CVst2Plugin* plugin = Load();
    char passwd[] = "/etc/passwd";
    // Tells a system without such a file from a failed refusal, since an unreadable file would be
    // refused too, but with another reason.
    if (access(passwd, R_OK) != 0) GTEST_SKIP() << "no readable /etc/passwd";
    // FileToState is called directly here and not through Read, so the calls of the load have to
    // be cleared by hand.
    probe.ClearCalls();
    EXPECT_FALSE(plugin->FileToState(passwd));
    EXPECT_EQ(Calls(kProbeSetParameter), 0u);
    // The whole text is compared, which also fixes the words put before the parser's reason.
    EXPECT_STREQ(plugin->GetStateFileError(), "not a state file: no state file header");
}

TEST_F(StateFileChecks, UnreadableFilesSayWhy)
{
    CVst2Plugin* plugin = Load();
    EXPECT_FALSE(plugin->FileToState(dir.Path("missing.state")));
    // The system's own words for a missing file, fetched and not written out because they can
    // differ between systems.
    EXPECT_STREQ(plugin->GetStateFileError(), strerror(ENOENT));
    // A null path is refused with a reason of its own.
    EXPECT_FALSE(plugin->FileToState(nullptr));
    EXPECT_STREQ(plugin->GetStateFileError(), "no path");
    char* empty = dir.Path("empty.state");
    nuvtest::WriteBytes(empty, {});
    EXPECT_FALSE(plugin->FileToState(empty));
    // Any reason will do for an empty file; the exact words are left open.
    EXPECT_NE(std::string(plugin->GetStateFileError()), "");
    // A good file clears the reason.
    char* good = dir.Path("good.state");
    // Must succeed, or the read after it would prove nothing. The plug-in still carries the reason
    // of the empty file at this point.
    ASSERT_TRUE(plugin->StateToFile(good));
    EXPECT_TRUE(plugin->FileToState(good));
    EXPECT_STREQ(plugin->GetStateFileError(), "");
}

TEST_F(StateFileChecks, AChunkStateOfTheEarlierFormatIsReadByItsSignature)
{
    UseChunks(40);
    // Copies the 20 characters without their terminator, before Load, so that the plug-in has a
    // chunk whose beginning can be compared.
    memcpy(Script().programChunk, "PRBCsome chunk bytes", 20);
    CVst2Plugin* plugin = Load();
    // The file's chunk shares the first four characters, "PRBC", with the present one and differs
    // from the fifth on ('o' against 's'), and this is enough to be accepted.
    EXPECT_TRUE(Read(plugin, Join({0}, Text("PRBCother bytes of the same plug-in"))))
        << plugin->GetStateFileError();
    EXPECT_EQ(delivered, 1u);
    // All 35 characters arrive in one call and start at "PRBC": the version byte was left off. The
    // length is given because a chunk need not end in a zero.
    EXPECT_EQ(std::string(probe.state->setChunk, 35), "PRBCother bytes of the same plug-in");
}
