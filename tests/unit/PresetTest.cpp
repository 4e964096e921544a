// Preset (fxp) files: layout, byte order, the decisions of the reader and its bounds.
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using nuvtest::BigFloat;
using nuvtest::BigInt;
using nuvtest::Bytes;
using nuvtest::PutBig32;
using nuvtest::SetText;
using nuvtest::Text;

namespace
{
// Differs from the probe's own ID, which is stored at offset 16 as "Prb1", so a preset patched
// with it belongs to another plug-in.
constexpr VstInt32 kOtherID = 0x4f746872; // 'Othr'

// Gives the tests one way to save and two ways to read. Both readers take the same Bytes, so a
// test can loop over memory and file and expect the same decision from each, except where the
// routes differ on purpose, as with a buffer of header size.
class Presets : public nuvtest::StateFixture
{
protected:
    // GetPresetSize has to run before SavePreset here: it sizes the buffer, and a save into memory
    // is refused when the preset is larger than the size last given. The size check is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    static Bytes SaveToMemory(CVst2Plugin* plugin)
    {
        Bytes bytes(static_cast<size_t>(plugin->GetPresetSize()));
        const long size = plugin->SavePreset(nullptr, reinterpret_cast<char*>(bytes.data()));
        EXPECT_EQ(size, static_cast<long>(bytes.size()));
        return bytes;
    }

    // Reads from a heap block of exactly the preset's length, so that any access past it is seen.
    static bool ReadFromMemory(CVst2Plugin* plugin, const Bytes& bytes, Bytes* after = nullptr)
    {
        // ReadPreset converts values inside the buffer it is given. Working on a copy keeps the
        // caller's bytes as stored, so they can be read again in the next pass of a loop.
        std::unique_ptr<char[]> block(new char[bytes.size()]);
        memcpy(block.get(), bytes.data(), bytes.size());
        const bool read = plugin->ReadPreset(nullptr, block.get(), static_cast<long>(bytes.size()));
        // Filled after a refusal too, which lets a test prove that a refused buffer was left
        // alone.
        if (after) after->assign(block.get(), block.get() + bytes.size());
        return read;
    }

    // A path with a null buffer and length 0 selects the file route. The name is the same on each
    // call, so a later call replaces the file of an earlier one.
    bool ReadFromFile(CVst2Plugin* plugin, const Bytes& bytes)
    {
        char* path = dir.Path("read.fxp");
        nuvtest::WriteBytes(path, bytes);
        return plugin->ReadPreset(path, nullptr, 0);
    }
};
} // namespace

// The content starts at 56 for values and at 60 for chunks, where the chunk's length takes four
// more bytes. Ten parameters give 56 + 10 * 4 = 96, a chunk of 100 gives 60 + 100 = 160, and a
// negative chunk length counts as 0, which leaves the bare 60.
TEST_F(Presets, HeaderAndTotalSizesInBothForms)
{
    struct Case
    {
        const char* what;
        bool chunks;
        VstInt32 params;
        VstIntPtr chunkSize;
        long header, total;
    } cases[] = {
        {"10 parameters", false, 10, 0, 56, 96},         {"no parameters", false, 0, 0, 56, 56},
        {"chunk of 100 bytes", true, 10, 100, 60, 160},  {"empty chunk", true, 10, 0, 60, 60},
        {"negative chunk length", true, 10, -5, 60, 60},
    };
    for (const Case& c : cases)
    {
        // The script must be set between the reset and Load, and a row must not inherit the chunk
        // form of the row before it.
        probe.Reset();
        Script().numParams = c.params;
        if (c.chunks) UseChunks(c.chunkSize);
        CVst2Plugin* plugin = Load();
        EXPECT_EQ(plugin->GetPresetHeaderSize(), c.header) << c.what;
        EXPECT_EQ(plugin->GetPresetSize(), c.total) << c.what;
        EXPECT_EQ(plugin->m_lPresetSize, c.total) << c.what;

        Bytes bytes(static_cast<size_t>(c.total));
        EXPECT_EQ(plugin->SavePreset(nullptr, reinterpret_cast<char*>(bytes.data())), c.total)
            << c.what;
        // The stored byteSize is the total less 16, so 96 bytes carry 80 and an empty chunk preset
        // of 60 carries 44.
        EXPECT_EQ(BigInt(bytes, 4), c.total - 16) << c.what;
        EXPECT_EQ(BigInt(bytes, 24), c.params) << c.what; // stored in both forms
        if (c.chunks)
        {
            // The length field holds the corrected length: for the row with -5 it is 60 - 60 = 0,
            // not the negative number the plug-in reported.
            EXPECT_EQ(BigInt(bytes, 56), c.total - 60) << c.what;
        }
    }
}

TEST_F(Presets, BytesOnDiskWithoutChunks)
{
    Script().numParams = 10;
    CVst2Plugin* plugin = Load();
    // 1.0 and 0.5 have the bit patterns 3F800000 and 3F000000. Neither reads the same backwards,
    // so the byte comparisons below fail if the values are written in the wrong order.
    plugin->SetParameter(0, 1.0f);
    plugin->SetParameter(1, 0.5f);
    char* path = dir.Path("values.fxp");
    ASSERT_EQ(plugin->SavePreset(path, nullptr), 96);

    const Bytes bytes = nuvtest::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 96u);
    EXPECT_EQ(Text(bytes, 0, 4), "CcnK");
    EXPECT_EQ(BigInt(bytes, 4), 80);
    EXPECT_EQ(Text(bytes, 8, 4), "FxCk");
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Text(bytes, 16, 4), "Prb1");
    EXPECT_EQ(BigInt(bytes, 20), 7);
    EXPECT_EQ(BigInt(bytes, 24), 10);
    // Ten characters are compared so that the zero after the nine of the name is checked as well.
    EXPECT_EQ(Text(bytes, 28, 10), std::string("Program 0") + '\0');
    EXPECT_EQ(Bytes(bytes.begin() + 56, bytes.begin() + 60), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.begin() + 64), (Bytes{0x3F, 0x00, 0x00, 0x00}));
    // Parameters 2 to 9 were not set and are stored as 0, which also shows that a value is written
    // for each parameter and not just for the changed ones.
    for (size_t i = 2; i < 10; ++i)
        EXPECT_EQ(BigFloat(bytes, 56 + 4 * i), 0.0f) << i;
}

TEST_F(Presets, BytesOnDiskWithChunks)
{
    UseChunks(100);
    CVst2Plugin* plugin = Load();
    char* path = dir.Path("chunk.fxp");
    // 60 bytes of header, including the length field, and 100 of chunk.
    ASSERT_EQ(plugin->SavePreset(path, nullptr), 160);

    const Bytes bytes = nuvtest::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 160u);
    EXPECT_EQ(Text(bytes, 0, 4), "CcnK");
    EXPECT_EQ(BigInt(bytes, 4), 144);
    EXPECT_EQ(Text(bytes, 8, 4), "FPCh");
    EXPECT_EQ(BigInt(bytes, 12), 1);
    EXPECT_EQ(BigInt(bytes, 56), 100);
    // The chunk is copied as the plug-in gave it, never swapped.
    EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.end()),
              Bytes(Script().programChunk, Script().programChunk + 100));
}

// The name field is 28 bytes long and its last byte is kept for the terminator, so 27 characters
// fit. A name of exactly 27 is stored whole, one of 30 loses three, and "Brass" is followed by 23
// zeros, which means no stale bytes end up in a saved preset.
TEST_F(Presets, ProgramNameIsCutTo27CharactersAndPaddedWithZeros)
{
    struct Case
    {
        std::string name;
        std::string stored; // the 28 bytes
    } cases[] = {
        {std::string(30, 'N'), std::string(27, 'N') + '\0'},
        {std::string(27, 'M'), std::string(27, 'M') + '\0'},
        {"Brass", "Brass" + std::string(23, '\0')},
        {"", std::string(28, '\0')},
    };
    for (const Case& c : cases)
    {
        probe.Reset();
        SetText(Script().programNames[2], sizeof(Script().programNames[2]), c.name);
        CVst2Plugin* plugin = Load();
        // The name is taken from the current program, so the program holding the test name has to
        // be selected before the save.
        plugin->SetProgram(2);
        const Bytes bytes = SaveToMemory(plugin);
        EXPECT_EQ(Text(bytes, 28, 28), c.stored) << c.name;
    }
}

TEST_F(Presets, SaveFetchesTheProgramChunkThenNamesTheCurrentProgram)
{
    UseChunks(100);
    CVst2Plugin* plugin = Load();
    plugin->SetProgram(2);
    Bytes bytes(static_cast<size_t>(plugin->GetPresetSize()));
    // Drops the calls made by loading, selecting and measuring, so that the list compared below
    // holds the save's own calls.
    probe.ClearCalls();
    ASSERT_EQ(plugin->SavePreset(nullptr, reinterpret_cast<char*>(bytes.data())), 160);

    const std::vector<int> expected = {effGetChunk, effGetProgram, effGetProgramNameIndexed};
    // The whole list is compared, so a second fetch of the chunk or a changed order fails here. A
    // second fetch could give another length than the one the save has already worked with.
    EXPECT_EQ(probe.Opcodes(), expected);
    // The index of effGetChunk selects the kind of chunk, 1 for a program and 0 for a bank. It is
    // no program number, unlike the index 2 sent with the name request.
    EXPECT_EQ(probe.LastDispatch(effGetChunk)->index, 1);
    EXPECT_EQ(probe.LastDispatch(effGetProgramNameIndexed)->index, 2);
    EXPECT_EQ(Text(bytes, 28, 10), std::string("Program 2") + '\0');
    EXPECT_EQ(plugin->m_pChunk, Script().programChunk);
    EXPECT_EQ(plugin->m_lChunkSize, 100);
}

// The caller's buffer holds what the last GetPresetSize gave. A chunk that grows before the
// save (automation in between, as ZynAddSubFX's does) is not written past it: the save gives -1
// and the new size is in m_lPresetSize. A chunk that shrinks still fits.
TEST_F(Presets, SaveIntoMemoryStaysWithinTheSizeTheCallerWasGiven)
{
    // The chunk has the size "before" when the buffer is measured and "after" when it is saved.
    // Growing by one byte needs 161 where 160 were given and is already refused, while shrinking
    // to 40 gives 60 + 40 = 100.
    struct Case
    {
        const char* what;
        VstIntPtr before, after;
        long result;
        bool measured; // GetPresetSize called before the save
    } cases[] = {
        {"same chunk", 100, 100, 160, true},
        {"chunk that shrank", 100, 40, 100, true},
        {"chunk that grew", 100, 400, -1, true},
        {"chunk that grew by one byte", 100, 101, -1, true},
        {"buffer never measured", 100, 100, -1, false},
    };
    // Large enough to hold what a faulty save would write: the biggest preset here is 460 bytes
    // and the smallest buffer, in the unmeasured row, is the guard alone. An overrun then shows as
    // changed bytes and does not corrupt the heap.
    constexpr size_t kGuard = 1024;
    for (const Case& c : cases)
    {
        probe.Reset();
        UseChunks(c.before);
        CVst2Plugin* plugin = Load();
        const long given = c.measured ? plugin->GetPresetSize() : 0;
        Bytes bytes(static_cast<size_t>(given) + kGuard, 0xEE);
        // Changed between measuring and saving, which stands for a plug-in whose state moves on
        // while the caller allocates.
        Script().programChunkSize = c.after;
        EXPECT_EQ(plugin->SavePreset(nullptr, reinterpret_cast<char*>(bytes.data())), c.result)
            << c.what;
        EXPECT_EQ(Bytes(bytes.begin() + given, bytes.end()), Bytes(kGuard, 0xEE)) << c.what;
        // The new size is recorded even when the save is refused, so the caller can learn how much
        // room is needed now: 60 + 400 = 460 in the row that grew.
        EXPECT_EQ(plugin->m_lPresetSize, 60 + c.after) << c.what;
        if (c.result > 0)
        {
            EXPECT_EQ(BigInt(bytes, 4), c.result - 16) << c.what;
            EXPECT_EQ(BigInt(bytes, 56), c.after) << c.what;
        }
        else
        {
            // Nothing of a preset that does not fit is written.
            EXPECT_EQ(bytes, Bytes(bytes.size(), 0xEE)) << c.what;
        }
    }
}

// Four passes cover both forms by both routes. The source is saved from program 1 while the target
// stays on program 0, so a reader that switched to the stored program would be noticed.
TEST_F(Presets, SavedAndReadBackByTheSamePluginKind)
{
    for (const bool chunks : {false, true})
        for (const bool fromFile : {false, true})
        {
            const std::string what = std::string(chunks ? "chunks" : "values") +
                                     (fromFile ? " from a file" : " from memory");
            probe.Reset();
            Script().numParams = 10;
            if (chunks) UseChunks(100);
            SetText(Script().programNames[1], sizeof(Script().programNames[1]), "Saved One");
            CVst2Plugin* source = Load();
            source->SetProgram(1);
            SetDistinctValues(source);
            const Bytes bytes = SaveToMemory(source);

            // A second instance is loaded so that matching values can only come from the preset,
            // not from what the source already held.
            CVst2Plugin* target = Load();
            probe.ClearCalls();
            ASSERT_TRUE(fromFile ? ReadFromFile(target, bytes) : ReadFromMemory(target, bytes))
                << what;
            if (chunks)
            {
                EXPECT_EQ(probe.state->setChunkIndex, 1) << what;
                EXPECT_EQ(probe.state->setChunkSize, 100) << what;
                EXPECT_EQ(memcmp(probe.state->setChunk, Script().programChunk, 100), 0) << what;
                // The two forms exclude each other: a chunk is handed over whole with no single
                // values set, and the other branch checks that values come without a chunk.
                EXPECT_EQ(Calls(kProbeSetParameter), 0u) << what;
            }
            else
            {
                for (long i = 0; i < 10; ++i)
                    EXPECT_EQ(target->GetParameter(i), source->GetParameter(i)) << what << " " << i;
                EXPECT_EQ(Calls(kProbeDispatcher, effSetChunk), 0u) << what;
            }
            // The stored name is sent after acceptance in both forms and goes to the program that
            // is current in the target, whatever program it was saved from.
            const ProbeCall* named = probe.LastDispatch(effSetProgramName);
            ASSERT_NE(named, nullptr) << what;
            EXPECT_STREQ(named->text, "Saved One") << what;
            EXPECT_EQ(named->index, 0) << what;
            EXPECT_EQ(named->value, 0) << what;
            // Only the current program's content and name are replaced; nothing is switched.
            EXPECT_EQ(Calls(kProbeDispatcher, effSetProgram), 0u) << what;
            EXPECT_EQ(target->GetProgram(), 0) << what;
        }
}

// The writer's and the reader's form are set separately, so a preset can meet a plug-in of the
// other form. The size must match exactly: for 96 bytes the field holds 80, and both 88 (total -
// 8) and 79 (total - 17) are refused. An extra byte at the end breaks the same match from the
// other side.
TEST_F(Presets, HeaderTestsDecideAcceptance)
{
    enum Form
    {
        kValues,
        kChunks
    };
    struct Case
    {
        const char* what;
        Form writer, reader;
        // Applied to the saved bytes before they are read, so each row departs from a valid preset
        // in one respect, or in two fields that are expected not to matter.
        void (*change)(Bytes&);
        bool accepted;
    } cases[] = {
        {"unchanged", kValues, kValues, [](Bytes&) {}, true},
        {"byteSize of total - 8", kValues, kValues,
         [](Bytes& b) { PutBig32(b, 4, static_cast<uint32_t>(b.size() - 8)); }, false},
        {"byteSize one short", kValues, kValues,
         [](Bytes& b) { PutBig32(b, 4, static_cast<uint32_t>(b.size() - 17)); }, false},
        {"one byte more than byteSize", kValues, kValues, [](Bytes& b) { b.push_back(0); }, false},
        {"other chunkMagic", kValues, kValues, [](Bytes& b) { b[0] = 'X'; }, false},
        {"other fxID", kValues, kValues, [](Bytes& b) { PutBig32(b, 16, kOtherID); }, false},
        {"other fxID, chunks", kChunks, kChunks, [](Bytes& b) { PutBig32(b, 16, kOtherID); },
         false},
        {"chunk preset for a plug-in without chunks", kChunks, kValues, [](Bytes&) {}, false},
        // A first value of 0 reads as an empty chunk, so that the magic alone decides.
        {"value preset for a plug-in with chunks", kValues, kChunks,
         [](Bytes& b) { PutBig32(b, 56, 0); }, false},
        {"version, fxVersion take no part", kValues, kValues,
         [](Bytes& b)
         {
             PutBig32(b, 12, 9);
             PutBig32(b, 20, 12345);
         },
         true},
        {"fewer stored values take no part", kValues, kValues, [](Bytes& b) { PutBig32(b, 24, 4); },
         true},
        {"version takes no part, chunks", kChunks, kChunks, [](Bytes& b) { PutBig32(b, 12, 0); },
         true},
    };
    for (const Case& c : cases)
        for (const bool fromFile : {false, true})
        {
            const std::string what = std::string(c.what) + (fromFile ? " (file)" : " (memory)");
            probe.Reset();
            Script().numParams = 10;
            if (c.writer == kChunks) UseChunks(100);
            CVst2Plugin* source = Load();
            SetDistinctValues(source);
            Bytes bytes = SaveToMemory(source);
            c.change(bytes);

            // Replaces the flags only after the source is saved and before the target is loaded,
            // which gives the target its own form without touching the bytes.
            Script().flags =
                effFlagsCanReplacing | (c.reader == kChunks ? effFlagsProgramChunks : 0);
            CVst2Plugin* target = Load();
            probe.ClearCalls();
            const bool read =
                fromFile ? ReadFromFile(target, bytes) : ReadFromMemory(target, bytes);
            EXPECT_EQ(read, c.accepted) << what;
            if (!c.accepted)
            {
                EXPECT_EQ(Deliveries(), 0u) << what; // a refused preset changes nothing
                // A newly loaded target has all its values at 0, so any stored value that slipped
                // through a refusal would be seen here.
                for (long i = 0; i < 10; ++i)
                    EXPECT_EQ(target->GetParameter(i), 0.0f) << what;
            }
            else
            {
                EXPECT_EQ(Calls(kProbeDispatcher, effSetProgramName), 1u) << what;
            }
        }
}

// The smaller of the two counts decides. Twelve stored values set ten parameters in a plug-in of
// ten, and the first twelve in a plug-in of fourteen, where 12 and 13 keep what they had.
TEST_F(Presets, StoredValuesIntoMoreOrFewerParameters)
{
    struct Case
    {
        VstInt32 readerParams;
        long set; // parameters 0 .. set - 1 take stored values, the rest keep theirs
    } cases[] = {{10, 10}, {14, 12}, {12, 12}};
    for (const Case& c : cases)
    {
        probe.Reset();
        Script().numParams = 12;
        CVst2Plugin* source = Load();
        SetDistinctValues(source);
        const Bytes bytes = SaveToMemory(source);

        Script().numParams = c.readerParams;
        CVst2Plugin* target = Load();
        // A start value of 0.9 tells parameters that were left alone from those that took a stored
        // value.
        for (long i = 0; i < c.readerParams; ++i)
            target->SetParameter(i, 0.9f);
        // Filling in the start values also made setParameter calls, which must not count as calls
        // of the read.
        probe.ClearCalls();
        ASSERT_TRUE(ReadFromMemory(target, bytes)) << c.readerParams;
        EXPECT_EQ(Calls(kProbeSetParameter), static_cast<size_t>(c.set)) << c.readerParams;
        for (long i = 0; i < c.readerParams; ++i)
            EXPECT_EQ(target->GetParameter(i), i < c.set ? source->GetParameter(i) : 0.9f)
                << c.readerParams << " parameter " << i;
    }
}

// With no parameters or an empty chunk, the preset is nothing but its header, 56 or 60 bytes. A
// buffer of that length is refused in memory even if the ID matches, while a file of that length
// goes through the usual tests and is accepted or refused by its ID.
TEST_F(Presets, HeaderSizedBufferIsRefusedWhileSuchAFileIsTested)
{
    struct Case
    {
        const char* what;
        bool chunks;
        bool otherID;
        bool fileAccepted;
    } cases[] = {
        {"values, no parameters", false, false, true},
        {"chunks, empty chunk", true, false, true},
        {"values, other plug-in", false, true, false},
        {"chunks, other plug-in", true, true, false},
    };
    for (const Case& c : cases)
    {
        probe.Reset();
        Script().numParams = 0;
        if (c.chunks) UseChunks(0);
        CVst2Plugin* plugin = Load();
        Bytes bytes = SaveToMemory(plugin);
        // Guards the premise of the row: if a save added content, the reads below would test
        // something else.
        ASSERT_EQ(static_cast<long>(bytes.size()), plugin->GetPresetHeaderSize()) << c.what;
        if (c.otherID) PutBig32(bytes, 16, kOtherID);

        probe.ClearCalls();
        EXPECT_FALSE(ReadFromMemory(plugin, bytes)) << c.what;
        EXPECT_EQ(Deliveries(), 0u) << c.what;
        EXPECT_EQ(ReadFromFile(plugin, bytes), c.fileAccepted) << c.what;
        EXPECT_EQ(Calls(kProbeDispatcher, effSetProgramName), c.fileAccepted ? 1u : 0u) << c.what;
        if (c.chunks && c.fileAccepted)
        {
            EXPECT_EQ(probe.state->setChunkSize, 0) << c.what;
        }

        // One byte short of a header is not even read.
        bytes.pop_back();
        probe.ClearCalls();
        EXPECT_FALSE(ReadFromFile(plugin, bytes)) << c.what;
        EXPECT_EQ(Deliveries(), 0u) << c.what;
    }
}

// The counts in the file are checked against the bytes really present. Ten values take 40 bytes,
// so a count of 11 would need 44 and is refused. The forms treat negatives differently: a negative
// numParams means no values and is accepted, a negative chunk size is refused. A chunk size of 99
// where 100 bytes follow is accepted, and the last byte is left out.
TEST_F(Presets, ContentReachingPastTheBytesPresentIsRefused)
{
    struct Case
    {
        const char* what;
        bool chunks;
        int32_t stored; // numParams, or the chunk size
        bool accepted;
        long delivered; // values or chunk bytes handed on when accepted
    } cases[] = {
        {"numParams one too many", false, 11, false, 0},
        {"numParams far too many", false, 0x7fffffff, false, 0},
        {"numParams negative", false, -3, true, 0},
        {"numParams zero", false, 0, true, 0},
        {"chunk size one too many", true, 101, false, 0},
        {"chunk size far too many", true, 0x7fffffff, false, 0},
        {"chunk size negative", true, -1, false, 0},
        {"chunk size short of the bytes present", true, 99, true, 99},
    };
    for (const Case& c : cases)
        for (const bool fromFile : {false, true})
        {
            const std::string what = std::string(c.what) + (fromFile ? " (file)" : " (memory)");
            probe.Reset();
            Script().numParams = 10;
            if (c.chunks) UseChunks(100);
            CVst2Plugin* plugin = Load();
            SetDistinctValues(plugin);
            Bytes bytes = SaveToMemory(plugin);
            // Offset 56 holds the chunk's length and 24 the number of stored values. The byteSize
            // field stays correct, so the changed count alone decides.
            PutBig32(bytes, c.chunks ? 56 : 24, static_cast<uint32_t>(c.stored));

            CVst2Plugin* target = Load();
            probe.ClearCalls();
            Bytes after;
            const bool read =
                fromFile ? ReadFromFile(target, bytes) : ReadFromMemory(target, bytes, &after);
            EXPECT_EQ(read, c.accepted) << what;
            if (!c.accepted)
            {
                EXPECT_EQ(Deliveries(), 0u) << what;
                // Refused before anything was converted in place.
                if (!fromFile)
                {
                    // The count has to be checked before the first value is converted. A refusal
                    // halfway through would hand the caller a buffer with some values swapped and
                    // some not.
                    EXPECT_EQ(after, bytes) << what;
                }
            }
            else if (c.chunks)
            {
                EXPECT_EQ(probe.state->setChunkSize, c.delivered) << what;
            }
            else
            {
                EXPECT_EQ(Calls(kProbeSetParameter), static_cast<size_t>(c.delivered)) << what;
            }
        }
}

// Reading from memory uses the caller's buffer as working space, so afterwards the values are
// floats in the machine's own byte order. A caller who needs the stored bytes again must keep a
// copy.
TEST_F(Presets, ReadingConvertsTheCallersValuesInPlace)
{
    Script().numParams = 3;
    CVst2Plugin* plugin = Load();
    plugin->SetParameter(0, 1.0f);
    // A value outside 0 to 1 shows that neither saving nor reading clamps.
    plugin->SetParameter(2, -2.5f);
    const Bytes bytes = SaveToMemory(plugin);
    Bytes after;
    ASSERT_TRUE(ReadFromMemory(Load(), bytes, &after));
    float values[3];
    memcpy(values, after.data() + 56, sizeof(values));
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], -2.5f);
    // The header in the caller's buffer stays as stored.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 56), Bytes(bytes.begin(), bytes.begin() + 56));
}

TEST_F(Presets, UnterminatedStoredNameIsHandedOnTerminated)
{
    CVst2Plugin* plugin = Load();
    Bytes bytes = SaveToMemory(plugin);
    // Fills the whole field, leaving no terminator. The reader must supply one, at the cost of the
    // 28th character, or the plug-in would read on into the content behind the name.
    memset(bytes.data() + 28, 'A', 28);
    for (const bool fromFile : {false, true})
    {
        probe.ClearCalls();
        ASSERT_TRUE(fromFile ? ReadFromFile(plugin, bytes) : ReadFromMemory(plugin, bytes));
        EXPECT_EQ(std::string(probe.LastDispatch(effSetProgramName)->text), std::string(27, 'A'));
    }
}

TEST_F(Presets, ChunkReportedButNotGivenIsZerosInMemoryAndNeverWritten)
{
    UseChunks(100);
    // The probe now reports a length of 100 but gives no address for the data.
    Script().chunkWithoutData = 1;
    CVst2Plugin* plugin = Load();

    // The 0xAA fill proves that the zeros found later were written by the save.
    Bytes bytes(static_cast<size_t>(plugin->GetPresetSize()), 0xAA);
    ASSERT_EQ(bytes.size(), 160u);
    // The buffer is filled and the result is still -1, so a caller has to go by the result and not
    // by the "CcnK" at the start. A preset that is too large for the buffer, by contrast, leaves
    // it untouched.
    EXPECT_EQ(plugin->SavePreset(nullptr, reinterpret_cast<char*>(bytes.data())), -1);
    EXPECT_EQ(Text(bytes, 0, 4), "CcnK");
    EXPECT_EQ(BigInt(bytes, 56), 100);
    EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.end()), Bytes(100, 0));

    // The incomplete preset neither creates a file nor replaces one.
    char* path = dir.Path("missing.fxp");
    EXPECT_EQ(plugin->SavePreset(path, nullptr), -1);
    EXPECT_FALSE(nuvtest::FileExists(path));
    char* existing = dir.Path("existing.fxp");
    const Bytes old(96, 0x5C);
    nuvtest::WriteBytes(existing, old);
    EXPECT_EQ(plugin->SavePreset(existing, nullptr), -1);
    EXPECT_EQ(nuvtest::ReadBytes(existing), old);

    // An empty chunk needs no address.
    Script().programChunkSize = 0;
    // Measured again because the chunk is now empty, which makes the preset 60 bytes long.
    Bytes empty(static_cast<size_t>(plugin->GetPresetSize()));
    EXPECT_EQ(plugin->SavePreset(nullptr, reinterpret_cast<char*>(empty.data())), 60);
}

TEST_F(Presets, SaveDestinationsAndWriteFailures)
{
    Script().numParams = 10;
    CVst2Plugin* plugin = Load();
    SetDistinctValues(plugin);

    char* unreachable = dir.Path("no-such-folder/preset.fxp");
    EXPECT_EQ(plugin->SavePreset(unreachable, nullptr), -1);
    EXPECT_FALSE(nuvtest::FileExists(unreachable));
    // With neither a path nor a buffer there is no destination.
    EXPECT_EQ(plugin->SavePreset(nullptr, nullptr), -1);

    // A device that takes no byte: the write falls short and is reported.
    char full[] = "/dev/full";
    // The device exists on Linux but not on every system, so this part is skipped where it is
    // missing.
    if (nuvtest::FileExists(full))
    {
        EXPECT_EQ(plugin->SavePreset(full, nullptr), -1);
        EXPECT_TRUE(nuvtest::IsCharacterDevice(full)); // written into, never replaced
    }

    // A file that can take only part of the preset is reported, and no file is left.
    char* limited = dir.Path("limited.fxp");
    {
        // 40 bytes are fewer than the 56 of the header, so the write stops well before the 96 the
        // preset needs. The block ends the limit before the file is looked at.
        nuvtest::FileSizeLimit limit(40);
        EXPECT_EQ(plugin->SavePreset(limited, nullptr), -1);
    }
    EXPECT_FALSE(nuvtest::FileExists(limited));

    // The same save without the limit; then, over that preset, a save that falls short
    // leaves it whole.
    EXPECT_EQ(plugin->SavePreset(limited, nullptr), 96);
    const Bytes saved = SaveToMemory(plugin);
    EXPECT_EQ(nuvtest::ReadBytes(limited), saved);
    // Other values than the saved ones, so that a file touched by the failed save would no longer
    // equal the bytes kept in "saved".
    SetDistinctValues(plugin, 0.5f);
    {
        nuvtest::FileSizeLimit limit(40);
        EXPECT_EQ(plugin->SavePreset(limited, nullptr), -1);
    }
    EXPECT_EQ(nuvtest::ReadBytes(limited), saved);
    EXPECT_TRUE(plugin->ReadPreset(limited, nullptr, 0));
}

// Covers both routes: a path that does not exist, a path that is a folder, a null buffer with a
// positive length, and a buffer with a negative length.
TEST_F(Presets, ReaderRefusesWhatItCannotRead)
{
    CVst2Plugin* plugin = Load();
    char* missing = dir.Path("missing.fxp");
    EXPECT_FALSE(plugin->ReadPreset(missing, nullptr, 0));
    char folder[] = "/tmp";
    EXPECT_FALSE(plugin->ReadPreset(folder, nullptr, 0));
    char bytes[100] = {};
    EXPECT_FALSE(plugin->ReadPreset(nullptr, nullptr, 100));
    EXPECT_FALSE(plugin->ReadPreset(nullptr, bytes, -1));
    EXPECT_EQ(Deliveries(), 0u);
}

TEST_F(Presets, ByteOrderRuleFollowsTheSwapFlag)
{
    CVst2Plugin* plugin = Load();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    EXPECT_FALSE(plugin->m_bSwap);
#else
    EXPECT_TRUE(plugin->m_bSwap);
#endif
    struct Case
    {
        long in, swapped;
    } cases[] = {
        {0x11223344L, 0x44332211L},
        {0x80L, -2147483647L - 1}, // widened with its sign
        {0x7f000000L, 0x7fL},
        {0x5511223344L, 0x44332211L}, // only the low 32 bits count
        {-1L, -1L},
    };
    // Set by hand so that both branches of Swap run on any machine, whatever its byte order.
    plugin->m_bSwap = true;
    for (const Case& c : cases)
        EXPECT_EQ(plugin->Swap(c.in), c.swapped) << std::hex << c.in;
    const float native = 1.0f, swapped = plugin->Swap(native);
    // Compared byte by byte, since a float with its bytes reversed is no longer a meaningful
    // number to compare.
    unsigned char before[4], after[4];
    memcpy(before, &native, 4);
    memcpy(after, &swapped, 4);
    EXPECT_EQ(Bytes(after, after + 4), Bytes({before[3], before[2], before[1], before[0]}));

    plugin->m_bSwap = false;
    // Without swapping the value passes through whole: 0x5511223344 keeps its upper bits, which
    // the swapping branch drops.
    for (const Case& c : cases)
        EXPECT_EQ(plugin->Swap(c.in), c.in) << std::hex << c.in;
    EXPECT_EQ(plugin->Swap(1.0f), 1.0f);
}

TEST_F(Presets, FilesWrittenWithoutSwappingAreReadOnlyWithoutSwapping)
{
    CVst2Plugin* plugin = Load();
    plugin->SetParameter(0, 1.0f);
    const bool swaps = plugin->m_bSwap;
    // Turns the flag round, so the preset is written in the order opposite to the usual one and
    // its first four bytes no longer read "CcnK".
    plugin->m_bSwap = !swaps;
    const Bytes other = SaveToMemory(plugin);
    EXPECT_NE(Text(other, 0, 4), "CcnK");

    CVst2Plugin* reader = Load();
    reader->m_bSwap = swaps;
    // The reader does not detect the order by itself: with the usual flag the magic does not match
    // and the preset is refused. Setting the flag as the writer had it makes the same bytes
    // readable.
    EXPECT_FALSE(ReadFromMemory(reader, other));
    reader->m_bSwap = !swaps;
    EXPECT_TRUE(ReadFromMemory(reader, other));
    EXPECT_EQ(reader->GetParameter(0), 1.0f);
}

TEST_F(Presets, BankChunkOperations)
{
    Script().flags |= effFlagsProgramChunks;
    // The two sizes differ so that a bank call answered with the program's chunk would show up as
    // 20.
    Script().bankChunkSize = 300;
    Script().programChunkSize = 20;
    CVst2Plugin* plugin = Load();
    EXPECT_TRUE(plugin->GotChunk());

    probe.ClearCalls();
    EXPECT_EQ(plugin->GetChunkSize(), 300);
    EXPECT_EQ(plugin->m_lChunkSize, 300);
    EXPECT_EQ(plugin->GetChunk(), static_cast<void*>(Script().bankChunk));
    EXPECT_EQ(plugin->m_pChunk, Script().bankChunk);
    // Index 0 asks for the bank's chunk, on the call for the size as well as on the call for the
    // address.
    for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher, effGetChunk))
        EXPECT_EQ(call->index, 0);

    char data[] = "bank bytes";
    EXPECT_EQ(plugin->SetChunk(data, 10), 1);
    EXPECT_EQ(probe.state->setChunkIndex, 0);
    EXPECT_EQ(probe.state->setChunkSize, 10);
    EXPECT_EQ(std::string(probe.state->setChunk, 10), "bank bytes");
    // No chunk to hand over: nothing is called.
    EXPECT_EQ(plugin->SetChunk(nullptr, 10), 0);
    EXPECT_EQ(plugin->SetChunk(data, -1), 0);
    // Still the one call from the valid chunk above, so the null pointer and the negative length
    // were stopped before reaching the plug-in.
    EXPECT_EQ(probe.state->setChunkCalls, 1);

    Script().bankChunkSize = -7;
    EXPECT_EQ(plugin->GetChunkSize(), 0);

    // A length no file can hold: nothing is written and no size overflows.
    Script().programChunkSize = 0x7fffffffffffffffL;
    Script().bankChunkSize = 0x7fffffffffffffffL;
    EXPECT_EQ(plugin->SavePreset(dir.Path("huge.fxp"), nullptr), -1);
    EXPECT_FALSE(plugin->WriteBank(dir.Path("huge.fxb")));
    EXPECT_FALSE(nuvtest::FileExists((dir.root + "/huge.fxp").c_str()));
    EXPECT_FALSE(nuvtest::FileExists((dir.root + "/huge.fxb").c_str()));
}

TEST_F(Presets, PluginChangingItsFormWhileSavedGivesNoPreset)
{
    UseChunks(100);
    CVst2Plugin* plugin = Load();
    Bytes bytes(static_cast<size_t>(plugin->GetPresetSize()), 0xAA);
    // The plug-in changes between chunks and values while its chunk is being fetched, after the
    // size was measured for the chunk form.
    Script().flipChunksOnGetChunk = 1;
    EXPECT_EQ(plugin->SavePreset(nullptr, reinterpret_cast<char*>(bytes.data())), -1);
    // The buffer comes back cleared, so no half-built header of either form is left for the caller
    // to mistake for a preset.
    EXPECT_EQ(bytes, Bytes(160, 0));
    char* path = dir.Path("changing.fxp");
    EXPECT_EQ(Load()->SavePreset(path, nullptr), -1);
    EXPECT_FALSE(nuvtest::FileExists(path));
}
