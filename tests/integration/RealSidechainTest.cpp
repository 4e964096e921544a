// Inputs addressed by channel in the render engine, shown on LSP's sidechain plug-ins: a key
// signal on inputs 3 and 4 decides the gain, not the main signal on inputs 1 and 2, whether the
// key comes straight from the render's input, reaches a later plug-in of a chain, or is the
// output of another plug-in connected into the key inputs.
#include "RealPlugins.h"
#include "RenderEngine.h"
#include "RenderRun.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::Audio;
using nuvtest::RenderWhole;

namespace
{
constexpr double kRate = 44100.0;
constexpr long kFrames = 44100;
const char* const kCompressor = "lsp-plugins/sc-compressor-stereo.so";
const char* const kGate = "lsp-plugins/sc-gate-stereo.so";
const char* const kFlat = "3BandEQ-vst.so"; // DPF's three-band EQ, flat at its defaults

// Two channels of a sine of `level` (peak) at `hz`.
Audio Sine(float level, double hz)
{
    Audio audio(2, std::vector<float>(static_cast<size_t>(kFrames)));
    for (long i = 0; i < kFrames; ++i)
        audio[0][static_cast<size_t>(i)] = audio[1][static_cast<size_t>(i)] =
            level * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kRate));
    return audio;
}

// The level of the second half of a channel in dB (RMS).
double LevelDb(const std::vector<float>& x)
{
    double sum = 0.0;
    const size_t from = x.size() / 2;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(std::max(sum / static_cast<double>(x.size() - from), 1e-30));
}

// A host with the named plug-ins, `keyed` switched to its external key (parameter `selector`
// at 1.0: "External").
struct Rig
{
    Rig(const std::vector<std::string>& files, long selector)
    {
        for (const std::string& file : files)
        {
            std::string path = nuvtest::RealPluginPath(file);
            if (path.empty())
            {
                missing = file;
                return;
            }
            CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
            if (!plugin)
            {
                missing = file + ": " + host.GetLoadError();
                return;
            }
            plugins.push_back(plugin);
        }
        plugins.back()->SetParameter(selector, 1.0f);
        engine = std::make_unique<CRenderEngine>(host);
        for (CVst2Plugin* plugin : plugins)
            engine->AddNode(plugin);
    }

    CVst2Host host;
    std::vector<CVst2Plugin*> plugins;
    std::unique_ptr<CRenderEngine> engine;
    std::string missing;
};

// How the key reaches the keyed plug-in (the last node).
enum class EKeyPath
{
    kSwappedFeeds, // one node: render channels 0-1 are the key, 2-3 the main signal
    kLaterNode,    // flat EQ -> keyed; the key fed from the render to the keyed node's inputs 3-4
    kThroughNode,  // main to the keyed node; key through the flat EQ, connected into inputs 3-4
};

// Renders `main` and `key` through the keyed plug-in; the output's change of level against
// the main signal in dB (negative: reduced), per channel's mean.
double GainDb(Rig& rig, EKeyPath path, const Audio& main, const Audio& key)
{
    CRenderEngine& engine = *rig.engine;
    Audio input;
    switch (path)
    {
    case EKeyPath::kSwappedFeeds:
        EXPECT_TRUE(engine.FeedInput(0, 2, 2, 0));
        EXPECT_TRUE(engine.FeedInput(0, 0, 2, 2));
        input = {key[0], key[1], main[0], main[1]};
        break;
    case EKeyPath::kLaterNode:
        EXPECT_TRUE(engine.Connect(0, 1));
        EXPECT_TRUE(engine.FeedInput(0, 0, 2, 0));
        EXPECT_TRUE(engine.FeedInput(1, 2, 2, 2));
        input = {main[0], main[1], key[0], key[1]};
        break;
    case EKeyPath::kThroughNode:
        EXPECT_TRUE(engine.Connect(0, 1, 2));
        EXPECT_TRUE(engine.FeedInput(0, 2, 2, 0));
        EXPECT_TRUE(engine.FeedInput(1, 0, 2, 0));
        input = {main[0], main[1], key[0], key[1]};
        break;
    }
    EXPECT_TRUE(engine.Prepare(kRate, 512)) << engine.GetError();
    EXPECT_EQ(engine.GetInputChannels(), 4);
    EXPECT_EQ(engine.GetOutputChannels(), 2);
    nuv::STailSettings none;
    none.mode = nuv::ETailMode::kNone;
    engine.SetTail(none);
    const Audio out = RenderWhole(engine, input, 4096);
    EXPECT_EQ(out[0].size(), static_cast<size_t>(kFrames));
    return (LevelDb(out[0]) + LevelDb(out[1])) / 2.0 - LevelDb(main[0]);
}

struct KeyCase
{
    const char* name;
    const char* keyed; // the sidechain plug-in
    long selector;     // its sidechain source parameter
    float mainLevel;
    float keyLevel;
    double gainDb; // expected change of the main signal's level
    double tolerance;
};

// The compressor (threshold -12 dB, ratio 4, RMS detection): a full-scale sine key is at
// -3 dB RMS, 9 dB over the threshold, so the main signal comes down by 9 x (1 - 1/4) = 6.75 dB
// whatever its own level; a silent key leaves even a full-scale main signal alone. The gate
// (threshold -24 dB, reduction -24 dB) opens for a loud key over a main signal far below its
// threshold and closes for a silent key under a full-scale main signal.
const KeyCase kKeyCases[] = {
    {"CompressorLoudKeyQuietMain", kCompressor, 5, 0.03f, 1.0f, -6.75, 0.3},
    {"CompressorSilentKeyLoudMain", kCompressor, 5, 1.0f, 0.0f, 0.0, 0.1},
    {"GateLoudKeyQuietMain", kGate, 5, 0.01f, 1.0f, 0.0, 0.2},
    {"GateSilentKeyLoudMain", kGate, 5, 1.0f, 0.0f, -24.0, 0.3},
};

const EKeyPath kPaths[] = {EKeyPath::kSwappedFeeds, EKeyPath::kLaterNode, EKeyPath::kThroughNode};

const char* PathName(EKeyPath path)
{
    switch (path)
    {
    case EKeyPath::kSwappedFeeds:
        return "SwappedFeeds";
    case EKeyPath::kLaterNode:
        return "LaterNode";
    case EKeyPath::kThroughNode:
        return "ThroughNode";
    }
    return "";
}

class SidechainTest : public ::testing::TestWithParam<std::tuple<KeyCase, EKeyPath>>
{
};

TEST_P(SidechainTest, GainFollowsTheKey)
{
    const KeyCase& c = std::get<0>(GetParam());
    const EKeyPath path = std::get<1>(GetParam());
    std::vector<std::string> files;
    if (path != EKeyPath::kSwappedFeeds) files.push_back(kFlat);
    files.push_back(c.keyed);
    Rig rig(files, c.selector);
    if (!rig.missing.empty()) GTEST_SKIP() << rig.missing << " is not installed";
    const double gain = GainDb(rig, path, Sine(c.mainLevel, 1000.0), Sine(c.keyLevel, 200.0));
    EXPECT_NEAR(gain, c.gainDb, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Lsp, SidechainTest,
    ::testing::Combine(::testing::ValuesIn(kKeyCases), ::testing::ValuesIn(kPaths)),
    [](const ::testing::TestParamInfo<SidechainTest::ParamType>& info)
    { return std::string(std::get<0>(info.param).name) + PathName(std::get<1>(info.param)); });

// A feed outside the node's inputs or of no channels is refused; one past a node's inputs is
// cut to them, while the render still reads the channels named.
TEST(SidechainFeeds, RangesAreChecked)
{
    Rig rig({kCompressor}, 5);
    if (!rig.missing.empty()) GTEST_SKIP() << rig.missing << " is not installed";
    CRenderEngine& engine = *rig.engine;
    EXPECT_FALSE(engine.FeedInput(1, 0, 2, 0));
    EXPECT_FALSE(engine.FeedInput(0, -1, 2, 0));
    EXPECT_FALSE(engine.FeedInput(0, 0, 0, 0));
    EXPECT_FALSE(engine.FeedInput(0, 0, 2, -1));
    EXPECT_FALSE(engine.FeedInput(0, nuv::kMaxFeedChannels, 1, 0));
    EXPECT_TRUE(engine.FeedInput(0, 4, 6, 2));
    ASSERT_TRUE(engine.Prepare(kRate, 512)) << engine.GetError();
    EXPECT_EQ(engine.GetInputChannels(), 10);
    engine.ClearInputFeeds();
    ASSERT_TRUE(engine.Prepare(kRate, 512)) << engine.GetError();
    EXPECT_EQ(engine.GetInputChannels(), 4);
}
} // namespace
