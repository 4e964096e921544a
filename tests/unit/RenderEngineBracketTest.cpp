// How the engine brackets processing, on the probe: the speaker arrangement offered once while
// the plug-in is off, effStartProcess after it is switched on and before the first block,
// effStopProcess when the render is done and before a Reset switches it off.
#include "ProbeFixture.h"
#include "RenderEngine.h"
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::ProbeHandle;

namespace
{
// The probe's dispatcher opcodes and processing calls, in order: a processing call as -1, a
// switch as effMainsChanged's value (100 off, 101 on).
std::vector<int> Sequence(const ProbeHandle& probe)
{
    std::vector<int> sequence;
    for (int i = 0; i < probe.state->numCalls; ++i)
    {
        const ProbeCall& call = probe.state->calls[i];
        if (call.kind == kProbeProcessReplacing)
        {
            if (sequence.empty() || sequence.back() != -1) sequence.push_back(-1);
        }
        else if (call.kind == kProbeDispatcher && call.opcode == effMainsChanged)
            sequence.push_back(100 + static_cast<int>(call.value));
        else if (call.kind == kProbeDispatcher &&
                 (call.opcode == effStartProcess || call.opcode == effStopProcess ||
                  call.opcode == effSetSpeakerArrangement))
            sequence.push_back(call.opcode);
    }
    return sequence;
}

TEST(RenderEngineBracket, StartAndStopProcessAroundEachRender)
{
    ProbeHandle probe;
    CVst2Host host;
    CVst2Plugin* plugin = nuvtest::LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(256, 44100.0f));
    probe.ClearCalls();
    CRenderEngine engine(host);
    ASSERT_EQ(engine.AddNode(plugin), 0);
    ASSERT_TRUE(engine.Prepare(44100.0, 256));
    engine.SetTail({nuv::ETailMode::kNone});
    nuvtest::RenderWhole(engine, {std::vector<float>(1000, 0.5f)});
    EXPECT_EQ(Sequence(probe), (std::vector<int>{100, effSetSpeakerArrangement, 101,
                                                 effStartProcess, -1, effStopProcess}));
    // A second render: no second offer, and no stop for a plug-in already stopped.
    probe.ClearCalls();
    engine.Reset();
    nuvtest::RenderWhole(engine, {std::vector<float>(1000, 0.5f)});
    EXPECT_EQ(Sequence(probe), (std::vector<int>{100, 101, effStartProcess, -1, effStopProcess}));
    // A Reset in the middle of a render stops it first.
    probe.ClearCalls();
    engine.Reset();
    engine.Reset();
    EXPECT_EQ(Sequence(probe), (std::vector<int>{100, 101, effStartProcess, effStopProcess, 100,
                                                 101, effStartProcess}));
}
} // namespace
