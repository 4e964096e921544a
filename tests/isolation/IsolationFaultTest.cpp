// The ways a plug-in dies, each on the dying plug-in in a worker: the call fails with an error
// that names the plug-in, the call and the signal (or the hang), the plug-in is marked failed
// and later calls fail the same way, this process lives on with no worker, shared region or
// descriptor left behind, and a new load works.
#include "IsolationSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nuv::CIsolatedPlugin;
using EFault = CIsolatedPlugin::EFault;

// Where the fault is set off.
enum class ETrigger
{
    kLoad,           // the environment names the fault before the load
    kProcess,        // the Fault parameter, then a block (with one MIDI event)
    kParameterTexts, // the Fault parameter, then the parameter's texts
    kSetProgram,     // the Fault parameter, then a program change
    kKillIdle,       // SIGKILL from outside between calls, then a block
    kKillInCall,     // SIGKILL from outside while a block hangs in the plug-in
    kGarbage,        // the Fault parameter, then blocks until one fails (the region is written
                     // by a thread of the plug-in)
};

struct SDeath
{
    const char* name;
    int fault; // the dying plug-in's EDyingFault
    ETrigger trigger;
    EFault expected;
    const char* call;   // the call the error names
    const char* detail; // what the error says of the end
    // Or this, where a race of the plug-in's own threads decides which check refuses it first.
    const char* otherDetail = nullptr;
};

const SDeath kDeaths[] = {
    {"SegvInProcess", 1, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 11 (Segmentation fault)"},
    {"AbortInProcess", 2, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 6 (Aborted)"},
    {"BusErrorInProcess", 3, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 7 (Bus error)"},
    {"ExitInProcess", 4, ETrigger::kProcess, EFault::kCrashed, "process", "exited with status 0"},
    {"QuickExitInOpen", 5, ETrigger::kLoad, EFault::kCrashed, "load", "exited with status 3"},
    {"LoopInProcessEvents", 6, ETrigger::kProcess, EFault::kHung, "process",
     "no answer within 0.3 s; the worker was killed"},
    {"StackOverflowInProcess", 7, ETrigger::kProcess, EFault::kCrashed, "process",
     "was killed by signal 11 (Segmentation fault)"},
    {"GarbageInSharedRegion", 8, ETrigger::kGarbage, EFault::kMalformed, "process",
     "sent a malformed reply"},
    // The forging thread may be preempted between reading the block's number and answering
    // it, and then answers a block the host has left: the number is refused before the count.
    {"ForgedAnswerWithAHugeCount", 12, ETrigger::kGarbage, EFault::kMalformed, "process",
     "MIDI output count out of range", "was numbered"},
    // A SysEx message whose size would take the host past the reply's SysEx area.
    {"ForgedSysExPastItsArea", 13, ETrigger::kGarbage, EFault::kMalformed, "process",
     "SysEx message's size or place out of its area", "was numbered"},
    {"SegvInParameterDisplay", 10, ETrigger::kParameterTexts, EFault::kCrashed, "parameter texts",
     "was killed by signal 11 (Segmentation fault)"},
    {"HangInSetProgram", 11, ETrigger::kSetProgram, EFault::kHung, "set program",
     "no answer within 1 s; the worker was killed"},
    {"KilledFromOutsideIdle", 0, ETrigger::kKillIdle, EFault::kCrashed, "process",
     "was killed by signal 9 (Killed)"},
    {"KilledFromOutsideInCall", 9, ETrigger::kKillInCall, EFault::kCrashed, "process",
     "was killed by signal 9 (Killed)"},
};

class IsolationDeath : public ::testing::TestWithParam<SDeath>
{
protected:
    void SetUp() override { nuvtest::UseBuiltWorker(); }

    bool Block(CIsolatedPlugin& plugin)
    {
        std::vector<float> in(64, 0.5f), out(64 * 2, 0.0f);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out.data(), out.data() + 64};
        const nuv::SNodeMidiEvent note = {0, {0x90, 60, 100, 0}};
        nuv::SNodeBlock block;
        block.inputs = inputs;
        block.numInputs = 2;
        block.outputs = outputs;
        block.numOutputs = 2;
        block.frames = 64;
        block.events = &note;
        block.numEvents = 1;
        return plugin.Process(block);
    }

    // Sets the fault off; false when the triggering call failed, as it should.
    bool Trigger(CIsolatedPlugin& plugin, const SDeath& death)
    {
        if (death.trigger == ETrigger::kLoad)
        {
            nuvtest::CScopedEnvironment fault("NUV_DYING_FAULT", std::to_string(death.fault));
            return plugin.Load(NUV_DYING_PATH);
        }
        if (!plugin.Load(NUV_DYING_PATH) || !plugin.Initialize(48000.0, 64))
        {
            ADD_FAILURE() << plugin.GetError();
            return true;
        }
        m_worker = plugin.GetWorkerPid();
        if (death.fault != 0 && !plugin.SetParameter(2, float(death.fault) / 32.0f))
        {
            ADD_FAILURE() << plugin.GetError();
            return true;
        }
        switch (death.trigger)
        {
        case ETrigger::kProcess:
            return Block(plugin);
        case ETrigger::kParameterTexts:
        {
            nuv::iso::SParameterTexts texts{};
            return plugin.GetParameterTexts(0, texts);
        }
        case ETrigger::kSetProgram:
            return plugin.SetProgram(1);
        case ETrigger::kKillIdle:
            kill(static_cast<pid_t>(m_worker), SIGKILL);
            return Block(plugin);
        case ETrigger::kKillInCall:
            return KillDuringBlock(plugin);
        case ETrigger::kGarbage:
        {
            // The plug-in's thread takes a moment to find the region and start writing.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until)
                if (!Block(plugin)) return false;
            return true;
        }
        default:
            return true;
        }
    }

    // The plug-in hangs in processReplacing and marks a file when it starts to: a thread of
    // the test kills the worker once the file is there.
    bool KillDuringBlock(CIsolatedPlugin& plugin)
    {
        char marker[] = "/tmp/nuv-dying-marker-XXXXXX";
        const int fd = mkstemp(marker);
        close(fd);
        unlink(marker);
        nuvtest::CScopedEnvironment named("NUV_DYING_MARKER", marker);
        // The worker reads the environment at its start: load again with the marker named.
        if (!plugin.Load(NUV_DYING_PATH) || !plugin.Initialize(48000.0, 64) ||
            !plugin.SetParameter(2, 9.0f / 32.0f))
        {
            ADD_FAILURE() << plugin.GetError();
            return true;
        }
        m_worker = plugin.GetWorkerPid();
        plugin.SetProcessTimeout(1e6, 60.0);
        const long worker = m_worker;
        std::thread killer(
            [&]
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (access(marker, F_OK) != 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kill(static_cast<pid_t>(worker), SIGKILL);
            });
        const bool processed = Block(plugin);
        killer.join();
        unlink(marker);
        return processed;
    }

    long m_worker = -1;
};

TEST_P(IsolationDeath, CallFailsAndTheHostLivesOn)
{
    const SDeath& death = GetParam();
    const int regions = nuvtest::MappedRegions();
    const int descriptors = nuvtest::OpenDescriptors();
    {
        CIsolatedPlugin plugin;
        plugin.SetControlTimeout(1.0);
        plugin.SetProcessTimeout(10.0, 0.3);
        EXPECT_FALSE(Trigger(plugin, death));
        const std::string error = plugin.GetError();
        RecordProperty("error", error);
        EXPECT_EQ(plugin.GetFault(), death.expected) << error;
        const std::string named =
            death.trigger == ETrigger::kLoad ? "plug-in \"dying_plugin.so\"" : "plug-in \"Dying\"";
        EXPECT_EQ(error.find(named), 0u) << error;
        EXPECT_NE(error.find(std::string(" in ") + death.call + ": "), std::string::npos) << error;
        EXPECT_TRUE(error.find(death.detail) != std::string::npos ||
                    (death.otherDetail && error.find(death.otherDetail) != std::string::npos))
            << error;
        EXPECT_TRUE(plugin.NodeFailed());
        // Later calls fail the same way.
        float value = 0.0f;
        EXPECT_FALSE(plugin.GetParameter(0, value));
        EXPECT_EQ(plugin.GetError(), error);
        EXPECT_FALSE(Block(plugin));
        EXPECT_EQ(plugin.GetError(), error);
        EXPECT_EQ(plugin.GetWorkerPid(), -1);
        if (m_worker > 0)
        {
            EXPECT_TRUE(nuvtest::ProcessGone(m_worker));
        }
        EXPECT_EQ(nuvtest::MappedRegions(), regions);
        EXPECT_EQ(nuvtest::OpenDescriptors(), descriptors);
        // A new load works, and processes.
        ASSERT_TRUE(plugin.Load(NUV_DYING_PATH)) << plugin.GetError();
        EXPECT_EQ(plugin.GetFault(), EFault::kNone);
        ASSERT_TRUE(plugin.Initialize(48000.0, 64)) << plugin.GetError();
        EXPECT_TRUE(Block(plugin)) << plugin.GetError();
    }
    EXPECT_EQ(nuvtest::MappedRegions(), regions);
    EXPECT_EQ(nuvtest::OpenDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Isolation, IsolationDeath, ::testing::ValuesIn(kDeaths),
                         [](const ::testing::TestParamInfo<SDeath>& info)
                         { return std::string(info.param.name); });
} // namespace
