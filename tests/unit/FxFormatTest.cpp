// The preset and bank formats on bytes alone, without a plug-in: byte order in both directions,
// the size rules at their limits, and the checks of a stored header against the bytes present.
#include "FileFixture.h"
#include "FxFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

using nuvtest::BigInt;
using nuvtest::Bytes;
using nuvtest::PutBig32;
using nuvtest::Text;

namespace
{
// Builds preset and bank images in memory with the writers under test, overwrites single header
// fields in big-endian order, and parses an exact-length copy to see whether it is accepted. The
// size rules feed the builders, so a wrong size would upset the parsing tests too. Parsing can
// convert preset values where they lie, so each damaged case starts from fresh bytes. This
// constant is both the id written into the images and the id the parsers are told to expect.
constexpr long kID = 0x50726231; // 'Prb1'

// True on a little-endian machine: the swap that makes the stored fields big-endian.
bool BigEndianFiles()
{
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    // The value 1 has its low byte first only on a little-endian machine, so the result can be
    // passed directly as the swap flag.
    return first == 1;
}

// A block of exactly the bytes' length, so that a read or write past it is seen by the
// sanitizers.
struct Block
{
    explicit Block(const Bytes& bytes) : data(new char[bytes.size()]), length(bytes.size())
    {
        memcpy(data.get(), bytes.data(), bytes.size());
    }
    Bytes Contents() const { return Bytes(data.get(), data.get() + length); }
    std::unique_ptr<char[]> data;
    size_t length;
};

// Header and content come from one computed size: 10 values give 56 + 40 = 96 bytes, a 100-byte
// chunk gives 60 + 100 = 160. The header struct carries no chunk length, so the writer has to take
// it from the total size. Content bytes count up from 1, so every group of four changes when
// reversed, which lets a caller detect an in-place conversion.
Bytes Preset(bool chunks, long params, long chunkLength, const char* name = "Init")
{
    const long body = chunks ? chunkLength : 4 * params;
    Bytes bytes(static_cast<size_t>(nuv::PresetSize(chunks, body)), 0);
    const nuv::SPresetHeader header{chunks, kID, 7, params, name};
    char* start = reinterpret_cast<char*>(bytes.data());
    char* content =
        nuv::WritePresetHeader(start, static_cast<long>(bytes.size()), header, BigEndianFiles());
    EXPECT_EQ(content - start, nuv::PresetHeaderSize(chunks));
    for (long i = 0; i < body; ++i)
        bytes[static_cast<size_t>(nuv::PresetHeaderSize(chunks) + i)] =
            static_cast<unsigned char>(i + 1);
    return bytes;
}

// Only the header is written; the programs or chunk behind it stay zero. The preset size affects
// nothing but the length of the image, and the current program is fixed at 3, which the bank test
// looks for again after parsing.
Bytes Bank(bool chunks, long programs, long presetSize, long chunkLength)
{
    Bytes bytes(static_cast<size_t>(nuv::BankSize(chunks, programs, presetSize, chunkLength)), 0);
    const nuv::SBankHeader header{chunks, kID, 7, programs, 3};
    char* start = reinterpret_cast<char*>(bytes.data());
    nuv::WriteBankHeader(start, static_cast<long>(bytes.size()), header, BigEndianFiles());
    return bytes;
}
} // namespace

TEST(FxFormat, SizeRulesUpToWhatAFileCanDescribe)
{
    EXPECT_EQ(nuv::PresetHeaderSize(false), 56);
    EXPECT_EQ(nuv::PresetHeaderSize(true), 60);
    EXPECT_EQ(nuv::BankHeaderSize(false), 156);
    EXPECT_EQ(nuv::BankHeaderSize(true), 160);

    const long largest = nuv::kLargestFxSize; // byteSize 0x7fffffff
    // The expected size is header plus content: 156 + 4 * 96 = 540, or 160 + 1000 = 1160 for a
    // chunk, where the program count is ignored. Negative counts and lengths add nothing. A
    // product too large for a file yields the largest size plus one, so the caller needs just one
    // comparison to refuse it. In 32 bits, 0x40000000 squared would wrap to 0 and look like an
    // empty bank.
    struct Case
    {
        const char* what;
        bool chunks;
        long programs, presetSize, chunkLength, size;
    } cases[] = {
        {"4 programs of 96 bytes", false, 4, 96, 0, 540},
        {"no programs", false, 0, 96, 0, 156},
        {"negative program count", false, -3, 96, 0, 156},
        {"bank chunk of 1000 bytes", true, 4, 96, 1000, 1160},
        {"negative chunk length", true, 0, 0, -1, 160},
        {"largest describable chunk", true, 0, 0, largest - 160, largest},
        {"one chunk byte too many", true, 0, 0, largest - 159, largest + 1},
        {"programs exactly filling a file", false, 1, largest - 156, 0, largest},
        {"programs whose product overflows", false, 0x40000000L, 0x40000000L, 0, largest + 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(nuv::BankSize(c.chunks, c.programs, c.presetSize, c.chunkLength), c.size)
            << c.what;
        EXPECT_EQ(nuv::StorableSize(c.size), c.size <= largest) << c.what;
    }
    EXPECT_FALSE(nuv::StorableSize(-1));
}

TEST(FxFormat, ByteOrderFollowsTheSwapFlagBothWays)
{
    char stored[4];
    nuv::PutStored32(stored, 0x01020304, false);
    // Copying into a native integer shows the memory order without assuming which kind of machine
    // runs the test.
    uint32_t native;
    memcpy(&native, stored, 4);
    EXPECT_EQ(native, 0x01020304u);
    nuv::PutStored32(stored, 0x01020304, true);
    memcpy(&native, stored, 4);
    EXPECT_EQ(native, 0x04030201u);
    EXPECT_EQ(nuv::GetStored32(stored, true), 0x01020304);
    EXPECT_EQ(nuv::GetStored32(stored, false), static_cast<VstInt32>(0x04030201));

    // A value with the top bit set comes back negative, widened with its sign.
    EXPECT_EQ(nuv::SwapInt32(0x000000ffL, true), static_cast<long>(INT32_C(-16777216)));
    EXPECT_EQ(nuv::SwapInt32(0x12345678L, false), 0x12345678L);
    EXPECT_EQ(nuv::SwapFloat(nuv::SwapFloat(0.3f, true), true), 0.3f);
    EXPECT_EQ(nuv::SwapFloat(0.3f, false), 0.3f);

    // With the flag chosen for this machine the stored bytes must be big-endian on either kind:
    // 1.0f is 0x3F800000, so 3F comes first.
    nuv::PutStoredFloat(stored, 1.0f, BigEndianFiles());
    EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
}

TEST(FxFormat, PresetHeaderRoundTripInBothFormsAndByteOrders)
{
    for (const bool chunks : {false, true})
        for (const bool swap : {false, true})
        {
            const std::string what =
                std::string(chunks ? "chunks" : "values") + (swap ? ", swapped" : ", native");
            const long params = 3;
            const long total = chunks ? 60 + 20 : 56 + 4 * params;
            // The filler is nonzero so that a name byte the writer leaves untouched shows up as
            // 0xEE instead of passing for zero padding.
            Bytes bytes(static_cast<size_t>(total), 0xEE);
            char* start = reinterpret_cast<char*>(bytes.data());
            const nuv::SPresetHeader header{chunks, kID, -2, params,
                                            "A name of thirty characters..."};
            char* content = nuv::WritePresetHeader(start, total, header, swap);
            ASSERT_EQ(content - start, chunks ? 60 : 56) << what;
            // The name is cut to 27 characters and the rest of its 28 bytes is zero.
            EXPECT_EQ(Text(bytes, 28, 28), std::string("A name of thirty characters") + '\0')
                << what;
            for (long i = 0; i < params && !chunks; ++i)
                nuv::PutStoredFloat(content + 4 * i, 0.25f * static_cast<float>(i), swap);

            fxProgram record{};
            // The count and the negative version must survive the trip with their signs. The
            // stored byte size is the total less 16, so 68 bytes of values give 52 and the 80-byte
            // chunk form gives 64.
            EXPECT_EQ(nuv::ParsePreset(start, total, kID, chunks, swap, record), content) << what;
            EXPECT_EQ(record.byteSize, total - 16) << what;
            EXPECT_EQ(record.fxMagic, chunks ? nuv::kFxPresetChunkMagic : nuv::kFxPresetMagic)
                << what;
            EXPECT_EQ(record.version, 1) << what;
            EXPECT_EQ(record.fxVersion, -2) << what;
            EXPECT_EQ(record.numParams, params) << what;
            EXPECT_EQ(record.size, chunks ? 20 : 0) << what;
            // Without chunks the values were converted where they lie.
            for (long i = 0; i < params && !chunks; ++i)
            {
                float value;
                memcpy(&value, content + 4 * i, sizeof(value));
                EXPECT_EQ(value, 0.25f * static_cast<float>(i)) << what << " value " << i;
            }
            // Read in the other byte order, the magic no longer matches.
            fxProgram other{};
            // The copy is taken after the first parse, so this also shows that parsing left the
            // header in its stored order; a header converted in place would match when read with
            // the opposite flag.
            Bytes again(bytes);
            EXPECT_EQ(nuv::ParsePreset(reinterpret_cast<char*>(again.data()), total, kID, chunks,
                                       !swap, other),
                      nullptr)
                << what;
        }
}

TEST(FxFormat, PresetChecksAgainstTheBytesPresent)
{
    struct Case
    {
        const char* what;
        bool chunks;
        long storedFxID;      // 0: the writer's
        long storedByteSize;  // 0: the writer's
        // Zero cannot mark an untouched count, as it does for the other fields, because it is
        // itself a possible count; -1 and -4 are used as test values.
        long storedCount;     // values or chunk length; -999: the writer's
        VstInt32 storedMagic; // 0: the writer's
        bool readAsChunks;
        bool accepted;
        // Conversion is independent of acceptance: a wrong id, byte size or magic is refused, yet
        // the values have already been swapped. After a refused read as values the buffer must
        // therefore not be taken as unchanged, even if it holds a chunk preset.
        bool converted; // whether the values were converted in place
    } cases[] = {
        {"values", false, 0, 0, -999, 0, false, true, true},
        {"chunk", true, 0, 0, -999, 0, true, true, false},
        {"byteSize total - 8", false, 0, 96 - 8, -999, 0, false, false, true},
        {"other plug-in", false, 0x4f746872, 0, -999, 0, false, false, true},
        {"wrong chunk magic", false, 0, 0, -999, 0x43636E4C, false, false, true},
        {"chunk preset read as values", true, 0, 0, -999, 0, false, false, true},
        {"values read as chunk", false, 0, 0, -999, 0, true, false, false},
        {"fewer values than stored space", false, 0, 0, 9, 0, false, true, true},
        {"one value past the end", false, 0, 0, 11, 0, false, false, false},
        {"a huge value count", false, 0, 0, 0x7fffffff, 0, false, false, false},
        {"negative value count", false, 0, 0, -4, 0, false, true, false},
        {"chunk length short of the bytes", true, 0, 0, 99, 0, true, true, false},
        {"chunk length one past the end", true, 0, 0, 101, 0, true, false, false},
        {"negative chunk length", true, 0, 0, -1, 0, true, false, false},
    };
    for (const Case& c : cases)
    {
        // The image has 96 bytes as values or 160 as a chunk. Nine values end at 56 + 36 = 92 and
        // fit, eleven end at 100 and do not. For 0x7fffffff values the byte count would wrap to -4
        // in 32 bits and seem to fit, so the bound must hold without that overflow.
        Bytes bytes = Preset(c.chunks, 10, 100);
        if (c.storedFxID) PutBig32(bytes, 16, static_cast<uint32_t>(c.storedFxID));
        if (c.storedByteSize) PutBig32(bytes, 4, static_cast<uint32_t>(c.storedByteSize));
        // The two forms keep their count in different places: the number of values at offset 24,
        // the chunk length at offset 56, just before the chunk.
        if (c.storedCount != -999)
            PutBig32(bytes, c.chunks ? 56 : 24, static_cast<uint32_t>(c.storedCount));
        if (c.storedMagic) PutBig32(bytes, 0, static_cast<uint32_t>(c.storedMagic));
        Block block(bytes);
        fxProgram record{};
        char* content = nuv::ParsePreset(block.data.get(), static_cast<long>(block.length), kID,
                                         c.readAsChunks, BigEndianFiles(), record);
        EXPECT_EQ(content != nullptr, c.accepted) << c.what;
        if (content)
        {
            EXPECT_EQ(content - block.data.get(), nuv::PresetHeaderSize(c.readAsChunks)) << c.what;
        }
        // The values area is converted only when the announced values lie within the block.
        const bool changed = block.Contents() != bytes;
        // The whole block is compared, so a change to the header would show as well. On a
        // big-endian machine the swap flag is false and no case may alter a byte.
        EXPECT_EQ(changed, c.converted && BigEndianFiles()) << c.what;
    }
    // Shorter than its header: not even looked at.
    Bytes shortPreset = Preset(false, 0, 0);
    // With no values the preset is exactly its 56-byte header, so removing one byte leaves 55, the
    // largest length that must be refused unread. The exact-length block exposes a read of the
    // missing byte.
    shortPreset.pop_back();
    Block block(shortPreset);
    fxProgram record{};
    EXPECT_EQ(nuv::ParsePreset(block.data.get(), 55, kID, false, BigEndianFiles(), record),
              nullptr);
}

TEST(FxFormat, BankChecksAgainstTheBytesPresent)
{
    // These two images are templates that each case copies before damaging it. Their fields are
    // first checked byte by byte, so that the writer and parser cannot agree on a wrong layout
    // unnoticed. The byte size is 540 - 16 = 524.
    const Bytes values = Bank(false, 4, 96, 0);
    ASSERT_EQ(values.size(), 540u);
    EXPECT_EQ(Text(values, 0, 4), "CcnK");
    EXPECT_EQ(BigInt(values, 4), 524);
    EXPECT_EQ(Text(values, 8, 4), "FxBk");
    EXPECT_EQ(Bytes(values.begin() + 12, values.begin() + 16), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(BigInt(values, 24), 4);
    EXPECT_EQ(BigInt(values, 28), 3);
    EXPECT_EQ(Bytes(values.begin() + 32, values.begin() + 156), Bytes(124, 0));
    const Bytes chunk = Bank(true, 0, 0, 1000);
    ASSERT_EQ(chunk.size(), 1160u);
    EXPECT_EQ(Text(chunk, 8, 4), "FBCh");
    EXPECT_EQ(BigInt(chunk, 156), 1000);

    struct Case
    {
        const char* what;
        bool chunks;
        size_t at;       // a field to overwrite, or 0
        uint32_t stored; // its new value
        long length;     // bytes present; 0: all
        bool readAsChunks;
        bool accepted;
    } cases[] = {
        {"values", false, 0, 0, 0, false, true},
        {"chunk", true, 0, 0, 0, true, true},
        {"wrong magic", false, 0, 0x43636E4C, 0, false, false},
        {"byteSize total - 8", false, 4, 540 - 8, 0, false, false},
        {"file cut short", false, 0, 0, 539, false, false},
        {"other plug-in", true, 16, 0x4f746872, 0, true, false},
        {"chunk bank read as values", true, 0, 0, 0, false, false},
        {"values bank read as chunk", false, 0, 0, 0, true, false},
        {"chunk length short of the bytes", true, 156, 999, 0, true, true},
        {"chunk length one past the end", true, 156, 1001, 0, true, false},
        {"negative chunk length", true, 156, 0xffffffffu, 0, true, false},
    };
    for (const Case& c : cases)
    {
        Bytes bytes = c.chunks ? chunk : values;
        // Offset 0 is also where the magic lies, so a nonzero new value counts as a request to
        // overwrite even when the offset is 0.
        if (c.at || c.stored) PutBig32(bytes, c.at, c.stored);
        // Cutting happens after the header was written, so the stored byte size still describes
        // 540 bytes while 539 are present, and the mismatch must be noticed.
        if (c.length) bytes.resize(static_cast<size_t>(c.length));
        Block block(bytes);
        fxBank record{};
        char* content = nuv::ParseBank(block.data.get(), static_cast<long>(block.length), kID,
                                       c.readAsChunks, BigEndianFiles(), record);
        EXPECT_EQ(content != nullptr, c.accepted) << c.what;
        // The record is examined only for accepted banks; nothing here relies on what a refused
        // parse leaves in it.
        if (!content) continue;
        EXPECT_EQ(content - block.data.get(), nuv::BankHeaderSize(c.readAsChunks)) << c.what;
        EXPECT_EQ(record.currentProgram, 3) << c.what;
        EXPECT_EQ(record.version, 2) << c.what;
    }
}

TEST(FxFormat, ProgramsReadFromABank)
{
    // The result is the smaller of the plug-in's and the stored program count, with a negative
    // count taken as 0. It is -1 when the bytes cannot hold those programs: 4 * 96 = 384 does not
    // fit in 383. Callers must keep -1 apart from 0, which means a valid bank with nothing to
    // read. In the last case the product would wrap to 1 in 32 bits and seem to fit in 1000 bytes.
    struct Case
    {
        const char* what;
        long programs, stored, presetSize, available, read;
    } cases[] = {
        {"as many as stored", 4, 4, 96, 384, 4},
        {"more stored than the plug-in has", 4, 8, 96, 768, 4},
        {"fewer stored", 4, 2, 96, 192, 2},
        {"a program cut short", 4, 4, 96, 383, -1},
        {"none stored", 4, 0, 96, 0, 0},
        {"negative stored count", 4, -1, 96, 0, 0},
        {"a count whose bytes overflow", 0x7fffffff, 0x7fffffff, 0x7fffffff, 1000, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nuv::BankProgramsToRead(c.programs, c.stored, c.presetSize, c.available), c.read)
            << c.what;
}
