// The state blob and the state file: a header (magic, format, the plug-in's ID, the form and
// the length), then the blob in the machine's order.
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nuvtest::Bytes;

namespace
{
// Supplies the state tests with expected bytes built by hand, so that what a plug-in object writes
// is compared with a separate copy of the layout. The tests follow one path: set parameters or
// script a chunk, take the blob or the file, load it into a fresh plug-in, and judge by
// GetParameter or by the calls the probe recorded. The script has to be set before Load where it
// changes what the plug-in reports, and calls are cleared just before the step being counted.
class StateFiles : public nuvtest::StateFixture
{
protected:
    static Bytes NativeFloats(const std::vector<float>& values)
    {
        Bytes bytes(values.size() * sizeof(float));
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }

public:
    // A state file header as the format lays it out, written here by hand: "NuvS", format 1,
    // then the ID, the form and the length, little-endian.
    static Bytes Header(uint32_t id, uint32_t form, uint64_t length)
    {
        // The header comes to 24 bytes: 4 of magic, 4 of format, 4 of ID, 4 of form and 8 of
        // length. The tests below rely on that 24 when they split a file or work out its size.
        Bytes bytes = {'N', 'u', 'v', 'S', 1, 0, 0, 0};
        // Shifting takes the lowest byte first whatever the machine's own order: 0x50726231 is
        // written as 0x31, 0x62, 0x72, 0x50. The blob after the header is different, as its floats
        // stay in native order.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(id >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(form >> (8 * i)));
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<unsigned char>(length >> (8 * i)));
        return bytes;
    }
    static constexpr uint32_t kProbeID = 0x50726231; // 'Prb1'
    // The form says what follows the header: a program chunk, one float per parameter, or nothing
    // when no plug-in is loaded.
    static constexpr uint32_t kChunkForm = 1, kValuesForm = 2, kOtherForm = 3;

protected:
    std::vector<float> Values(CVst2Plugin* plugin)
    {
        std::vector<float> values;
        for (long i = 0; i < plugin->GetNumParameters(); ++i)
            values.push_back(plugin->GetParameter(i));
        return values;
    }
};
} // namespace

TEST_F(StateFiles, BlobWithoutChunksIsOneNativeFloatPerParameter)
{
    CVst2Plugin* plugin = Load();
    plugin->SetParameter(0, 0.25f);
    plugin->SetParameter(2, 1.0f);
    // Starting at -1 makes sure that a later 0 or 12 was written by GetState and is not a
    // leftover.
    long size = -1;
    const void* blob = plugin->GetState(size);
    ASSERT_EQ(size, 12);
    // The blob is the object's own m_pStateBuffer, not a copy made for the caller. Three
    // parameters of 4 bytes give the 12, and parameter 1, which was not set, appears as 0.
    EXPECT_EQ(blob, static_cast<void*>(plugin->m_pStateBuffer));
    EXPECT_EQ(Bytes(static_cast<const unsigned char*>(blob),
                    static_cast<const unsigned char*>(blob) + 12),
              NativeFloats({0.25f, 0.0f, 1.0f}));
    EXPECT_EQ(Calls(kProbeDispatcher, effGetChunk), 0u);

    probe.Reset();
    Script().numParams = 0;
    CVst2Plugin* none = Load();
    none->GetState(size);
    EXPECT_EQ(size, 0);
}

TEST_F(StateFiles, BlobWithChunksIsTheProgramChunk)
{
    // Here reported is the chunk length the probe answers with, and withoutData makes it answer
    // without supplying a pointer. The size and given fields are what GetState must make of that:
    // a length without a pointer counts as 0 bytes, while a negative length becomes 0 but keeps
    // the pointer.
    struct Case
    {
        const char* what;
        VstIntPtr reported;
        int withoutData;
        long size;
        bool given;
    } cases[] = {
        {"chunk of 40 bytes", 40, 0, 40, true},
        {"length without a chunk", 40, 1, 0, false},
        {"negative length", -3, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        probe.Reset();
        UseChunks(c.reported, 500);
        Script().chunkWithoutData = c.withoutData;
        CVst2Plugin* plugin = Load();
        // Cleared after Load, so that the counts below cover GetState alone.
        probe.ClearCalls();
        long size = -1;
        void* blob = plugin->GetState(size);
        EXPECT_EQ(size, c.size) << c.what;
        EXPECT_EQ(blob, c.given ? static_cast<void*>(Script().programChunk) : nullptr) << c.what;
        ASSERT_EQ(Calls(kProbeDispatcher, effGetChunk), 1u) << c.what;
        // Index 1 asks effGetChunk for the current program, where 0 would ask for the whole bank.
        EXPECT_EQ(probe.LastDispatch(effGetChunk)->index, 1) << c.what;
        EXPECT_EQ(plugin->m_pChunk, nullptr) << c.what; // the object's chunk is not touched
        EXPECT_EQ(Calls(kProbeGetParameter), 0u) << c.what;
    }
}

TEST_F(StateFiles, SetStateHandsOverWhatTheBlobHolds)
{
    struct Case
    {
        // Only whole floats count, and no more than the plug-in has parameters: 14 bytes hold 3
        // values with 2 bytes left over, 3 bytes hold none, 20 bytes hold 5 of which 3 are used,
        // and a negative size hands over nothing.
        long size;
        size_t set; // values handed to a plug-in of 3 parameters
    } cases[] = {{12, 3}, {14, 3}, {8, 2}, {3, 0}, {0, 0}, {20, 3}, {-4, 0}};
    // Five values, so that the largest case, 20 bytes, still lies inside the array.
    const std::vector<float> values = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (const Case& c : cases)
    {
        // A fresh plug-in for each case starts with its parameters at 0, so a value left by the
        // case before cannot hide one that was not set.
        CVst2Plugin* plugin = Load();
        probe.ClearCalls();
        plugin->SetState(const_cast<float*>(values.data()), c.size);
        EXPECT_EQ(Calls(kProbeSetParameter), c.set) << c.size;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(plugin->GetParameter(static_cast<long>(i)), i < c.set ? values[i] : 0.0f)
                << c.size << " parameter " << i;
    }

    probe.Reset();
    UseChunks(40);
    CVst2Plugin* chunked = Load();
    char data[] = "program state";
    // The 13 bytes are the text without its terminating zero. A plug-in with chunks gets them in
    // one piece as a program chunk, and none of them is read as a parameter value.
    chunked->SetState(data, 13);
    EXPECT_EQ(probe.state->setChunkIndex, 1);
    EXPECT_EQ(probe.state->setChunkSize, 13);
    EXPECT_EQ(std::string(probe.state->setChunk, 13), "program state");
    EXPECT_EQ(Calls(kProbeSetParameter), 0u);
}

TEST_F(StateFiles, FileOfThreeParametersRoundTrips)
{
    CVst2Plugin* source = Load();
    source->SetParameter(0, 0.125f);
    source->SetParameter(1, 0.5f);
    source->SetParameter(2, 0.75f);
    char* path = dir.Path("three.state");
    source->StateToFile(path);

    Bytes expected = Header(kProbeID, kValuesForm, 12);
    const Bytes floats = NativeFloats({0.125f, 0.5f, 0.75f});
    expected.insert(expected.end(), floats.begin(), floats.end());
    EXPECT_EQ(nuvtest::ReadBytes(path), expected); // 36 bytes

    CVst2Plugin* target = Load();
    EXPECT_TRUE(target->FileToState(path)) << target->GetStateFileError();
    EXPECT_STREQ(target->GetStateFileError(), "");
    EXPECT_EQ(Values(target), (std::vector<float>{0.125f, 0.5f, 0.75f}));

    // A file of the earlier format, the version byte 0 and the values, is still read.
    Bytes earlier = {0};
    // This gives 13 bytes with no ID, form or length, and the floats start at offset 1.
    earlier.insert(earlier.end(), floats.begin(), floats.end());
    nuvtest::WriteBytes(path, earlier);
    CVst2Plugin* later = Load();
    EXPECT_TRUE(later->FileToState(path)) << later->GetStateFileError();
    EXPECT_EQ(Values(later), (std::vector<float>{0.125f, 0.5f, 0.75f}));
}

TEST_F(StateFiles, FileWithChunksRoundTrips)
{
    UseChunks(40);
    CVst2Plugin* source = Load();
    char* path = dir.Path("chunk.state");
    source->StateToFile(path);
    const Bytes bytes = nuvtest::ReadBytes(path);
    // An assertion that stops the test, because the slices below cut at byte 24 and need the full
    // 24 + 40 bytes.
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), Header(kProbeID, kChunkForm, 40));
    EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.end()),
              Bytes(Script().programChunk, Script().programChunk + 40));

    CVst2Plugin* target = Load();
    probe.ClearCalls();
    EXPECT_TRUE(target->FileToState(path)) << target->GetStateFileError();
    EXPECT_EQ(probe.state->setChunkIndex, 1);
    EXPECT_EQ(probe.state->setChunkSize, 40);
    // Source and target run on the same probe, so the scripted programChunk is both what was saved
    // and what must come back.
    EXPECT_EQ(memcmp(probe.state->setChunk, Script().programChunk, 40), 0);
}

TEST_F(StateFiles, FilesTooShortOrUnreadableHandNothingOver)
{
    CVst2Plugin* plugin = Load();
    struct Case
    {
        const char* what;
        Bytes content;
        size_t set;
    } cases[] = {
        {"empty", {}, 0},
        {"only the version", {0}, 0},
        {"one value byte", {0, 0x11}, 0}, // under one float: nothing to set
    };
    for (const Case& c : cases)
    {
        char* path = dir.Path("short.state");
        nuvtest::WriteBytes(path, c.content);
        // The cases share one plug-in, so the count starts again for each file.
        probe.ClearCalls();
        plugin->FileToState(path);
        EXPECT_EQ(Calls(kProbeSetParameter), c.set) << c.what;
    }
    probe.ClearCalls();
    // Three paths without readable content: a file that does not exist, a folder, and a null
    // pointer. None may lead to a SetParameter call.
    plugin->FileToState(dir.Path("missing.state"));
    char folder[] = "/tmp";
    plugin->FileToState(folder);
    plugin->FileToState(nullptr);
    EXPECT_EQ(Calls(kProbeSetParameter), 0u);

    // The one byte file with a plug-in with chunks does not reach the plug-in either.
    probe.Reset();
    UseChunks(40);
    CVst2Plugin* chunked = Load();
    char* versionOnly = dir.Path("version.state");
    nuvtest::WriteBytes(versionOnly, {0});
    chunked->FileToState(versionOnly);
    EXPECT_EQ(probe.state->setChunkCalls, 0);
}

// A state file is read only up to a bound (a 128 MB state, as JUCE caps a chunk): a longer one
// is refused with EFBIG before anything is allocated, and the plug-in gets nothing. The files
// are sparse, so that they take no room on disk.
TEST_F(StateFiles, FileLongerThanTheBoundIsRefusedUnread)
{
    UseChunks(40);
    CVst2Plugin* plugin = Load();
    struct Case
    {
        const char* what;
        // The length of the whole file, so the chunk inside it is 24 bytes shorter.
        long length;
        bool read;
    } cases[] = {
        {"a small file", 64, true},
        {"exactly the bound", kLargestStateFileSize, true},
        {"one byte more", kLargestStateFileSize + 1, false},
        {"a page more", kLargestStateFileSize + 4096, false},
    };
    for (const Case& c : cases)
    {
        char* path = dir.Path("large.state");
        // Only the header is really written, and truncate then extends the file with a hole that
        // reads as zeros. The length in the header agrees with the file in every case, so a
        // refusal can only come from the size and not from a mismatch.
        nuvtest::WriteBytes(path,
                            Header(kProbeID, kChunkForm, static_cast<uint64_t>(c.length - 24)));
        ASSERT_EQ(truncate(path, c.length), 0) << c.what;
        probe.ClearCalls();
        const int before = probe.state->setChunkCalls;
        // Cleared first, so that EFBIG below must have been set by this call.
        errno = 0;
        EXPECT_EQ(plugin->FileToState(path), c.read) << c.what;
        EXPECT_EQ(probe.state->setChunkCalls - before, c.read ? 1 : 0) << c.what;
        if (c.read)
        {
            // The plug-in gets the length stored in the file, not the 40 bytes it was scripted to
            // report for its own chunk.
            EXPECT_EQ(probe.state->setChunkSize, c.length - 24) << c.what;
        }
        else
        {
            EXPECT_EQ(errno, EFBIG) << c.what;
        }
        unlink(path);
    }
}

TEST_F(StateFiles, WithoutPluginTheFileHoldsOnlyTheHeader)
{
    CVst2Plugin unloaded;
    long size = -1;
    EXPECT_EQ(unloaded.GetState(size), nullptr);
    EXPECT_EQ(size, 0);
    char* path = dir.Path("unloaded.state");
    EXPECT_TRUE(unloaded.StateToFile(path));
    // Saving without a plug-in succeeds and leaves 24 bytes: ID 0, the third form and length 0.
    EXPECT_EQ(nuvtest::ReadBytes(path), Header(0, kOtherForm, 0));

    // Replaces that file with a real state, so that the unloaded object is given values it has no
    // plug-in to pass to.
    CVst2Plugin* plugin = Load();
    plugin->StateToFile(path);
    unloaded.FileToState(path); // nowhere to go, and nothing breaks
}

TEST_F(StateFiles, WriteThatFallsShortLeavesTheOldFile)
{
    // A hundred values make a file of 24 + 400 = 424 bytes. A limit of 100 bytes would cut it
    // after 76 bytes of values, which is 19 whole floats, so a file cut there could pass for a
    // usable one.
    Script().numParams = 100;
    CVst2Plugin* plugin = Load();
    for (long i = 0; i < 100; ++i)
        plugin->SetParameter(i, 1.0f);

    char* unreachable = dir.Path("no-such-folder/x.state");
    EXPECT_FALSE(plugin->StateToFile(unreachable));
    EXPECT_FALSE(nuvtest::FileExists(unreachable));

    char* path = dir.Path("limited.state");
    {
        // The limit ends with this block, which the full save further down needs.
        nuvtest::FileSizeLimit limit(100);
        EXPECT_FALSE(plugin->StateToFile(path));
    }
    EXPECT_FALSE(nuvtest::FileExists(path)); // no cut file whose first values would be restored

    EXPECT_TRUE(plugin->StateToFile(path));
    const Bytes saved = nuvtest::ReadBytes(path);
    EXPECT_EQ(saved.size(), 424u);
    // The values now differ from those on disk, so a failed save that touched the file would show,
    // and the restore at the end has something to change back.
    for (long i = 0; i < 100; ++i)
        plugin->SetParameter(i, 0.5f);
    {
        nuvtest::FileSizeLimit limit(100);
        EXPECT_FALSE(plugin->StateToFile(path));
    }
    EXPECT_EQ(nuvtest::ReadBytes(path), saved);
    plugin->FileToState(path);
    // The last parameter is stored in the last 4 bytes, so its value shows that the file was kept
    // to its end.
    EXPECT_EQ(plugin->GetParameter(99), 1.0f);
}

TEST_F(StateFiles, ChunkReportedButNotGivenIsNeverWritten)
{
    // The probe claims 100 bytes but supplies no pointer. The save has to fail as a whole, both
    // where no file exists yet and where an older one would be replaced.
    UseChunks(100);
    Script().chunkWithoutData = 1;
    CVst2Plugin* plugin = Load();
    char* absent = dir.Path("absent.state");
    EXPECT_FALSE(plugin->StateToFile(absent));
    EXPECT_FALSE(nuvtest::FileExists(absent));
    char* existing = dir.Path("existing.state");
    const Bytes old(101, 0x11);
    nuvtest::WriteBytes(existing, old);
    EXPECT_FALSE(plugin->StateToFile(existing));
    EXPECT_EQ(nuvtest::ReadBytes(existing), old);
}

TEST_F(StateFiles, ReadersRefuseAPipeWithoutWaitingForAWriter)
{
    // A named pipe that nobody writes into has no content to read: each reader refuses it at
    // once instead of waiting for a writer that never comes.
    CVst2Plugin* plugin = Load();
    char* fifo = dir.Path("pipe");
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    struct Case
    {
        const char* what;
        std::function<bool()> read; // true when the reader refused
    } cases[] = {
        {"state file",
         [&]
         {
             plugin->FileToState(fifo);
             return Calls(kProbeSetParameter) == 0;
         }},
        {"preset", [&] { return !plugin->ReadPreset(fifo, nullptr, 0); }},
        {"bank", [&] { return !plugin->ReadBank(fifo); }},
    };
    for (const Case& c : cases)
    {
        // Each reader runs in a child process and sends its verdict as one byte through this pipe,
        // so a reader that blocks holds up the child and not the test run.
        int answer[2];
        ASSERT_EQ(pipe(answer), 0);
        probe.ClearCalls();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(answer[0]);
            const char refused = c.read() ? 1 : 0;
            // _exit skips the exit handlers and static destructors the child inherited from the
            // test program.
            _exit(write(answer[1], &refused, 1) == 1 ? 0 : 1);
        }
        // With the parent's write end closed, a child that dies without answering ends the pipe at
        // once. The poll then returns early, the read yields 0 bytes, and the second expectation
        // fails instead of the first.
        close(answer[1]);
        pollfd wait{answer[0], POLLIN, 0};
        const bool answered = poll(&wait, 1, 30000) == 1; // a generous limit for a loaded machine
        char refused = 0;
        // The leading :: is needed because the variable being declared is itself named read and
        // hides the function in its own initialiser.
        const bool read = answered && ::read(answer[0], &refused, 1) == 1;
        close(answer[0]);
        // Sent even when the child has already finished: until waitpid collects it, its process ID
        // cannot pass to another process.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_TRUE(answered) << c.what << ": the reader waits for a writer";
        EXPECT_TRUE(read && refused) << c.what;
    }
}
