// Channel layouts negotiated with IEM's (JUCE-built) Ambisonic plug-ins: StereoEncoder -> a
// rotator (SceneRotator) -> BinauralDecoder at orders 1, 3 and 7 (4, 16 and 64 channels). Each
// plug-in is offered the arrangement of the channels it runs with and reports it back; at
// "Auto" order the plug-ins take the order from it, so that the binaural output, stereo and not
// silent, differs from order to order, and the rotation moves the source to one side.
#include "RealPlugins.h"
#include "RenderEngine.h"
#include "RenderRun.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using nuv::CRenderEngine;
using nuvtest::Audio;
using nuvtest::RenderWhole;

namespace
{
constexpr double kRate = 44100.0;
constexpr long kFrames = 22050;

// A stereo signal: a different sine on each side.
Audio Stereo()
{
    Audio audio(2, std::vector<float>(static_cast<size_t>(kFrames)));
    for (long i = 0; i < kFrames; ++i)
    {
        audio[0][static_cast<size_t>(i)] = 0.3f * std::sin(2.0 * M_PI * 440.0 * i / kRate);
        audio[1][static_cast<size_t>(i)] = 0.3f * std::sin(2.0 * M_PI * 660.0 * i / kRate);
    }
    return audio;
}

double Energy(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return sum;
}

// The IEM plug-ins loaded into one host, or the reason they are not.
struct Ambisonic
{
    explicit Ambisonic(const std::vector<std::string>& files)
    {
        for (const std::string& file : files)
        {
            std::string path = nuvtest::RealPluginPath(file);
            CVst2Plugin* plugin = path.empty() ? nullptr : host.LoadPlugin(&path[0]);
            if (!plugin)
            {
                missing = file;
                return;
            }
            plugins.push_back(plugin);
        }
    }
    CVst2Host host;
    std::vector<CVst2Plugin*> plugins;
    std::string missing;
};

const char* const kEncoder = "libStereoEncoder.so";
const char* const kRotator = "libSceneRotator.so";
const char* const kDecoder = "libBinauralDecoder.so";

class AmbisonicOrderTest : public ::testing::TestWithParam<int>
{
};

// The encoder alone at the order's channels: the arrangement is accepted and read back, the
// output has exactly those channels, and the highest order's horizontal components (ACN N^2
// and N^2 + 2N, the ones a source on the horizon excites) carry sound.
TEST_P(AmbisonicOrderTest, EncoderRunsAtTheOrdersChannels)
{
    const int order = GetParam();
    const long channels = (order + 1) * (order + 1);
    Ambisonic rig({kEncoder});
    if (!rig.missing.empty()) GTEST_SKIP() << rig.missing << " is not installed";
    CRenderEngine engine(rig.host);
    ASSERT_EQ(engine.AddNode(rig.plugins[0]), 0);
    ASSERT_TRUE(engine.SetNodeChannels(0, 2, channels));
    ASSERT_TRUE(engine.Prepare(kRate, 512)) << engine.GetError();
    EXPECT_TRUE(engine.NodeLayoutAccepted(0));
    SSpeakerLayout in, out;
    ASSERT_TRUE(rig.plugins[0]->GetSpeakerArrangement(in, out));
    EXPECT_EQ(in.lChannels, 2);
    EXPECT_EQ(out.lChannels, channels);
    EXPECT_EQ(engine.GetOutputChannels(), channels);
    nuv::STailSettings none;
    none.mode = nuv::ETailMode::kNone;
    engine.SetTail(none);
    const Audio output = RenderWhole(engine, Stereo());
    ASSERT_EQ(output.size(), static_cast<size_t>(channels));
    const double omni = Energy(output[0]);
    EXPECT_GT(omni, 1.0);
    const long first = order * order, last = order * order + 2 * order;
    EXPECT_GT(Energy(output[static_cast<size_t>(first)]) +
                  Energy(output[static_cast<size_t>(last)]),
              omni * 1e-3)
        << "order " << order;
}

// The whole chain: stereo out, not silent, finite, louder on the side the rotation turned the
// source to, and different at each order.
TEST(AmbisonicChain, BinauralOutputFollowsTheOrder)
{
    std::map<int, Audio> outputs;
    for (int order : {1, 3, 7})
    {
        const long channels = (order + 1) * (order + 1);
        Ambisonic rig({kEncoder, kRotator, kDecoder});
        if (!rig.missing.empty()) GTEST_SKIP() << rig.missing << " is not installed";
        rig.plugins[1]->SetParameter(2, 0.75f); // yaw +90 degrees: the source to one side
        CRenderEngine engine(rig.host);
        ASSERT_TRUE(engine.AddChain(rig.plugins));
        ASSERT_TRUE(engine.SetNodeChannels(0, 2, channels));
        ASSERT_TRUE(engine.SetNodeChannels(1, channels, channels));
        ASSERT_TRUE(engine.SetNodeChannels(2, channels, 2));
        ASSERT_TRUE(engine.Prepare(kRate, 512)) << engine.GetError();
        for (int node = 0; node < 3; ++node)
            EXPECT_TRUE(engine.NodeLayoutAccepted(node)) << node;
        SSpeakerLayout in, out;
        ASSERT_TRUE(rig.plugins[2]->GetSpeakerArrangement(in, out));
        EXPECT_EQ(in.lChannels, channels);
        EXPECT_EQ(out.lChannels, 2);
        EXPECT_EQ(engine.GetInputChannels(), 2);
        ASSERT_EQ(engine.GetOutputChannels(), 2);
        nuv::STailSettings none;
        none.mode = nuv::ETailMode::kNone;
        engine.SetTail(none);
        Audio output = RenderWhole(engine, Stereo());
        EXPECT_EQ(engine.GetNodeFigures(2).nonFiniteSamples, 0);
        const double left = Energy(output[0]), right = Energy(output[1]);
        EXPECT_GT(left, 1.0) << order;
        EXPECT_GT(right, 1.0) << order;
        EXPECT_GT(std::fabs(10.0 * std::log10(left / right)), 3.0) << order;
        outputs[order] = std::move(output);
    }
    EXPECT_NE(outputs[1], outputs[3]);
    EXPECT_NE(outputs[3], outputs[7]);
}

INSTANTIATE_TEST_SUITE_P(Iem, AmbisonicOrderTest, ::testing::Values(1, 3, 7),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return "Order" + std::to_string(info.param); });
} // namespace
