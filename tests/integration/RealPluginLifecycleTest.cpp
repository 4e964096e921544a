// Debian's plug-ins through the first Initialize and a change of rate: the pitch of a synth's
// note at the rate it was given, effects that stay in range at the block size they were given,
// and a plug-in that throws while the host goes on.
#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using nuvtest::RealPluginPath;

namespace
{
constexpr long kBlock = 512;

struct PitchCase
{
    const char* file;
    float rate;
};

void PrintTo(const PitchCase& c, std::ostream* out)
{
    *out << c.file << " at " << c.rate << " Hz";
}

// A file's name up to its first '-' or '.', for test names.
std::string Stem(const char* file)
{
    std::string name;
    for (const char* c = file; *c && *c != '-' && *c != '.'; ++c)
        name += *c;
    return name;
}

// The frequency of a held tone: rising zero crossings, each placed between its two samples,
// counted from the first to the last one found.
double ZeroCrossingFrequency(const std::vector<float>& samples, double rate)
{
    double first = -1.0, last = -1.0;
    long crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
    {
        if (!(samples[i - 1] < 0.0f && samples[i] >= 0.0f)) continue;
        const double at = (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
        if (first < 0.0) first = at;
        last = at;
        ++crossings;
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * rate / (last - first);
}

class RealSynthPitch : public testing::TestWithParam<PitchCase>
{
};

// The first Initialize a plug-in gets sets its rate: note 60 sounds at 261.6 Hz. A plug-in is
// opened at load, where DPF-built ones ask the host's rate once and for good (Nekobi never
// takes a later one): the host knows the rate before it loads, as a host with an audio device
// does.
TEST_P(RealSynthPitch, NoteSixtyAfterTheFirstInitialize)
{
    const std::string path = RealPluginPath(GetParam().file);
    if (path.empty()) GTEST_SKIP() << GetParam().file << " is not installed";
    const float rate = GetParam().rate;
    CVst2Host host;
    host.SetSampleRate(rate); // no block size: the load does not initialise
    std::string loadPath = path;
    CVst2Plugin* plugin = host.LoadPlugin(&loadPath[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    ASSERT_TRUE(plugin->Initialize(kBlock, rate));

    unsigned long noteOn = 0x643C90; // note 60, velocity 100, first channel
    plugin->ProcessEvents(1, &noteOn, nullptr);
    // A quarter of a second to settle, then one second of the held note.
    const long settle = static_cast<long>(rate / 4 / kBlock);
    const long measure = static_cast<long>(rate / kBlock);
    std::vector<float> samples;
    for (long b = 0; b < settle + measure; ++b)
    {
        long outputs = 0;
        float** buffers = plugin->Process(kBlock, outputs);
        ASSERT_NE(buffers, nullptr);
        ASSERT_GT(outputs, 0);
        if (b >= settle) samples.insert(samples.end(), buffers[0], buffers[0] + kBlock);
    }
    EXPECT_NEAR(ZeroCrossingFrequency(samples, rate), 261.6, 1.0) << path;
    EXPECT_FALSE(plugin->m_bCrashed);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealSynthPitch,
    testing::Values(PitchCase{"Nekobi-vst.so", 96000.0f}, PitchCase{"ZynAddSubFX.so", 96000.0f},
                    PitchCase{"Nekobi-vst.so", 48000.0f}, PitchCase{"ZynAddSubFX.so", 44100.0f}),
    [](const testing::TestParamInfo<PitchCase>& info)
    { return Stem(info.param.file) + "At" + std::to_string(static_cast<long>(info.param.rate)); });
} // namespace

namespace
{
class RealZynEffect : public testing::TestWithParam<const char*>
{
};

// Run at the block size of their first Initialize, the Zyn effects stay within range.
TEST_P(RealZynEffect, StaysInRangeAtTheFirstBlockSize)
{
    const std::string path = RealPluginPath(GetParam());
    if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
    constexpr float kRate = 44100.0f;
    CVst2Host host;
    std::string loadPath = path;
    CVst2Plugin* plugin = host.LoadPlugin(&loadPath[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    ASSERT_TRUE(plugin->Initialize(kBlock, kRate));
    ASSERT_GT(plugin->m_lNumInputs, 0);

    const double step = 2.0 * M_PI * 440.0 / kRate;
    float peak = 0.0f;
    for (long b = 0, frame = 0; b < 50; ++b, frame += kBlock)
    {
        for (long c = 0; c < plugin->m_lNumInputs; ++c)
            for (long i = 0; i < kBlock; ++i)
                plugin->m_ppOutputBuffers[c][i] =
                    static_cast<float>(0.5 * std::sin(step * (frame + i)));
        long outputs = 0;
        float** buffers = plugin->Process(kBlock, outputs);
        ASSERT_NE(buffers, nullptr);
        for (long c = 0; c < outputs; ++c)
            for (long i = 0; i < kBlock; ++i)
            {
                ASSERT_TRUE(std::isfinite(buffers[c][i])) << "block " << b;
                peak = std::max(peak, std::fabs(buffers[c][i]));
            }
    }
    EXPECT_LE(peak, 4.0f) << path;
    EXPECT_GT(peak, 0.0f) << path << " is silent";
    EXPECT_FALSE(plugin->m_bCrashed);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealZynEffect,
                         testing::Values("ZynEcho.so", "ZynReverb.so", "ZynAlienWah.so",
                                         "ZynChorus.so", "ZynDistortion.so", "ZynDynamicFilter.so",
                                         "ZynPhaser.so"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return Stem(info.param); });

// ZynReverb throws std::bad_alloc out of setParameter when its "Room size" is set to 1.0 at
// 96000 Hz (its "Type" set to 1.0 before, after a change from 44100 Hz, does not): the host
// goes on, and the plug-in is marked crashed.
TEST(RealThrowingPlugin, ZynReverbRoomSizeAfterAChangeOfRate)
{
    const std::string path = RealPluginPath("ZynReverb.so");
    if (path.empty()) GTEST_SKIP() << "ZynReverb is not installed";
    CVst2Host host;
    std::string loadPath = path;
    CVst2Plugin* plugin = host.LoadPlugin(&loadPath[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    ASSERT_STREQ(plugin->GetParameterName(8), "Type");
    ASSERT_STREQ(plugin->GetParameterName(9), "Room size");
    ASSERT_TRUE(plugin->Initialize(kBlock, 44100.0f));
    ASSERT_TRUE(plugin->Initialize(kBlock, 96000.0f));
    plugin->SetParameter(8, 1.0f);
    plugin->SetParameter(9, 1.0f);
    EXPECT_TRUE(plugin->m_bCrashed);

    // The host goes on: it closes the plug-in and loads another one.
    EXPECT_TRUE(host.ClosePlugin(plugin));
    CVst2Plugin* next = host.LoadPlugin(&loadPath[0]);
    ASSERT_NE(next, nullptr) << host.GetLoadError();
    EXPECT_TRUE(next->Initialize(kBlock, 44100.0f));
    EXPECT_FALSE(next->m_bCrashed);
}
} // namespace
