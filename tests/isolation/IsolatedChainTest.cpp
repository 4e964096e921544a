// The plug-ins of one chain in one worker, on the dying plug-in: three in series within one
// round trip (audio, MIDI and parameter changes handed on by the worker, the chain's latency
// and tail), each member's calls addressed on its own; and the ways a member dies, each named
// by the member's place in the chain, with the host living on and a new chain loading.
#include "IsolationSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nuv::CIsolatedPlugin;
using EFault = CIsolatedPlugin::EFault;

// The processes this one has started and not yet reaped.
int ChildProcesses()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* task = readdir(tasks))
    {
        if (task->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/children";
        if (FILE* file = fopen(path.c_str(), "r"))
        {
            long pid = 0;
            while (fscanf(file, "%ld", &pid) == 1)
                ++count;
            fclose(file);
        }
    }
    closedir(tasks);
    return count;
}

const std::vector<std::string> kThreeDying = {NUV_DYING_PATH, NUV_DYING_PATH, NUV_DYING_PATH};

struct SBlockResult
{
    bool processed = false;
    std::vector<float> left, right;
};

// A block of 64 frames at 0.5 on both channels, note 60 at frame 5, and `changes`.
SBlockResult Block(CIsolatedPlugin& chain, const std::vector<nuv::SNodeParameterChange>& changes)
{
    SBlockResult result;
    std::vector<float> in(64, 0.5f);
    result.left.assign(64, -9.0f);
    result.right.assign(64, -9.0f);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {result.left.data(), result.right.data()};
    const nuv::SNodeMidiEvent note = {5, {0x90, 60, 100, 0}};
    nuv::SNodeBlock block;
    block.inputs = inputs;
    block.numInputs = 2;
    block.outputs = outputs;
    block.numOutputs = 2;
    block.frames = 64;
    block.events = &note;
    block.numEvents = 1;
    block.changes = changes.data();
    block.numChanges = static_cast<long>(changes.size());
    result.processed = chain.Process(block);
    return result;
}

class IsolatedChainTest : public ::testing::Test
{
protected:
    void SetUp() override { nuvtest::UseBuiltWorker(); }
};

TEST_F(IsolatedChainTest, ThreeMembersInSeriesInOneWorker)
{
    const int children = ChildProcesses();
    CIsolatedPlugin chain;
    ASSERT_TRUE(chain.LoadChain(kThreeDying)) << chain.GetError();
    EXPECT_TRUE(chain.IsChain());
    ASSERT_EQ(chain.GetMemberCount(), 3);
    EXPECT_EQ(ChildProcesses(), children + 1); // one worker for the chain
    EXPECT_GT(chain.GetWorkerPid(), 0);
    for (long member = 0; member < 3; ++member)
    {
        EXPECT_STREQ(chain.GetMemberInfo(member).name, "Dying");
        EXPECT_EQ(chain.GetMemberInfo(member).latency, 17);
        EXPECT_EQ(chain.GetMemberParameterBase(member), 4 * member);
    }
    EXPECT_EQ(chain.GetNodeInputs(), 2);
    EXPECT_EQ(chain.GetNodeOutputs(), 2);
    ASSERT_TRUE(chain.Initialize(48000.0, 64)) << chain.GetError();
    EXPECT_EQ(chain.GetNodeLatency(), 3 * 17);

    // The middle member's gain by its own call: 2 x 0.25.
    ASSERT_TRUE(chain.SelectMember(1)) << chain.GetError();
    ASSERT_TRUE(chain.SetParameter(0, 0.25f)) << chain.GetError();
    // The last member's gain by a change of the block, at the chain's index: 2 x 1.
    const SBlockResult result = Block(chain, {{chain.GetMemberParameterBase(2) + 0, 1.0f}});
    ASSERT_TRUE(result.processed) << chain.GetError();
    for (size_t i = 0; i < 64; ++i)
    {
        ASSERT_EQ(result.left[i], 0.5f * 1.0f * 0.5f * 2.0f) << i;
        ASSERT_EQ(result.right[i], 0.5f) << i;
    }
    // Each member sends out what it got a semitone higher: the chain's output is the last's.
    const SMidiOutEvent* sent = nullptr;
    ASSERT_EQ(chain.GetMidiOutput(sent), 1);
    EXPECT_EQ(sent[0].deltaFrames, 5);
    EXPECT_EQ(sent[0].data[0], 0x90);
    EXPECT_EQ(sent[0].data[1], 63);

    // Each member answers for itself.
    float value = -1.0f;
    ASSERT_TRUE(chain.GetParameter(0, value));
    EXPECT_EQ(value, 0.25f);
    ASSERT_TRUE(chain.SelectMember(2));
    ASSERT_TRUE(chain.GetParameter(0, value));
    EXPECT_EQ(value, 1.0f);
    ASSERT_TRUE(chain.SelectMember(0));
    ASSERT_TRUE(chain.GetParameter(0, value));
    EXPECT_EQ(value, 0.5f);
    ASSERT_TRUE(chain.SetProgram(2));
    long program = -1;
    ASSERT_TRUE(chain.SelectMember(1));
    ASSERT_TRUE(chain.GetProgram(program));
    EXPECT_EQ(program, 0);
    ASSERT_TRUE(chain.SelectMember(0));
    ASSERT_TRUE(chain.GetProgram(program));
    EXPECT_EQ(program, 2);
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(chain.SelectMember(1));
    ASSERT_TRUE(chain.GetChunk(chunk));
    ASSERT_EQ(chunk.size(), 4 * sizeof(float));
    float values[4];
    memcpy(values, chunk.data(), sizeof(values));
    EXPECT_EQ(values[0], 0.25f);
    EXPECT_FALSE(chain.SelectMember(3));
    EXPECT_EQ(chain.GetSelectedMember(), 1);

    long tail = 0;
    ASSERT_TRUE(chain.GetChainTailSize(tail)) << chain.GetError();
    EXPECT_EQ(tail, 3 * 4410);
    EXPECT_EQ(chain.GetSelectedMember(), 1);
    chain.Unload();
    EXPECT_EQ(ChildProcesses(), children);
}

TEST_F(IsolatedChainTest, AMemberThatDoesNotLoadIsNamed)
{
    CIsolatedPlugin chain;
    EXPECT_FALSE(chain.LoadChain({NUV_DYING_PATH, "/nonexistent/missing.so", NUV_DYING_PATH}));
    const std::string error = chain.GetError();
    EXPECT_EQ(error.find("plug-in \"missing.so\" (2 of 3 in the chain)"), 0u) << error;
    EXPECT_EQ(chain.GetWorkerPid(), -1);
    EXPECT_FALSE(chain.LoadChain({}));
    ASSERT_TRUE(chain.LoadChain({NUV_DYING_PATH})) << chain.GetError();
}

// Where the middle member is made to die.
enum class ETrigger
{
    kProcess,
    kParameterTexts,
    kSetProgram,
};

struct SMemberDeath
{
    const char* name;
    int fault; // the dying plug-in's EDyingFault, set on the middle member
    ETrigger trigger;
    EFault expected;
    const char* call;
    const char* detail;
};

const SMemberDeath kMemberDeaths[] = {
    {"SegvInProcess", 1, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 11 (Segmentation fault)"},
    {"AbortInProcess", 2, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 6 (Aborted)"},
    {"ExitInProcess", 4, ETrigger::kProcess, EFault::kCrashed, "process", "exited with status 0"},
    {"StackOverflowInProcess", 7, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 11 (Segmentation fault)"},
    {"HangInProcess", 9, ETrigger::kProcess, EFault::kHung, "process",
     "no answer within 0.3 s; the worker was killed"},
    {"SegvInParameterDisplay", 10, ETrigger::kParameterTexts, EFault::kCrashed, "parameter texts",
     "was killed by signal 11 (Segmentation fault)"},
    {"HangInSetProgram", 11, ETrigger::kSetProgram, EFault::kHung, "set program",
     "no answer within 1 s; the worker was killed"},
};

// Its name in gtest's output.
void PrintTo(const SMemberDeath& death, std::ostream* out)
{
    *out << death.name;
}

class IsolatedChainDeath : public ::testing::TestWithParam<SMemberDeath>
{
protected:
    void SetUp() override { nuvtest::UseBuiltWorker(); }
};

TEST_P(IsolatedChainDeath, TheMiddleMemberIsNamed)
{
    const SMemberDeath& death = GetParam();
    const int regions = nuvtest::MappedRegions();
    const int descriptors = nuvtest::OpenDescriptors();
    {
        CIsolatedPlugin chain;
        chain.SetControlTimeout(1.0);
        chain.SetProcessTimeout(10.0, 0.3);
        ASSERT_TRUE(chain.LoadChain(kThreeDying)) << chain.GetError();
        ASSERT_TRUE(chain.Initialize(48000.0, 64)) << chain.GetError();
        const long worker = chain.GetWorkerPid();
        ASSERT_TRUE(Block(chain, {}).processed) << chain.GetError();
        // The fault is set on the middle member; the calls then go to the first, except the
        // one that is the middle member's own.
        ASSERT_TRUE(chain.SelectMember(1));
        ASSERT_TRUE(chain.SetParameter(2, float(death.fault) / 32.0f)) << chain.GetError();
        bool done = false;
        switch (death.trigger)
        {
        case ETrigger::kProcess:
            ASSERT_TRUE(chain.SelectMember(0));
            done = Block(chain, {}).processed;
            break;
        case ETrigger::kParameterTexts:
        {
            nuv::iso::SParameterTexts texts{};
            done = chain.GetParameterTexts(0, texts);
            break;
        }
        case ETrigger::kSetProgram:
            done = chain.SetProgram(1);
            break;
        }
        EXPECT_FALSE(done);
        const std::string error = chain.GetError();
        RecordProperty("error", error);
        EXPECT_EQ(chain.GetFault(), death.expected) << error;
        EXPECT_EQ(error.find("plug-in \"Dying\" (2 of 3 in the chain)"), 0u) << error;
        EXPECT_NE(error.find(std::string(" in ") + death.call + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(death.detail), std::string::npos) << error;
        EXPECT_TRUE(chain.NodeFailed());
        // Later calls fail the same way, on any member.
        float value = 0.0f;
        EXPECT_FALSE(chain.GetParameter(0, value));
        EXPECT_EQ(chain.GetError(), error);
        EXPECT_FALSE(chain.SelectMember(2));
        EXPECT_FALSE(Block(chain, {}).processed);
        EXPECT_EQ(chain.GetError(), error);
        EXPECT_EQ(chain.GetWorkerPid(), -1);
        EXPECT_TRUE(nuvtest::ProcessGone(worker));
        EXPECT_EQ(nuvtest::MappedRegions(), regions);
        EXPECT_EQ(nuvtest::OpenDescriptors(), descriptors);
        // A new chain loads and processes.
        ASSERT_TRUE(chain.LoadChain(kThreeDying)) << chain.GetError();
        EXPECT_EQ(chain.GetFault(), EFault::kNone);
        ASSERT_TRUE(chain.Initialize(48000.0, 64)) << chain.GetError();
        EXPECT_TRUE(Block(chain, {}).processed) << chain.GetError();
    }
    EXPECT_EQ(nuvtest::MappedRegions(), regions);
    EXPECT_EQ(nuvtest::OpenDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Isolation, IsolatedChainDeath, ::testing::ValuesIn(kMemberDeaths),
                         [](const ::testing::TestParamInfo<SMemberDeath>& info)
                         { return std::string(info.param.name); });
} // namespace
