// The lenient preset and bank readers, for files other hosts write: the byteSize of the VST SDK
// (total - 8) and of JUCE (0) accepted beside the library's own (total - 16), by the lenient
// calls only, with every stored length still checked against the bytes present.
#include "FxFormat.h"
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using nuvtest::BigInt;
using nuvtest::Bytes;
using nuvtest::PutBig32;

namespace
{
// Written at offset 16, where the header holds the plug-in ID, so that a file whose byteSize alone
// would pass is still refused.
constexpr VstInt32 kOtherID = 0x4f746872; // 'Othr'

// A change made to a file the library wrote, and what each reader makes of it.
struct SSizeCase
{
    const char* what;
    // Edits the file image in place and takes the length from the bytes it is handed, so one
    // function serves a preset, a bank and a preset cut out of a bank.
    void (*change)(Bytes&);
    // Whether ReadPreset and ReadBank must accept the changed file; a row may set this only where
    // the size is the library's own.
    bool strict;
    bool lenient;
};

void SdkSize(Bytes& b)
{
    // Offset 4 holds byteSize, stored big-endian. A preset of 8 values is 56 + 8 * 4 = 88 bytes,
    // so this stores 80 where the library stored 72.
    PutBig32(b, 4, static_cast<uint32_t>(b.size() - 8));
}
void JuceSize(Bytes& b)
{
    PutBig32(b, 4, 0);
}

// Both fixture tests walk this table, so each row has to hold for presets and banks, with values
// and with chunks.
const std::vector<SSizeCase>& SizeCases()
{
    // Built once, on the first call. The lambdas capture nothing, which is what lets them convert
    // to the plain function pointer in the struct. In an 88-byte preset the near misses are 84 and
    // 71, and 0xfffffff0 reads as -16 in a signed 32-bit field.
    static const std::vector<SSizeCase> cases = {
        {"the library's byteSize, total - 16", [](Bytes&) {}, true, true},
        {"the SDK's byteSize, total - 8", SdkSize, false, true},
        {"JUCE's byteSize, 0", JuceSize, false, true},
        {"byteSize total - 4",
         [](Bytes& b) { PutBig32(b, 4, static_cast<uint32_t>(b.size() - 4)); }, false, false},
        {"byteSize one short of total - 16",
         [](Bytes& b) { PutBig32(b, 4, static_cast<uint32_t>(b.size() - 17)); }, false, false},
        {"byteSize negative", [](Bytes& b) { PutBig32(b, 4, 0xfffffff0u); }, false, false},
        {"JUCE's byteSize and another plug-in",
         [](Bytes& b)
         {
             // A size the lenient reader takes, joined with a foreign ID: leniency covers byteSize
             // alone, so both readers must refuse.
             JuceSize(b);
             PutBig32(b, 16, kOtherID);
         },
         false, false},
        {"the SDK's byteSize and another magic",
         [](Bytes& b)
         {
             // The size is valid for the lenient reader here too, which leaves the damaged first
             // byte of the leading magic as the only ground for refusal.
             SdkSize(b);
             b[0] = 'X';
         },
         false, false},
    };
    return cases;
}

// The helpers make up a round trip: save from one plug-in, get the file as bytes to alter, then
// hand the altered bytes to another plug-in by path or by memory block.
class LenientPresets : public nuvtest::StateFixture
{
protected:
    Bytes SavePreset(CVst2Plugin* plugin)
    {
        char* path = dir.Path("saved.fxp");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return the bytes. SavePreset reports success by a result above 0.
        EXPECT_GT(plugin->SavePreset(path, nullptr), 0);
        return nuvtest::ReadBytes(path);
    }
    Bytes SaveBank(CVst2Plugin* plugin)
    {
        // Each save reuses the same name, so the bytes are read back before another save can
        // replace them.
        char* path = dir.Path("saved.fxb");
        EXPECT_TRUE(plugin->WriteBank(path));
        return nuvtest::ReadBytes(path);
    }
    char* Written(const char* name, const Bytes& bytes)
    {
        char* path = dir.Path(name);
        nuvtest::WriteBytes(path, bytes);
        return path;
    }
    // Reads a preset from a heap block of exactly its length, so that any access past it is seen.
    static bool ReadFromMemory(CVst2Plugin* plugin, const Bytes& bytes, bool lenient)
    {
        std::unique_ptr<char[]> block(new char[bytes.size()]);
        memcpy(block.get(), bytes.data(), bytes.size());
        const long length = static_cast<long>(bytes.size());
        // A null path goes with the block and its length; the file form passes a path with a null
        // block and length 0.
        return lenient ? plugin->ReadPresetLenient(nullptr, block.get(), length)
                       : plugin->ReadPreset(nullptr, block.get(), length);
    }
};
} // namespace

// Runs 8 size cases by values or chunks, strict or lenient, file or memory: 64 round trips, each
// with a fresh source and target.
TEST_F(LenientPresets, PresetSizesOfOtherHostsInBothFormsFromFileAndMemory)
{
    for (const SSizeCase& c : SizeCases())
        for (const bool chunks : {false, true})
            for (const bool lenient : {false, true})
                for (const bool fromFile : {false, true})
                {
                    const std::string what = std::string(c.what) + (chunks ? ", chunks" : "") +
                                             (lenient ? ", lenient" : ", strict") +
                                             (fromFile ? ", file" : ", memory");
                    // The reset comes first, and the parameter count and chunk are scripted before
                    // either Load, so that source and target are set up alike.
                    probe.Reset();
                    Script().numParams = 8;
                    if (chunks) UseChunks(40);
                    CVst2Plugin* source = Load();
                    SetDistinctValues(source);
                    Bytes bytes = SavePreset(source);
                    // Checks the starting point before the change: 88 bytes store 72 for 8 values,
                    // and 60 + 40 = 100 bytes store 84 for the chunk form. Without it a wrong
                    // writer could make the altered sizes meaningless.
                    EXPECT_EQ(BigInt(bytes, 4), static_cast<long>(bytes.size()) - 16) << what;
                    c.change(bytes);

                    CVst2Plugin* target = Load();
                    // Clears what loading and saving recorded, so that the deliveries counted
                    // below can come only from the read.
                    probe.ClearCalls();
                    bool read;
                    if (fromFile)
                    {
                        char* path = Written("other.fxp", bytes);
                        read = lenient ? target->ReadPresetLenient(path, nullptr, 0)
                                       : target->ReadPreset(path, nullptr, 0);
                    }
                    else
                        read = ReadFromMemory(target, bytes, lenient);
                    const bool expected = lenient ? c.lenient : c.strict;
                    EXPECT_EQ(read, expected) << what;
                    if (!expected)
                    {
                        // A refused file must leave the target untouched: the check has to finish
                        // before anything is handed to the plug-in.
                        EXPECT_EQ(Deliveries(), 0u) << what;
                        continue;
                    }
                    if (chunks)
                    {
                        // The size is compared before the contents, and both must match what the
                        // source was scripted to save.
                        EXPECT_EQ(probe.state->setChunkSize, 40) << what;
                        EXPECT_EQ(memcmp(probe.state->setChunk, Script().programChunk, 40), 0)
                            << what;
                    }
                    else
                        for (long i = 0; i < 8; ++i)
                            EXPECT_EQ(target->GetParameter(i), source->GetParameter(i))
                                << what << " " << i;
                }
}

// Banks go through files only, giving 8 * 2 * 2 = 32 runs. In the values form the presets inside
// have headers of their own, which must follow the same size rule as the bank around them.
TEST_F(LenientPresets, BankSizesOfOtherHostsInBothForms)
{
    for (const SSizeCase& c : SizeCases())
        for (const bool chunks : {false, true})
            for (const bool lenient : {false, true})
            {
                const std::string what = std::string(c.what) + (chunks ? ", chunks" : "") +
                                         (lenient ? ", lenient" : ", strict");
                probe.Reset();
                Script().numParams = 4;
                Script().numPrograms = 3;
                // The two chunk sizes differ, so the 64 expected later shows that the bank chunk
                // arrived and not the 40-byte program chunk.
                if (chunks) UseChunks(40, 64);
                CVst2Plugin* source = Load();
                for (long p = 0; p < 3; ++p)
                {
                    source->SetProgram(p);
                    // Each program gets its own offset, 0, 0.2 or 0.4, so a preset read into the
                    // wrong program shows up as a mismatch.
                    SetDistinctValues(source, 0.2f * static_cast<float>(p));
                }
                source->SetProgram(0);
                Bytes bytes = SaveBank(source);
                c.change(bytes);
                // The presets inside a bank of values carry the same rule as the bank.
                if (!chunks)
                    for (size_t at = nuv::kBankHeaderSize; at < bytes.size();
                         at += nuv::kPresetHeaderSize + 16)
                    {
                        // One embedded preset is 56 + 4 * 4 = 72 bytes. Changing a copy makes the
                        // size come from the preset's own length: the SDK rule stores 64 here, not
                        // a figure based on the whole bank.
                        Bytes preset(bytes.begin() + static_cast<long>(at),
                                     bytes.begin() + static_cast<long>(at) + 72);
                        c.change(preset);
                        // Only the magic and byteSize go back. The foreign ID at offset 16 stays
                        // out of the embedded presets, so in that case the bank's own header must
                        // cause the refusal.
                        std::copy(preset.begin(), preset.begin() + 8,
                                  bytes.begin() + static_cast<long>(at));
                    }

                CVst2Plugin* target = Load();
                probe.ClearCalls();
                char* path = Written("other.fxb", bytes);
                const bool read = lenient ? target->ReadBankLenient(path) : target->ReadBank(path);
                const bool expected = lenient ? c.lenient : c.strict;
                EXPECT_EQ(read, expected) << what;
                // Goes by the actual result, so an unexpected refusal is reported once and not
                // again for every value.
                if (!read) continue;
                if (chunks)
                {
                    EXPECT_EQ(probe.state->setChunkSize, 64) << what;
                    continue;
                }
                for (long p = 0; p < 3; ++p)
                {
                    // GetParameter answers for the current program, so both plug-ins must be moved
                    // to the same one before comparing.
                    source->SetProgram(p);
                    target->SetProgram(p);
                    for (long i = 0; i < 4; ++i)
                        EXPECT_EQ(target->GetParameter(i), source->GetParameter(i))
                            << what << " program " << p << " value " << i;
                }
            }
}

// Lenient reading takes any of the three byteSize rules, so the stored counts are what keep a
// reader within the bytes present.
TEST(LenientFxFormat, StoredLengthsAreStillCheckedAgainstTheBytesPresent)
{
    // The rows come in pairs at the limit. A preset header of 56 bytes plus 10 * 4 makes 96, while
    // 11 values need 100. A chunk of 100 after 60 bytes fills 160, and a bank chunk of 1000 after
    // 160 bytes fills 1160; one more byte must be refused.
    struct Case
    {
        const char* what;
        bool bank;
        bool chunks;
        long total;     // bytes present
        long byteSize;  // stored
        // Offset 24 for a preset's value count, 56 for its chunk length and 156 for a bank's; 0
        // means that the row writes none.
        long countAt;   // the stored value count or chunk length
        // Unsigned so that 0xffffffff can stand for a stored -1. The count 0x7fffffff times 4 does
        // not fit 32 bits, so a reader that multiplied in that width could mistake it for a small
        // size.
        uint32_t count; // its value
        bool accepted;
    } cases[] = {
        {"preset: 10 values in 96 bytes, byteSize 0", false, false, 96, 0, 24, 10, true},
        {"preset: 11 values in 96 bytes, byteSize 0", false, false, 96, 0, 24, 11, false},
        {"preset: 11 values in 96 bytes, byteSize total - 8", false, false, 96, 88, 24, 11, false},
        {"preset: a huge value count, byteSize 0", false, false, 96, 0, 24, 0x7fffffff, false},
        {"preset: chunk of 100 in 160 bytes, byteSize 0", false, true, 160, 0, 56, 100, true},
        {"preset: chunk of 101 in 160 bytes, byteSize 0", false, true, 160, 0, 56, 101, false},
        {"preset: negative chunk length, byteSize 0", false, true, 160, 0, 56, 0xffffffffu, false},
        {"preset: shorter than its header, byteSize 0", false, false, 55, 0, 24, 0, false},
        {"bank: chunk of 1000 in 1160 bytes, byteSize 0", true, true, 1160, 0, 156, 1000, true},
        {"bank: chunk of 1001 in 1160 bytes, byteSize 0", true, true, 1160, 0, 156, 1001, false},
        {"bank: chunk of 1001 in 1160 bytes, total - 8", true, true, 1160, 1152, 156, 1001, false},
        {"bank: shorter than its header, byteSize 0", true, true, 159, 0, 0, 0, false},
    };
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    // File fields are big-endian. If the low byte of 1 comes first in memory the machine is
    // little-endian and the header functions must swap.
    const bool swap = first == 1;
    for (const Case& c : cases)
    {
        const long header =
            c.bank ? nuv::BankHeaderSize(c.chunks) : nuv::PresetHeaderSize(c.chunks);
        // Sized for at least a whole header, because the header writers fill one even when the row
        // is shorter. The 55-byte row starts as 56 bytes and is cut later.
        Bytes bytes(static_cast<size_t>(std::max(c.total, header)), 0);
        char* start = reinterpret_cast<char*>(bytes.data());
        // The ID and form written here are the ones given to the parser below, so a refusal comes
        // from the lengths and not from a mismatch.
        if (c.bank)
            nuv::WriteBankHeader(start, c.total, {c.chunks, 0x50726231, 1, 2, 0}, swap);
        else
            nuv::WritePresetHeader(start, c.total, {c.chunks, 0x50726231, 1, 10, "Other"}, swap);
        // Replaces the size the header writer stored, so it has to come after that call.
        PutBig32(bytes, 4, static_cast<uint32_t>(c.byteSize));
        // Skipped for 0, since offset 0 is the magic and writing there would get the file refused
        // for the wrong reason.
        if (c.countAt) PutBig32(bytes, static_cast<size_t>(c.countAt), c.count);
        bytes.resize(static_cast<size_t>(c.total));
        // Copied to a block of the exact length, because a shortened vector keeps its old capacity
        // and could hide a read past the end.
        std::unique_ptr<char[]> block(new char[bytes.size()]);
        memcpy(block.get(), bytes.data(), bytes.size());
        bool accepted;
        if (c.bank)
        {
            // The parser answers a pointer, and null means refused; no plug-in takes part, so this
            // tests the length checks alone.
            fxBank record{};
            accepted = nuv::ParseBankLenient(block.get(), c.total, 0x50726231, c.chunks, swap,
                                             record) != nullptr;
        }
        else
        {
            fxProgram record{};
            accepted = nuv::ParsePresetFieldsLenient(block.get(), c.total, 0x50726231, c.chunks,
                                                     swap, record) != nullptr;
        }
        EXPECT_EQ(accepted, c.accepted) << c.what;
    }
}
