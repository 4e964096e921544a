// Bank (fxb) files: layout, the walk through the programs, the decisions of the reader and its
// bounds.
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using nuvtest::BigFloat;
using nuvtest::BigInt;
using nuvtest::Bytes;
using nuvtest::PutBig32;
using nuvtest::SetText;
using nuvtest::Text;

namespace
{
// Differs from the ID the probe writes, read back as "Prb1" in these tests, so a bank patched with
// it belongs to some other plug-in.
constexpr VstInt32 kOtherID = 0x4f746872; // 'Othr'

// Write and Read go through real files in the scratch folder and hand the content over as bytes,
// so a test can save from one instance, alter the bytes and give them to another instance.
class Banks : public nuvtest::StateFixture
{
protected:
    // A plug-in without chunks whose every program holds values of its own.
    CVst2Plugin* LoadWithDistinctPrograms(VstInt32 programs, VstInt32 params)
    {
        // Both counts must be in the script before Load, because the instance is made from the
        // script as it stands at that moment.
        Script().numPrograms = programs;
        Script().numParams = params;
        CVst2Plugin* plugin = Load();
        // Parameter i of program p becomes 0.1 x p + 0.05 x (i + 1), so the same parameter differs
        // by 0.1 between neighbouring programs and a value read from the wrong program shows up.
        for (long p = 0; p < programs; ++p)
        {
            plugin->SetProgram(p);
            SetDistinctValues(plugin, 0.1f * static_cast<float>(p));
        }
        // Tests start from program 0 unless they switch. The calls made here are recorded too, so
        // a test that counts calls clears them first.
        plugin->SetProgram(0);
        return plugin;
    }

    // Checks the result of the save against `expected`, then returns what the file holds. The name
    // is fixed, so a second call in a test saves over the first file.
    Bytes Write(CVst2Plugin* plugin, bool expected = true)
    {
        char* path = dir.Path("written.fxb");
        EXPECT_EQ(plugin->WriteBank(path), expected);
        return nuvtest::ReadBytes(path);
    }

    bool Read(CVst2Plugin* plugin, const Bytes& bytes)
    {
        char* path = dir.Path("read.fxb");
        nuvtest::WriteBytes(path, bytes);
        return plugin->ReadBank(path);
    }

    // The values of one program, read without recording the switch.
    static std::vector<float> ValuesOf(CVst2Plugin* plugin, long program)
    {
        // Parameters are read from the current program, so the program has to be switched; putting
        // the old one back keeps later checks of GetProgram meaningful.
        const long current = plugin->GetProgram();
        plugin->SetProgram(program);
        std::vector<float> values;
        for (long i = 0; i < plugin->GetNumParameters(); ++i)
            values.push_back(plugin->GetParameter(i));
        plugin->SetProgram(current);
        return values;
    }
};
} // namespace

TEST_F(Banks, HeaderAndTotalSizesInBothForms)
{
    // A value bank is 156 + programs x (56 + 4 x parameters): 156 + 4 x 96 = 540, or 156 + 4 x 56
    // = 380 without parameters. A chunk bank has a four-byte length after the 156 bytes, hence 160
    // + 1000 = 1160. The preset size is 0 in rows that store no presets.
    struct Case
    {
        const char* what;
        bool chunks;
        VstInt32 programs, params;
        VstIntPtr chunkSize;
        long header, total, presetSize;
    } cases[] = {
        {"4 programs of 10 parameters", false, 4, 10, 0, 156, 540, 96},
        {"4 programs without parameters", false, 4, 0, 0, 156, 380, 56},
        {"no programs", false, 0, 10, 0, 156, 156, 0},
        {"bank chunk of 1000 bytes", true, 4, 10, 1000, 160, 1160, 0},
        {"empty bank chunk", true, 4, 10, 0, 160, 160, 0},
    };
    for (const Case& c : cases)
    {
        // UseChunks only adds the chunk flag, so without a reset a chunk case would leak its form
        // into a later value case.
        probe.Reset();
        if (c.chunks) UseChunks(100, c.chunkSize);
        Script().numPrograms = c.programs;
        Script().numParams = c.params;
        CVst2Plugin* plugin = Load();
        EXPECT_EQ(plugin->GetBankHeaderSize(), c.header) << c.what;
        EXPECT_EQ(plugin->GetBankSize(), c.total) << c.what;

        const Bytes bytes = Write(plugin);
        // Stops the test on a wrong size, because the checks below index into the bytes at fixed
        // offsets.
        ASSERT_EQ(static_cast<long>(bytes.size()), c.total) << c.what;
        // The stored byteSize leaves out 16 bytes of the file: a bank of 540 bytes says 524. Each
        // preset inside follows the same rule, 96 bytes saying 80.
        EXPECT_EQ(BigInt(bytes, 4), c.total - 16) << c.what;
        EXPECT_EQ(BigInt(bytes, 24), c.programs) << c.what;
        if (c.chunks)
        {
            EXPECT_EQ(BigInt(bytes, 156), c.chunkSize) << c.what;
            // Compares addresses, not contents: after the save the instance still points at the
            // probe's own bank chunk, even when its length is 0.
            EXPECT_EQ(plugin->m_pChunk, Script().bankChunk) << c.what;
            continue;
        }
        // Program i is a complete preset at 156 + preset size x i, with its own header.
        for (long p = 0; p < c.programs; ++p)
        {
            const size_t at = 156 + static_cast<size_t>(c.presetSize * p);
            EXPECT_EQ(Text(bytes, at, 4), "CcnK") << c.what << " program " << p;
            EXPECT_EQ(BigInt(bytes, at + 4), c.presetSize - 16) << c.what << " program " << p;
            EXPECT_EQ(Text(bytes, at + 8, 4), "FxCk") << c.what << " program " << p;
            EXPECT_EQ(Text(bytes, at + 16, 4), "Prb1") << c.what << " program " << p;
            // Ten characters take in the terminating zero: eight for "Program ", one digit and the
            // zero. This holds for program numbers of one digit.
            EXPECT_EQ(Text(bytes, at + 28, 10), "Program " + std::to_string(p) + '\0')
                << c.what << " program " << p;
        }
        if (c.programs > 0)
        {
            EXPECT_EQ(plugin->m_lPresetSize, c.presetSize) << c.what;
        }
    }
}

TEST_F(Banks, BytesOnDisk)
{
    for (const bool chunks : {false, true})
    {
        probe.Reset();
        if (chunks) UseChunks(100, 1000);
        CVst2Plugin* plugin = chunks ? Load() : LoadWithDistinctPrograms(4, 10);
        const Bytes bytes = Write(plugin);
        EXPECT_EQ(Text(bytes, 0, 4), "CcnK") << chunks;
        EXPECT_EQ(Text(bytes, 8, 4), chunks ? "FBCh" : "FxBk") << chunks;
        EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{0, 0, 0, 2})) << chunks;
        EXPECT_EQ(Text(bytes, 16, 4), "Prb1") << chunks;
        EXPECT_EQ(BigInt(bytes, 20), 7) << chunks;
        // The header's remaining 124 bytes, from the end of currentProgram at 32 up to 156, are
        // written as zeros in both forms.
        EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 156), Bytes(124, 0)) << chunks;
        if (chunks)
        {
            // The chunk starts right after its length field and runs to the end of the file, with
            // nothing behind it.
            EXPECT_EQ(Bytes(bytes.begin() + 160, bytes.end()),
                      Bytes(Script().bankChunk, Script().bankChunk + 1000));
        }
        else
        {
            // Program 1's second value, 0.1 + 0.05 x 2, stored big-endian.
            EXPECT_FLOAT_EQ(BigFloat(bytes, 156 + 96 + 56 + 4), 0.2f);
        }
    }
}

TEST_F(Banks, WritingWalksThroughTheProgramsAndComesBack)
{
    CVst2Plugin* plugin = LoadWithDistinctPrograms(5, 3);
    // Program 3 is neither the first nor the last, so coming back to it can't be mistaken for the
    // place where the walk starts or ends.
    plugin->SetProgram(3);
    probe.ClearCalls();
    const Bytes bytes = Write(plugin);
    EXPECT_EQ(BigInt(bytes, 28), 3); // currentProgram
    EXPECT_EQ(ProgramWalk(), (std::vector<long>{0, 1, 2, 3, 4, 3}));
    EXPECT_EQ(plugin->GetProgram(), 3);
    // Presets of three parameters are 56 + 12 = 68 bytes apart. The comparison is exact because
    // storing a float only reorders its bytes.
    for (long p = 0; p < 5; ++p)
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(BigFloat(bytes, 156 + 68 * p + 56 + 4 * i), ValuesOf(plugin, p)[i])
                << p << " " << i;

    // Without programs the plug-in is still set back.
    probe.Reset();
    // With no programs to visit, the single switch expected below is the one that restores the
    // current program.
    Script().numPrograms = 0;
    CVst2Plugin* empty = Load();
    probe.ClearCalls();
    Write(empty);
    EXPECT_EQ(ProgramWalk(), (std::vector<long>{0}));
}

TEST_F(Banks, SavedAndReadBackInBothForms)
{
    // Without chunks: every program's values and name, and the current program kept.
    SetText(Script().programNames[2], sizeof(Script().programNames[2]), "Third");
    CVst2Plugin* source = LoadWithDistinctPrograms(4, 10);
    source->SetProgram(3);
    const Bytes bytes = Write(source);

    // The script's name has to change before the target loads; otherwise "Third" could come from
    // the script and prove nothing about the file.
    SetText(Script().programNames[2], sizeof(Script().programNames[2]), "Unnamed");
    CVst2Plugin* target = Load();
    // The bank was saved on program 3 and the reader stands on 1, so the checks below show that
    // reading keeps the reader's own current program.
    target->SetProgram(1);
    probe.ClearCalls();
    ASSERT_TRUE(Read(target, bytes));
    EXPECT_EQ(ProgramWalk(), (std::vector<long>{0, 1, 2, 3, 1}));
    // Four programs of ten parameters, each value delivered once.
    EXPECT_EQ(Calls(kProbeSetParameter), 40u);
    EXPECT_EQ(target->GetProgram(), 1);
    for (long p = 0; p < 4; ++p)
    {
        EXPECT_EQ(ValuesOf(target, p), ValuesOf(source, p)) << p;
        EXPECT_EQ(std::string(target->GetProgramNameByIndex(p)),
                  std::string(source->GetProgramNameByIndex(p)));
    }
    EXPECT_STREQ(target->GetProgramNameByIndex(2), "Third");

    // With chunks: the bank chunk, once, as index 0.
    probe.Reset();
    UseChunks(100, 1000);
    CVst2Plugin* chunkSource = Load();
    const Bytes chunkBytes = Write(chunkSource);
    CVst2Plugin* chunkTarget = Load();
    probe.ClearCalls();
    ASSERT_TRUE(Read(chunkTarget, chunkBytes));
    EXPECT_EQ(probe.state->setChunkCalls, 1);
    // In VST2, index 0 of effSetChunk means the whole bank and 1 a single program, so a wrong
    // index would make the plug-in misread the data.
    EXPECT_EQ(probe.state->setChunkIndex, 0);
    EXPECT_EQ(probe.state->setChunkSize, 1000);
    EXPECT_EQ(memcmp(probe.state->setChunk, Script().bankChunk, 1000), 0);
    // The chunk carries the whole bank, so there is no reason to switch programs while reading it.
    EXPECT_TRUE(ProgramWalk().empty());
}

TEST_F(Banks, MoreOrFewerStoredProgramsThanThePluginHas)
{
    // The number loaded is the smaller of the stored programs and the four the reader has: 8 gives
    // 4, and 2 gives 2.
    struct Case
    {
        VstInt32 stored;
        long loaded; // programs 0 .. loaded - 1 take stored values, the rest keep theirs
    } cases[] = {{8, 4}, {2, 2}, {4, 4}};
    for (const Case& c : cases)
    {
        probe.Reset();
        CVst2Plugin* source = LoadWithDistinctPrograms(c.stored, 3);
        source->SetProgram(c.stored - 1); // the stored currentProgram is not applied
        const Bytes bytes = Write(source);

        Script().numPrograms = 4;
        CVst2Plugin* target = Load();
        // 0.9 lies above every stored value, the highest being 0.7 + 0.15 = 0.85 in the eighth
        // program, so an untouched program can be told from a loaded one.
        for (long p = 0; p < 4; ++p)
        {
            target->SetProgram(p);
            for (long i = 0; i < 3; ++i)
                target->SetParameter(i, 0.9f);
        }
        // With only two programs stored, program 2 is outside the loaded range, and the reader
        // must still come back to it.
        target->SetProgram(2);
        probe.ClearCalls();
        ASSERT_TRUE(Read(target, bytes)) << c.stored;

        std::vector<long> walk;
        // Two stored programs give the walk 0, 1, 2; eight give 0, 1, 2, 3, 2. The last entry is
        // the return to the reader's program.
        for (long p = 0; p < c.loaded; ++p)
            walk.push_back(p);
        walk.push_back(2);
        EXPECT_EQ(ProgramWalk(), walk) << c.stored;
        EXPECT_EQ(target->GetProgram(), 2) << c.stored;
        for (long p = 0; p < 4; ++p)
        {
            const std::vector<float> expected =
                p < c.loaded ? ValuesOf(source, p) : std::vector<float>(3, 0.9f);
            EXPECT_EQ(ValuesOf(target, p), expected) << c.stored << " program " << p;
        }
    }
}

TEST_F(Banks, ProgramsTheReaderRefusesLeaveTheBankAccepted)
{
    struct Case
    {
        const char* what;
        VstInt32 writerParams, readerParams;
    } cases[] = {
        {"programs stored with more parameters", 12, 10},
    };
    for (const Case& c : cases)
    {
        probe.Reset();
        const Bytes bytes = Write(LoadWithDistinctPrograms(4, c.writerParams));
        Script().numParams = c.readerParams;
        CVst2Plugin* target = Load();
        target->SetProgram(1);
        probe.ClearCalls();
        // A stored program that doesn't fit the plug-in is passed over without failing the bank:
        // neither its values nor its name arrive, yet the walk still visits each program and
        // returns.
        EXPECT_TRUE(Read(target, bytes)) << c.what;
        EXPECT_EQ(Deliveries(), 0u) << c.what;
        EXPECT_EQ(ProgramWalk(), (std::vector<long>{0, 1, 2, 3, 1})) << c.what;
    }
}

// A plug-in without parameters stores each program as a bare preset header: its name is all
// the program holds, and reading the bank gives every program its name back.
TEST_F(Banks, ProgramsWithoutParametersGetTheirNamesBack)
{
    Script().numPrograms = 4;
    Script().numParams = 0;
    const char* names[] = {"Init", "My Lead", "Pad", "Bass"};
    for (int p = 0; p < 4; ++p)
        SetText(Script().programNames[p], sizeof(Script().programNames[p]), names[p]);
    const Bytes bytes = Write(Load());
    ASSERT_EQ(bytes.size(), 156u + 4 * 56u);

    // Clearing the first character empties each name before the target loads, so the names found
    // later can only have come from the bank.
    Script().programNames[0][0] = Script().programNames[1][0] = 0;
    Script().programNames[2][0] = Script().programNames[3][0] = 0;
    CVst2Plugin* target = Load();
    target->SetProgram(1);
    probe.ClearCalls();
    ASSERT_TRUE(Read(target, bytes));
    EXPECT_EQ(ProgramWalk(), (std::vector<long>{0, 1, 2, 3, 1}));
    EXPECT_EQ(Calls(kProbeDispatcher, effSetProgramName), 4u);
    for (long p = 0; p < 4; ++p)
        EXPECT_STREQ(target->GetProgramNameByIndex(p), names[p]) << "program " << p;
}

TEST_F(Banks, HeaderTestsDecideAcceptance)
{
    struct Case
    {
        const char* what;
        bool writerChunks, readerChunks;
        // Edits the written bytes before they are read. A plain function pointer is enough because
        // the lambdas in the table capture nothing.
        void (*change)(Bytes&);
        bool accepted;
    } cases[] = {
        {"unchanged", false, false, [](Bytes&) {}, true},
        {"unchanged, chunks", true, true, [](Bytes&) {}, true},
        {"byteSize of total - 8", false, false,
         [](Bytes& b) { PutBig32(b, 4, static_cast<uint32_t>(b.size() - 8)); }, false},
        {"one byte more than byteSize", true, true, [](Bytes& b) { b.push_back(0); }, false},
        {"other chunkMagic", false, false, [](Bytes& b) { b[3] = 'k'; }, false},
        {"other fxID", false, false, [](Bytes& b) { PutBig32(b, 16, kOtherID); }, false},
        {"other fxID, chunks", true, true, [](Bytes& b) { PutBig32(b, 16, kOtherID); }, false},
        {"chunk bank for a plug-in without chunks", true, false, [](Bytes&) {}, false},
        {"value bank for a plug-in with chunks", false, true, [](Bytes&) {}, false},
        {"version, fxVersion and currentProgram take no part", false, false,
         [](Bytes& b)
         {
             PutBig32(b, 12, 1);
             PutBig32(b, 20, 99);
             PutBig32(b, 28, 77);
         },
         true},
    };
    for (const Case& c : cases)
    {
        probe.Reset();
        if (c.writerChunks) UseChunks(100, 1000);
        Bytes bytes = Write(c.writerChunks ? Load() : LoadWithDistinctPrograms(4, 10));
        c.change(bytes);

        // The reader is set up from a fresh script, so its form depends on readerChunks alone and
        // not on how the writer was made.
        probe.Reset();
        if (c.readerChunks) UseChunks(100, 1000);
        // Matches the writer's ten parameters. A lower count would make the reader skip the
        // programs, and the accepted value banks would then deliver nothing.
        Script().numParams = 10;
        CVst2Plugin* target = Load();
        probe.ClearCalls();
        EXPECT_EQ(Read(target, bytes), c.accepted) << c.what;
        // A refusal has to come before the plug-in is touched: no value, chunk, name or program
        // switch may reach it.
        if (!c.accepted)
        {
            EXPECT_EQ(Deliveries(), 0u) << c.what;
            EXPECT_TRUE(ProgramWalk().empty()) << c.what;
        }
        else
        {
            EXPECT_GT(Deliveries(), 0u) << c.what;
        }
    }
}

TEST_F(Banks, ContentReachingPastTheBytesPresentIsRefused)
{
    struct Case
    {
        const char* what;
        bool chunks;
        VstInt32 readerPrograms;
        size_t keep;       // bytes of the written bank kept (byteSize made to match)
        // -2 marks "leave the stored size alone", since -1 is itself one of the sizes under test.
        int32_t chunkSize; // stored chunk size, when not -2
        bool accepted;
    } cases[] = {
        {"chunk size one too many", true, 4, 1160, 1001, false},
        {"chunk size far too many", true, 4, 1160, 0x7fffffff, false},
        {"chunk size negative", true, 4, 1160, -1, false},
        {"chunk size short of the bytes present", true, 4, 1160, 999, true},
        {"two programs of four present", false, 4, 156 + 2 * 96, -2, false},
        {"a program cut short", false, 4, 156 + 3 * 96 + 95, -2, false},
        {"two programs present, two read", false, 2, 156 + 2 * 96, -2, true},
    };
    for (const Case& c : cases)
    {
        probe.Reset();
        if (c.chunks) UseChunks(100, 1000);
        Bytes bytes = Write(c.chunks ? Load() : LoadWithDistinctPrograms(4, 10));
        bytes.resize(c.keep);
        // Keeps byteSize in step with the shortened file, so the size test passes and only the
        // bounds of the content decide the outcome.
        PutBig32(bytes, 4, static_cast<uint32_t>(bytes.size() - 16));
        if (c.chunkSize != -2) PutBig32(bytes, 156, static_cast<uint32_t>(c.chunkSize));

        // Only the programs the reader will load need to be present. The same 348 bytes are
        // refused for four programs and accepted for two, although the header still says four.
        Script().numPrograms = c.readerPrograms;
        CVst2Plugin* target = Load();
        probe.ClearCalls();
        EXPECT_EQ(Read(target, bytes), c.accepted) << c.what;
        if (!c.accepted)
        {
            EXPECT_EQ(Deliveries(), 0u) << c.what;
            EXPECT_TRUE(ProgramWalk().empty()) << c.what;
        }
        else if (c.chunks)
        {
            // A stored size below the bytes present is taken at its word: 999 of the 1000 bytes
            // are delivered.
            EXPECT_EQ(probe.state->setChunkSize, c.chunkSize) << c.what;
        }
        else
        {
            EXPECT_EQ(Calls(kProbeSetParameter), 20u) << c.what;
        }
    }
}

TEST_F(Banks, WriteFailures)
{
    CVst2Plugin* plugin = LoadWithDistinctPrograms(4, 10);
    probe.ClearCalls();
    EXPECT_FALSE(plugin->WriteBank(nullptr));
    // A null path is turned down before the plug-in is asked for anything, so no opcode is
    // recorded.
    EXPECT_TRUE(probe.Opcodes().empty());

    char* unreachable = dir.Path("no-such-folder/bank.fxb");
    EXPECT_FALSE(plugin->WriteBank(unreachable));
    EXPECT_FALSE(nuvtest::FileExists(unreachable));

    char full[] = "/dev/full";
    // On Linux each write to this device fails for lack of space; where the device doesn't exist
    // the check is skipped.
    if (nuvtest::FileExists(full))
    {
        EXPECT_FALSE(plugin->WriteBank(full));
        EXPECT_TRUE(nuvtest::IsCharacterDevice(full)); // written into, never replaced
    }

    // A file that can take only part of the bank is reported, and no file is left; over a
    // bank, the old bank stays whole.
    char* limited = dir.Path("limited.fxb");
    {
        // 200 bytes is more than the bank header and less than the 540 of the bank, so the save
        // fails partway through. The limit ends with the scope, which lets the next save succeed.
        nuvtest::FileSizeLimit limit(200);
        EXPECT_FALSE(plugin->WriteBank(limited));
    }
    EXPECT_FALSE(nuvtest::FileExists(limited));
    EXPECT_TRUE(plugin->WriteBank(limited));
    const Bytes saved = nuvtest::ReadBytes(limited);
    EXPECT_EQ(saved.size(), 540u);
    // The content must change before the second failing save; otherwise an overwritten file could
    // look the same as the one that was kept.
    plugin->SetProgram(2);
    SetDistinctValues(plugin, 0.7f);
    {
        nuvtest::FileSizeLimit limit(200);
        EXPECT_FALSE(plugin->WriteBank(limited));
    }
    EXPECT_EQ(nuvtest::ReadBytes(limited), saved);
    EXPECT_TRUE(plugin->ReadBank(limited));
}

TEST_F(Banks, IncompleteBankIsReportedAndNeverWritten)
{
    struct Case
    {
        const char* what;
        int withoutData, flipForm;
    } cases[] = {
        {"chunk reported but not given", 1, 0},
        {"plug-in changing its form while saved", 0, 1},
    };
    // As long as a good save of this plug-in would be, 160 + 1000 bytes, so the check rests on the
    // content and not on the length.
    const Bytes old(1160, 0x3C);
    char* absent = dir.Path("absent.fxb");
    char* existing = dir.Path("existing.fxb");
    // Each fault is tried with no file at the target and over an old one: the first must leave
    // nothing behind, the second must leave the old bytes.
    for (const Case& c : cases)
        for (char* path : {absent, existing})
        {
            // A fresh instance for each save: a plug-in that changes its form does so once.
            probe.Reset();
            UseChunks(100, 1000);
            Script().chunkWithoutData = c.withoutData;
            Script().flipChunksOnGetChunk = c.flipForm;
            CVst2Plugin* plugin = Load();
            if (path == existing) nuvtest::WriteBytes(existing, old);
            EXPECT_FALSE(plugin->WriteBank(path)) << c.what;
            if (path == existing)
            {
                EXPECT_EQ(nuvtest::ReadBytes(existing), old) << c.what;
            }
            else
            {
                EXPECT_FALSE(nuvtest::FileExists(absent)) << c.what;
            }
        }
}

TEST_F(Banks, ReaderRefusesWhatItCannotRead)
{
    CVst2Plugin* plugin = LoadWithDistinctPrograms(4, 10);
    Bytes bytes = Write(plugin);
    probe.ClearCalls();
    EXPECT_FALSE(plugin->ReadBank(nullptr));
    EXPECT_FALSE(plugin->ReadBank(dir.Path("missing.fxb")));
    char folder[] = "/tmp";
    EXPECT_FALSE(plugin->ReadBank(folder));
    // One byte short of the 156-byte header. The byteSize set next agrees with the file length, so
    // the missing byte is the reason for the refusal.
    bytes.resize(155); // shorter than a header
    PutBig32(bytes, 4, 155 - 16);
    EXPECT_FALSE(Read(plugin, bytes));
    // Covers the null path, the missing file, the folder and the short file together, as the calls
    // were last cleared before the first of them.
    EXPECT_EQ(Deliveries(), 0u);
    EXPECT_TRUE(ProgramWalk().empty());
}
