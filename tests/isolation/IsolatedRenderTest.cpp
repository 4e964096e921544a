// Isolated plug-ins as nodes of the render engine, on the dying plug-in: a chain of isolated
// nodes, and one that mixes them with in-process nodes, renders the same samples, MIDI output
// and latency as the same chain in this process; an isolated node that dies mid-render is
// silent from the sub-block of its death, marked crashed with its reason, and the render ends.
// A chain in one worker renders as the same chain in this process, and a member that dies
// mid-render is named by its place in the chain.
#include "IsolatedRenderSupport.h"

#include <ostream>
#include <string>
#include <vector>

namespace
{
using nuvtest::SChainPlugin;

struct SEqualCase
{
    const char* name;
    std::vector<bool> isolated; // per node of a chain of dying plug-ins
    long block;
};

// Its name in gtest's output.
void PrintTo(const SEqualCase& test, std::ostream* out)
{
    *out << test.name;
}

class IsolatedRender : public ::testing::TestWithParam<SEqualCase>
{
};

TEST_P(IsolatedRender, EqualsTheInProcessRender)
{
    const SEqualCase& test = GetParam();
    std::vector<SChainPlugin> inProcess, mixed;
    for (bool isolated : test.isolated)
    {
        inProcess.push_back({NUV_DYING_PATH, false});
        mixed.push_back({NUV_DYING_PATH, isolated});
    }
    // Gain changes on every node at frames off the block grid.
    std::vector<nuv::SRenderParameterChange> changes;
    for (int node = 0; node < static_cast<int>(test.isolated.size()); ++node)
    {
        changes.push_back({5003 + node, node, 0, 0.2f});
        changes.push_back({17777, node, 0, 0.9f});
    }
    const nuvtest::Audio input = nuvtest::TestInput(48000);
    const nuvtest::SChainRender here = nuvtest::RenderChain(inProcess, test.block, input, changes);
    const nuvtest::SChainRender there = nuvtest::RenderChain(mixed, test.block, input, changes);
    ASSERT_TRUE(here.prepared) << here.error;
    ASSERT_TRUE(there.prepared) << there.error;
    const nuvtest::SComparison comparison = nuvtest::Compare(there.output, here.output);
    EXPECT_EQ(comparison.differing, 0u) << "first at " << comparison.first;
    EXPECT_GT(comparison.energy, 1.0);
    ASSERT_EQ(there.figures.size(), here.figures.size());
    for (size_t node = 0; node < here.figures.size(); ++node)
    {
        EXPECT_FALSE(there.figures[node].crashed) << there.figures[node].failure;
        EXPECT_EQ(there.figures[node].latencyFirst, 17);
        EXPECT_EQ(there.figures[node].latencyFirst, here.figures[node].latencyFirst);
        EXPECT_EQ(there.figures[node].eventsDelivered, here.figures[node].eventsDelivered);
        EXPECT_EQ(there.figures[node].midiOutEvents, here.figures[node].midiOutEvents);
    }
    // Every node echoes the notes it gets: the first the queued ones, the next the echoes.
    EXPECT_EQ(here.figures.back().midiOutEvents, 4);
}

INSTANTIATE_TEST_SUITE_P(Engine, IsolatedRender,
                         ::testing::Values(SEqualCase{"OneIsolated512", {true}, 512},
                                           SEqualCase{"OneIsolated64", {true}, 64},
                                           SEqualCase{"IsolatedIntoInProcess", {true, false}, 256},
                                           SEqualCase{"InProcessIntoIsolated", {false, true}, 100},
                                           SEqualCase{"ThreeIsolated", {true, true, true}, 512}),
                         [](const ::testing::TestParamInfo<SEqualCase>& info)
                         { return std::string(info.param.name); });

struct SDeathCase
{
    const char* name;
    int fault;          // the dying plug-in's fault, set through its Fault parameter
    const char* detail; // what the node's reason says of the end
};

// Its name in gtest's output.
void PrintTo(const SDeathCase& test, std::ostream* out)
{
    *out << test.name;
}

class IsolatedRenderDeath : public ::testing::TestWithParam<SDeathCase>
{
};

TEST_P(IsolatedRenderDeath, TheNodeIsSilentFromItsDeathAndTheRenderEnds)
{
    const SDeathCase& test = GetParam();
    constexpr int64_t kDeath = 20000;
    // An in-process node after the isolated one, which goes on with silence.
    const std::vector<SChainPlugin> chain = {{NUV_DYING_PATH, true}, {NUV_DYING_PATH, false}};
    const std::vector<nuv::SRenderParameterChange> changes = {
        {kDeath, 0, 2, static_cast<float>(test.fault) / 32.0f}};
    const nuvtest::Audio input = nuvtest::TestInput(48000);
    const nuvtest::SChainRender render = nuvtest::RenderChain(chain, 512, input, changes);
    ASSERT_TRUE(render.prepared) << render.error;
    ASSERT_EQ(render.figures.size(), 2u);
    const nuv::SNodeFigures& dead = render.figures[0];
    EXPECT_TRUE(dead.crashed);
    EXPECT_EQ(dead.crashFrame, kDeath);
    EXPECT_EQ(dead.failure.find("plug-in \"Dying\""), 0u) << dead.failure;
    EXPECT_NE(dead.failure.find(" in process: "), std::string::npos) << dead.failure;
    EXPECT_NE(dead.failure.find(test.detail), std::string::npos) << dead.failure;
    EXPECT_FALSE(render.figures[1].crashed);
    // The whole length is rendered: sound before the death (and the two latencies), silence
    // from there on.
    ASSERT_EQ(render.output.size(), 2u);
    ASSERT_EQ(render.output[0].size(), 48000u + 12000u);
    const long aligned = static_cast<long>(kDeath) - 2 * 17;
    double before = 0.0, after = 0.0;
    for (const std::vector<float>& channel : render.output)
        for (size_t i = 0; i < channel.size(); ++i)
            (static_cast<long>(i) < aligned ? before : after) += std::fabs(channel[i]);
    EXPECT_GT(before, 100.0);
    EXPECT_EQ(after, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, IsolatedRenderDeath,
    ::testing::Values(SDeathCase{"Segv", 1, "was killed by signal 11 (Segmentation fault)"},
                      SDeathCase{"Abort", 2, "was killed by signal 6 (Aborted)"},
                      SDeathCase{"Exit", 4, "exited with status 0"},
                      SDeathCase{"Hang", 9, "the worker was killed"}),
    [](const ::testing::TestParamInfo<SDeathCase>& info) { return std::string(info.param.name); });

TEST(IsolatedRenderNode, ANodeThatDiedBeforeIsRefusedByPrepare)
{
    nuvtest::UseBuiltWorker();
    nuv::CIsolatedPlugin plugin;
    ASSERT_TRUE(plugin.Load(NUV_DYING_PATH)) << plugin.GetError();
    ASSERT_TRUE(plugin.Initialize(48000.0, 64)) << plugin.GetError();
    ASSERT_TRUE(plugin.SetParameter(2, 1.0f / 32.0f)) << plugin.GetError();
    std::vector<float> out(64 * 2);
    float* outputs[2] = {out.data(), out.data() + 64};
    nuv::SNodeBlock block;
    block.outputs = outputs;
    block.numOutputs = 2;
    block.frames = 64;
    ASSERT_FALSE(plugin.Process(block));
    nuv::CRenderEngine engine;
    ASSERT_EQ(engine.AddPluginNode(&plugin), 0);
    EXPECT_EQ(engine.AddPluginNode(&plugin), -1);
    EXPECT_EQ(engine.GetPluginNode(0), &plugin);
    EXPECT_EQ(engine.GetNode(0), nullptr);
    EXPECT_FALSE(engine.Prepare(48000.0, 64));
    EXPECT_NE(std::string(engine.GetError()).find("has crashed before"), std::string::npos)
        << engine.GetError();
}

// The node of a chain of three in one worker against the same three in this process: gain
// changes on every member (at the chain's indices), notes to the first, each member echoing
// what it gets a semitone higher to the next.
TEST(IsolatedRenderChain, OneWorkerEqualsTheInProcessChain)
{
    const std::vector<SChainPlugin> inProcess(3, {NUV_DYING_PATH, false});
    const std::vector<std::string> paths(3, NUV_DYING_PATH);
    std::vector<nuv::SRenderParameterChange> changes;
    for (int node = 0; node < 3; ++node)
    {
        changes.push_back({5003 + node, node, 0, 0.2f + 0.1f * float(node)});
        changes.push_back({17777, node, 0, 0.9f});
    }
    const nuvtest::Audio input = nuvtest::TestInput(48000);
    for (long block : {512L, 64L, 100L})
    {
        const nuvtest::SChainRender here = nuvtest::RenderChain(inProcess, block, input, changes);
        const nuvtest::SChainRender there = nuvtest::RenderOneWorker(paths, block, input, changes);
        ASSERT_TRUE(here.prepared) << here.error;
        ASSERT_TRUE(there.prepared) << there.error;
        const nuvtest::SComparison comparison = nuvtest::Compare(there.output, here.output);
        EXPECT_EQ(comparison.differing, 0u) << block << ": first at " << comparison.first;
        EXPECT_GT(comparison.energy, 1.0);
        ASSERT_EQ(there.figures.size(), 1u);
        EXPECT_EQ(there.figures[0].latencyFirst, 3 * 17);
        EXPECT_EQ(there.figures[0].eventsDelivered, here.figures[0].eventsDelivered);
        // The chain's MIDI output is its last member's.
        EXPECT_EQ(there.figures[0].midiOutEvents, here.figures[2].midiOutEvents);
    }
}

TEST(IsolatedRenderChain, AMemberThatDiesMidRenderIsNamed)
{
    constexpr int64_t kDeath = 20000;
    const std::vector<std::string> paths(3, NUV_DYING_PATH);
    // The middle member's Fault parameter: a segmentation fault in its next block.
    const std::vector<nuv::SRenderParameterChange> changes = {{kDeath, 1, 2, 1.0f / 32.0f}};
    const nuvtest::Audio input = nuvtest::TestInput(48000);
    const nuvtest::SChainRender render = nuvtest::RenderOneWorker(paths, 512, input, changes);
    ASSERT_TRUE(render.prepared) << render.error;
    ASSERT_EQ(render.figures.size(), 1u);
    const nuv::SNodeFigures& dead = render.figures[0];
    EXPECT_TRUE(dead.crashed);
    EXPECT_EQ(dead.crashFrame, kDeath);
    EXPECT_EQ(dead.failure.find("plug-in \"Dying\" (2 of 3 in the chain) crashed in process: "), 0u)
        << dead.failure;
    EXPECT_NE(dead.failure.find("was killed by signal 11 (Segmentation fault)"), std::string::npos)
        << dead.failure;
    ASSERT_EQ(render.output.size(), 2u);
    const long aligned = static_cast<long>(kDeath) - 3 * 17;
    double before = 0.0, after = 0.0;
    for (const std::vector<float>& channel : render.output)
        for (size_t i = 0; i < channel.size(); ++i)
            (static_cast<long>(i) < aligned ? before : after) += std::fabs(channel[i]);
    EXPECT_GT(before, 100.0);
    EXPECT_EQ(after, 0.0);
}
} // namespace
