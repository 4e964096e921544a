// An isolated plug-in's operations on the dying plug-in while it behaves: what the load tells,
// parameters, programs, chunks, presets and banks, processing with events and parameter
// changes, MIDI output, latency and tail; and the worker's own process: its descriptors, its
// group, its end with its host and with Unload.
#include "AllocationCounter.h"
#include "IsolationSupport.h"
#include "Vst2Host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nuv::CIsolatedPlugin;

class IsolatedPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nuvtest::UseBuiltWorker();
        m_regionsBefore = nuvtest::MappedRegions();
        m_descriptorsBefore = nuvtest::OpenDescriptors();
        ASSERT_TRUE(m_plugin.Load(NUV_DYING_PATH)) << m_plugin.GetError();
    }

    // A block of `frames` through the plug-in, stereo in and out.
    bool ProcessBlock(long frames, const std::vector<nuv::SNodeMidiEvent>& events = {},
                      const std::vector<nuv::SNodeParameterChange>& changes = {})
    {
        m_left.assign(size_t(frames), 0.0f);
        m_right.assign(size_t(frames), 0.0f);
        m_outLeft.assign(size_t(frames), -9.0f);
        m_outRight.assign(size_t(frames), -9.0f);
        for (long i = 0; i < frames; ++i)
        {
            m_left[size_t(i)] = static_cast<float>(std::sin(0.05 * double(i)));
            m_right[size_t(i)] = 0.25f;
        }
        const float* inputs[2] = {m_left.data(), m_right.data()};
        float* outputs[2] = {m_outLeft.data(), m_outRight.data()};
        nuv::SNodeBlock block;
        block.inputs = inputs;
        block.numInputs = 2;
        block.outputs = outputs;
        block.numOutputs = 2;
        block.frames = frames;
        block.events = events.data();
        block.numEvents = static_cast<long>(events.size());
        block.changes = changes.data();
        block.numChanges = static_cast<long>(changes.size());
        return m_plugin.Process(block);
    }

    CIsolatedPlugin m_plugin;
    int m_regionsBefore = 0;
    int m_descriptorsBefore = 0;
    std::vector<float> m_left, m_right, m_outLeft, m_outRight;
};

TEST_F(IsolatedPluginTest, LoadTellsThePluginsFacts)
{
    const nuv::iso::SPluginInfo& info = m_plugin.GetInfo();
    EXPECT_STREQ(info.name, "Dying");
    EXPECT_STREQ(info.vendor, "Nuv tests");
    EXPECT_STREQ(info.product, "Dying test plug-in");
    EXPECT_EQ(info.uniqueId, 0x44796E67);
    EXPECT_EQ(info.numParameters, 4);
    EXPECT_EQ(info.numPrograms, 3);
    EXPECT_EQ(info.numInputs, 2);
    EXPECT_EQ(info.numOutputs, 2);
    EXPECT_EQ(info.latency, 17);
    EXPECT_TRUE(info.flags & effFlagsProgramChunks);
    EXPECT_EQ(info.wantsMidi, 1);
    EXPECT_STREQ(m_plugin.GetError(), "");
}

TEST_F(IsolatedPluginTest, WorkerHasOnlyItsOwnDescriptorsInAGroupOfItsOwn)
{
    // A descriptor of the host that is not closed across exec does not reach a new worker.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_TRUE(m_plugin.Load(NUV_DYING_PATH)) << m_plugin.GetError();
    close(stray);
    ASSERT_TRUE(m_plugin.Initialize(48000.0, 64)) << m_plugin.GetError();
    const long pid = m_plugin.GetWorkerPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    // Standard input, output, error and the socket; the region is mapped, its descriptor closed.
    EXPECT_EQ(nuvtest::OpenDescriptors(std::to_string(pid)), 4);
}

TEST_F(IsolatedPluginTest, ParametersAndTheirTexts)
{
    float value = -1.0f;
    ASSERT_TRUE(m_plugin.GetParameter(0, value)) << m_plugin.GetError();
    EXPECT_FLOAT_EQ(value, 0.5f);
    ASSERT_TRUE(m_plugin.SetParameter(0, 0.25f)) << m_plugin.GetError();
    ASSERT_TRUE(m_plugin.GetParameter(0, value));
    EXPECT_FLOAT_EQ(value, 0.25f);
    nuv::iso::SParameterTexts texts{};
    ASSERT_TRUE(m_plugin.GetParameterTexts(0, texts)) << m_plugin.GetError();
    EXPECT_STREQ(texts.name, "Gain");
    EXPECT_STREQ(texts.label, "x");
    EXPECT_STREQ(texts.display, "0.250");
    // An index out of range fails the call and keeps the plug-in.
    EXPECT_FALSE(m_plugin.GetParameter(4, value));
    EXPECT_NE(std::string(m_plugin.GetError()).find("out of range"), std::string::npos);
    EXPECT_EQ(m_plugin.GetFault(), CIsolatedPlugin::EFault::kNone);
    EXPECT_TRUE(m_plugin.GetParameter(1, value));
}

TEST_F(IsolatedPluginTest, PropertiesPinsAndLayoutsOfTheDyingPlugin)
{
    // The dying plug-in answers none of them: said so, nothing made up.
    SParameterProperties properties;
    ASSERT_TRUE(m_plugin.GetParameterProperties(0, properties)) << m_plugin.GetError();
    EXPECT_FALSE(properties.bAnswered);
    EXPECT_EQ(properties.flags, 0);
    SPinProperties pin;
    ASSERT_TRUE(m_plugin.GetPinProperties(true, 1, pin)) << m_plugin.GetError();
    EXPECT_FALSE(pin.bAnswered);
    bool answered = true;
    SSpeakerLayout inputs, outputs;
    ASSERT_TRUE(m_plugin.GetSpeakerArrangement(answered, inputs, outputs)) << m_plugin.GetError();
    EXPECT_FALSE(answered || inputs.bAnswered || outputs.bAnswered);
    // A pin or parameter out of range fails the call and keeps the plug-in.
    EXPECT_FALSE(m_plugin.GetPinProperties(false, 2, pin));
    EXPECT_NE(std::string(m_plugin.GetError()).find("out of range"), std::string::npos);
    EXPECT_FALSE(m_plugin.GetParameterProperties(-1, properties));
    EXPECT_EQ(m_plugin.GetFault(), CIsolatedPlugin::EFault::kNone);
    // Run channels: counts from 0 to the most channels, or its own.
    EXPECT_FALSE(m_plugin.SetRunChannels(2, -5));
    EXPECT_EQ(m_plugin.GetRunChannels(), std::make_pair(-1L, -1L));
    ASSERT_TRUE(m_plugin.SetRunChannels(1, 2));
    EXPECT_EQ(m_plugin.GetNodeInputs(), 1);
    EXPECT_EQ(m_plugin.GetNodeOutputs(), 2);
    ASSERT_TRUE(m_plugin.InitializeNode(48000.0, 64)) << m_plugin.GetError();
    EXPECT_TRUE(ProcessBlock(64)) << m_plugin.GetError();
    ASSERT_TRUE(m_plugin.SetRunChannels(-1, -1));
    EXPECT_EQ(m_plugin.GetNodeInputs(), 2);
}

TEST_F(IsolatedPluginTest, Programs)
{
    long program = -1;
    ASSERT_TRUE(m_plugin.GetProgram(program)) << m_plugin.GetError();
    EXPECT_EQ(program, 0);
    ASSERT_TRUE(m_plugin.SetProgram(2)) << m_plugin.GetError();
    ASSERT_TRUE(m_plugin.GetProgram(program));
    EXPECT_EQ(program, 2);
    std::string name;
    ASSERT_TRUE(m_plugin.GetProgramName(1, name)) << m_plugin.GetError();
    EXPECT_EQ(name, "Program 1");
    EXPECT_FALSE(m_plugin.SetProgram(3));
}

TEST_F(IsolatedPluginTest, ChunkRoundTrip)
{
    ASSERT_TRUE(m_plugin.SetParameter(1, 0.75f));
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(m_plugin.GetChunk(chunk)) << m_plugin.GetError();
    ASSERT_EQ(chunk.size(), 4 * sizeof(float));
    float values[4];
    memcpy(values, chunk.data(), sizeof(values));
    EXPECT_FLOAT_EQ(values[0], 0.5f);
    EXPECT_FLOAT_EQ(values[1], 0.75f);
    values[3] = 0.125f;
    long answer = 0;
    ASSERT_TRUE(m_plugin.SetChunk(values, sizeof(values), answer)) << m_plugin.GetError();
    EXPECT_EQ(answer, 1);
    float value = 0.0f;
    ASSERT_TRUE(m_plugin.GetParameter(3, value));
    EXPECT_FLOAT_EQ(value, 0.125f);
}

TEST_F(IsolatedPluginTest, PresetAndBankFiles)
{
    char folder[] = "/tmp/nuv-isolation-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string preset = std::string(folder) + "/a.fxp";
    const std::string bank = std::string(folder) + "/a.fxb";
    ASSERT_TRUE(m_plugin.SetParameter(0, 0.3f));
    ASSERT_TRUE(m_plugin.SavePreset(preset.c_str())) << m_plugin.GetError();
    ASSERT_TRUE(m_plugin.SaveBank(bank.c_str())) << m_plugin.GetError();
    ASSERT_TRUE(m_plugin.SetParameter(0, 0.9f));
    ASSERT_TRUE(m_plugin.LoadPreset(preset.c_str())) << m_plugin.GetError();
    float value = 0.0f;
    ASSERT_TRUE(m_plugin.GetParameter(0, value));
    EXPECT_FLOAT_EQ(value, 0.3f);
    ASSERT_TRUE(m_plugin.SetParameter(0, 0.9f));
    ASSERT_TRUE(m_plugin.LoadBank(bank.c_str())) << m_plugin.GetError();
    ASSERT_TRUE(m_plugin.GetParameter(0, value));
    EXPECT_FLOAT_EQ(value, 0.3f);
    // A file that is not there fails the call with the reason, and keeps the plug-in.
    const std::string missing = std::string(folder) + "/missing.fxp";
    EXPECT_FALSE(m_plugin.LoadPreset(missing.c_str()));
    EXPECT_NE(std::string(m_plugin.GetError()).find("missing.fxp"), std::string::npos);
    EXPECT_EQ(m_plugin.GetFault(), CIsolatedPlugin::EFault::kNone);
    unlink(preset.c_str());
    unlink(bank.c_str());
    rmdir(folder);
}

TEST_F(IsolatedPluginTest, ProcessesBlocksWithEventsAndChanges)
{
    ASSERT_TRUE(m_plugin.Initialize(48000.0, 64)) << m_plugin.GetError();
    // The default gain of 0.5 passes the input as it is.
    ASSERT_TRUE(ProcessBlock(64)) << m_plugin.GetError();
    for (size_t i = 0; i < 64; ++i)
    {
        ASSERT_EQ(m_outLeft[i], m_left[i]) << i;
        ASSERT_EQ(m_outRight[i], m_right[i]) << i;
    }
    // A change before the block: twice the input. A note at frame 5 comes back a semitone up.
    const std::vector<nuv::SNodeMidiEvent> events = {{5, {0x90, 60, 100, 0}}};
    ASSERT_TRUE(ProcessBlock(40, events, {{0, 1.0f}})) << m_plugin.GetError();
    for (size_t i = 0; i < 40; ++i)
        ASSERT_EQ(m_outLeft[i], 2.0f * m_left[i]) << i;
    const SMidiOutEvent* sent = nullptr;
    ASSERT_EQ(m_plugin.GetMidiOutput(sent), 1);
    EXPECT_EQ(sent[0].deltaFrames, 5);
    EXPECT_EQ(sent[0].data[0], 0x90);
    EXPECT_EQ(sent[0].data[1], 61);
    EXPECT_EQ(sent[0].data[2], 100);
    // The next block sends nothing.
    ASSERT_TRUE(ProcessBlock(64));
    EXPECT_EQ(m_plugin.GetMidiOutput(sent), 0);
    // More frames than the block size are refused, and the plug-in stays; the next block that
    // works clears the error.
    EXPECT_FALSE(ProcessBlock(65));
    EXPECT_STRNE(m_plugin.GetError(), "");
    EXPECT_EQ(m_plugin.GetFault(), CIsolatedPlugin::EFault::kNone);
    ASSERT_TRUE(ProcessBlock(64));
    EXPECT_STREQ(m_plugin.GetError(), "");
    // A new block size takes a new region.
    ASSERT_TRUE(m_plugin.Initialize(44100.0, 512)) << m_plugin.GetError();
    ASSERT_TRUE(ProcessBlock(512)) << m_plugin.GetError();
    EXPECT_EQ(m_outLeft[511], 2.0f * m_left[511]);
    EXPECT_EQ(nuvtest::MappedRegions(), m_regionsBefore + 1);
}

// Large channels are copied to the other side past the cache, by 16-byte stores where a channel
// allows them and one float at a time around them: block sizes whose channels start off that
// boundary, and blocks shorter than their size, keep every sample.
TEST_F(IsolatedPluginTest, EverySampleCrossesAtBlockSizesOffTheStoreBoundary)
{
    const struct
    {
        long blockSize;
        long frames;
    } cases[] = {{1027, 1027}, {1027, 1001}, {1024, 1024}, {1024, 3}, {4099, 4097}, {300, 300}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.blockSize) + " / " + std::to_string(test.frames));
        ASSERT_TRUE(m_plugin.Initialize(48000.0, test.blockSize)) << m_plugin.GetError();
        // Twice the input, the second block with no change.
        ASSERT_TRUE(ProcessBlock(test.frames, {}, {{0, 1.0f}})) << m_plugin.GetError();
        ASSERT_TRUE(ProcessBlock(test.frames)) << m_plugin.GetError();
        for (size_t i = 0; i < size_t(test.frames); ++i)
        {
            ASSERT_EQ(m_outLeft[i], 2.0f * m_left[i]) << i;
            ASSERT_EQ(m_outRight[i], 2.0f * m_right[i]) << i;
        }
    }
}

TEST_F(IsolatedPluginTest, LatencyAndTail)
{
    long frames = 0;
    ASSERT_TRUE(m_plugin.GetLatency(frames)) << m_plugin.GetError();
    EXPECT_EQ(frames, 17);
    ASSERT_TRUE(m_plugin.GetTailSize(frames)) << m_plugin.GetError();
    EXPECT_EQ(frames, 4410);
    ASSERT_TRUE(m_plugin.Initialize(48000.0, 32));
    ASSERT_TRUE(ProcessBlock(32));
    EXPECT_EQ(m_plugin.GetNodeLatency(), 17);
}

TEST_F(IsolatedPluginTest, ProcessingAllocatesNothing)
{
    ASSERT_TRUE(m_plugin.Initialize(48000.0, 64));
    const unsigned char sysex[] = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
    std::vector<nuv::SNodeMidiEvent> events = {{3, {0x90, 64, 90, 0}}, {7, {0xF0, 0, 0, 0}}};
    events[1].sysex = sysex;
    events[1].sysexSize = sizeof(sysex);
    const std::vector<nuv::SNodeParameterChange> changes = {{0, 0.5f}};
    ASSERT_TRUE(ProcessBlock(64, events, changes)); // the vectors of the fixture are made here
    const float* inputs[2] = {m_left.data(), m_right.data()};
    float* outputs[2] = {m_outLeft.data(), m_outRight.data()};
    nuv::SNodeBlock block;
    block.inputs = inputs;
    block.numInputs = 2;
    block.outputs = outputs;
    block.numOutputs = 2;
    block.frames = 64;
    block.events = events.data();
    block.numEvents = 2;
    block.changes = changes.data();
    block.numChanges = 1;
    const long before = nuvtest::AllocationsOnThisThread();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(m_plugin.Process(block));
    EXPECT_EQ(nuvtest::AllocationsOnThisThread(), before);
}

TEST_F(IsolatedPluginTest, UnloadLeavesNoProcessRegionOrDescriptor)
{
    ASSERT_TRUE(m_plugin.Initialize(48000.0, 64));
    ASSERT_TRUE(ProcessBlock(64));
    const long pid = m_plugin.GetWorkerPid();
    m_plugin.Unload();
    EXPECT_TRUE(nuvtest::ProcessGone(pid));
    EXPECT_EQ(nuvtest::MappedRegions(), m_regionsBefore);
    EXPECT_EQ(nuvtest::OpenDescriptors(), m_descriptorsBefore);
    EXPECT_FALSE(m_plugin.IsLoaded());
    float value = 0.0f;
    EXPECT_FALSE(m_plugin.GetParameter(0, value));
    // And a load after it works.
    ASSERT_TRUE(m_plugin.Load(NUV_DYING_PATH)) << m_plugin.GetError();
    EXPECT_TRUE(m_plugin.GetParameter(0, value));
}

TEST(IsolatedPluginLoad, FailedLoadGivesTheLibrarysReason)
{
    nuvtest::UseBuiltWorker();
    CIsolatedPlugin plugin;
    EXPECT_FALSE(plugin.Load("/nonexistent/folder/NoSuchPlugin.so"));
    const std::string error = plugin.GetError();
    EXPECT_NE(error.find("NoSuchPlugin.so"), std::string::npos) << error;
    EXPECT_NE(error.find("load failed"), std::string::npos) << error;
    // The reason the library gives in this process, word for word.
    CVst2Host host;
    EXPECT_EQ(host.LoadPlugin("/nonexistent/folder/NoSuchPlugin.so"), nullptr);
    ASSERT_STRNE(host.GetLoadError(), "");
    EXPECT_NE(error.find(std::string(": load failed: ") + host.GetLoadError()), std::string::npos)
        << error;
    EXPECT_EQ(plugin.GetWorkerPid(), -1);
    EXPECT_EQ(plugin.GetFault(), CIsolatedPlugin::EFault::kNone);
    // A file that is not a plug-in: the library's reason as well.
    EXPECT_FALSE(plugin.Load(NUV_WORKER_PATH));
    EXPECT_EQ(host.LoadPlugin(NUV_WORKER_PATH), nullptr);
    EXPECT_NE(std::string(plugin.GetError()).find(host.GetLoadError()), std::string::npos)
        << plugin.GetError();
    ASSERT_TRUE(plugin.Load(NUV_DYING_PATH)) << plugin.GetError();
}

TEST(IsolatedPluginLoad, NoWorkerProgramIsAReason)
{
    CIsolatedPlugin plugin;
    plugin.SetWorkerPath("/nonexistent/vst2-worker");
    EXPECT_FALSE(plugin.Load(NUV_DYING_PATH));
    EXPECT_NE(std::string(plugin.GetError()).find("no worker program"), std::string::npos);
}

// A host that is killed leaves no worker behind: from its main thread (the kernel's tie) and
// from another thread (the socket's end).
class WorkerEndsWithItsHost : public ::testing::TestWithParam<bool>
{
};

TEST_P(WorkerEndsWithItsHost, HostKilled)
{
    const bool fromOtherThread = GetParam();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0)
    {
        close(report[0]);
        nuvtest::UseBuiltWorker();
        auto serve = [&]
        {
            static CIsolatedPlugin plugin;
            long pid = plugin.Load(NUV_DYING_PATH) && plugin.Initialize(48000.0, 64)
                           ? plugin.GetWorkerPid()
                           : -1;
            if (write(report[1], &pid, sizeof(pid)) != sizeof(pid)) _exit(1);
        };
        if (fromOtherThread)
            std::thread(serve).join();
        else
            serve();
        for (;;)
            pause();
    }
    close(report[1]);
    long worker = -1;
    ASSERT_EQ(read(report[0], &worker, sizeof(worker)), static_cast<ssize_t>(sizeof(worker)));
    close(report[0]);
    ASSERT_GT(worker, 0);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    EXPECT_TRUE(nuvtest::ProcessGone(worker));
}

INSTANTIATE_TEST_SUITE_P(Isolation, WorkerEndsWithItsHost, ::testing::Values(false, true));
} // namespace

namespace
{
// The worker spoken to directly over its socket: its answer to one request.
bool AskWorker(nuv::iso::CWorkerProcess& worker, nuv::iso::CMessageWriter& request,
               nuv::iso::SReplyHead& head)
{
    const std::vector<uint8_t>& bytes = request.Bytes();
    if (send(worker.Socket(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size()))
        return false;
    nuv::iso::CMessageFramer framer;
    uint8_t buffer[4096];
    uint32_t call = 0;
    const uint8_t* body = nullptr;
    size_t size = 0;
    while (!framer.Next(call, body, size))
    {
        const ssize_t got = recv(worker.Socket(), buffer, sizeof(buffer), 0);
        if (got <= 0) return false;
        framer.Append(buffer, static_cast<size_t>(got));
    }
    nuv::iso::CMessageReader reader(body, size);
    return nuv::iso::ParseReplyHead(reader, head);
}

TEST(IsolationWorker, RefusesAnotherProtocolAndRequestsItCannotServe)
{
    using namespace nuv::iso;
    CWorkerProcess worker;
    std::string error;
    ASSERT_TRUE(worker.Start(NUV_WORKER_PATH,
                             {"--socket", "3", "--parent", std::to_string(getpid())}, error))
        << error;
    SReplyHead head;
    CMessageWriter other(ECall::kLoad);
    other.PutI32(static_cast<int32_t>(kProtocolVersion) + 1);
    other.PutText(NUV_DYING_PATH);
    ASSERT_TRUE(AskWorker(worker, other, head));
    EXPECT_EQ(head.status, 1);
    EXPECT_NE(head.reason.find("speaks protocol"), std::string::npos) << head.reason;

    CMessageWriter early(ECall::kSetParameter);
    early.PutI32(0);
    early.PutF32(0.5f);
    ASSERT_TRUE(AskWorker(worker, early, head));
    EXPECT_EQ(head.status, 1);
    EXPECT_EQ(head.reason, "no plug-in loaded");

    CMessageWriter load(ECall::kLoad);
    load.PutI32(static_cast<int32_t>(kProtocolVersion));
    load.PutText(NUV_DYING_PATH);
    ASSERT_TRUE(AskWorker(worker, load, head));
    EXPECT_EQ(head.status, 0) << head.reason;

    // A field short, an index out of range, an Initialize without its region.
    CMessageWriter shortRequest(ECall::kSetParameter);
    shortRequest.PutI32(0);
    ASSERT_TRUE(AskWorker(worker, shortRequest, head));
    EXPECT_EQ(head.reason, "a malformed request");
    CMessageWriter outOfRange(ECall::kGetParameter);
    outOfRange.PutI32(1 << 20);
    ASSERT_TRUE(AskWorker(worker, outOfRange, head));
    EXPECT_EQ(head.reason, "no such parameter");
    // The calls for properties, pins and layouts check theirs: (call, its fields, the reason).
    struct SRefused
    {
        ECall call;
        std::vector<int32_t> fields;
        const char* reason;
    };
    const SRefused refused[] = {
        {ECall::kParameterProperties, {1 << 20}, "no such parameter"},
        {ECall::kParameterProperties, {}, "a malformed request"},
        {ECall::kPinProperties, {1, 2}, "no such pin"},
        {ECall::kPinProperties, {2, 0}, "a malformed request"},
        {ECall::kSpeakerArrangement, {0}, "a malformed request"},
        {ECall::kOfferLayout, {2, -1}, "a malformed request"},
        {ECall::kOfferLayout, {2, kMaxChannels + 1}, "a malformed request"},
    };
    for (const SRefused& entry : refused)
    {
        CMessageWriter request(entry.call);
        for (int32_t field : entry.fields)
            request.PutI32(field);
        ASSERT_TRUE(AskWorker(worker, request, head));
        EXPECT_EQ(head.status, 1) << CallName(entry.call);
        EXPECT_EQ(head.reason, entry.reason) << CallName(entry.call);
    }
    CMessageWriter noRegion(ECall::kInitialize);
    noRegion.PutF64(48000.0);
    noRegion.PutI32(64);
    noRegion.PutI32(0);
    ASSERT_TRUE(AskWorker(worker, noRegion, head));
    EXPECT_EQ(head.reason, "a malformed request");

    CMessageWriter close(ECall::kClose);
    ASSERT_TRUE(AskWorker(worker, close, head));
    EXPECT_EQ(head.status, 0);
    const long pid = worker.Pid();
    EXPECT_EQ(worker.Finish(5.0), "exited with status 0");
    EXPECT_TRUE(nuvtest::ProcessGone(pid));
}
} // namespace
