// Audio, MIDI and parameters of Debian's VST2 plug-ins through the host: a sine through the
// effects in place, notes to the synths, parameters set and read back.
#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using nuvtest::RealPluginPath;

namespace
{
constexpr long kBlock = 512;
constexpr float kRate = 44100.0f;

// Makes a test name from the part before the first '-' or '.', since GoogleTest takes only
// letters, digits and underscores there. "3BandEQ-vst.so" becomes "3BandEQ"; "amsynth_vst.so"
// loses its underscore and becomes "amsynthvst". Names must stay unique within a suite, so two
// files that differ only after the first dash would clash.
std::string FileName(const char* file)
{
    std::string name;
    for (const char* c = file; *c && *c != '-' && *c != '.'; ++c)
        if (isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

// Loads and initialises one installed plug-in; skips the test when it is not installed.
class RealAudio
{
public:
    // An empty path stands for a plug-in that is not installed; callers check Installed() before
    // they call Load().
    explicit RealAudio(const char* file) : path(RealPluginPath(file)) {}
    bool Installed() const { return !path.empty(); }
    // Gives null both when the load fails and when Initialize does, so a non-null result is ready
    // to process. ProcessBlock uses the stored pointer unchecked and must only follow a successful
    // Load.
    CVst2Plugin* Load()
    {
        plugin = host.LoadPlugin(&path[0]);
        if (plugin && !plugin->Initialize(kBlock, kRate)) plugin = nullptr;
        return plugin;
    }

    // One block in place; adds the block's sum of squares over the outputs to `energy`.
    // False when an output holds a value that is not finite.
    bool ProcessBlock(double& energy)
    {
        long outputs = 0;
        float** buffers = plugin->Process(kBlock, outputs);
        // The sums are later averaged over m_lNumOutputs channels, so a differing count would
        // falsify the level as well.
        if (!buffers || outputs != plugin->m_lNumOutputs) return false;
        for (long c = 0; c < outputs; ++c)
            for (long i = 0; i < kBlock; ++i)
            {
                const float sample = buffers[c][i];
                // Stops at the first bad sample, which leaves `energy` with a partial sum; callers
                // use the sum only after a true result.
                if (!std::isfinite(sample)) return false;
                energy += static_cast<double>(sample) * sample;
            }
        return true;
    }

    std::string path;
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
};

// The root of the mean square over all frames of all channels, for sums gathered by ProcessBlock.
// A sine at half scale has a mean square of 0.125 and so gives about 0.354. `blocks` must be above
// zero; a channel count of zero is taken as 1 to avoid dividing by zero.
double Rms(double energy, long blocks, long channels)
{
    return std::sqrt(energy / static_cast<double>(blocks * kBlock * std::max(channels, 1L)));
}

// ---------------------------------------------------------------------------------------------
// Effects: a sine in, something finite and audible out

class RealEffect : public testing::TestWithParam<const char*>
{
};

TEST_P(RealEffect, SineInPlaceGivesFiniteAudibleOutput)
{
    RealAudio audio(GetParam());
    if (!audio.Installed()) GTEST_SKIP() << GetParam() << " is not installed";
    CVst2Plugin* plugin = audio.Load();
    ASSERT_NE(plugin, nullptr) << audio.path;
    ASSERT_GT(plugin->m_lNumInputs, 0);
    ASSERT_GT(plugin->m_lNumOutputs, 0);
    // The same buffers carry the input in and the output out, so there must be enough for the
    // larger of the two counts. The loop below writes one buffer per input.
    ASSERT_GE(plugin->m_lNumOutputBuffers, std::max(plugin->m_lNumInputs, plugin->m_lNumOutputs));

    // 440 Hz at half scale into every input, block after block, for about half a second. The
    // in-place buffers are input and output: the input is written afresh before each block.
    const double step = 2.0 * M_PI * 440.0 / kRate;
    // Counts on across blocks to keep the sine's phase continuous. A block holds about 5.1
    // periods, so restarting at zero each time would put a jump at every block edge.
    long frame = 0;
    // The first 22 blocks, about a quarter of a second, go into `early`, which is checked for
    // finite values but not for level. Only `late` is judged, so an effect that delays or fades in
    // its output still passes.
    double early = 0.0, late = 0.0;
    const long blocks = 44;
    for (long b = 0; b < blocks; ++b)
    {
        for (long c = 0; c < plugin->m_lNumInputs; ++c)
            for (long i = 0; i < kBlock; ++i)
                plugin->m_ppOutputBuffers[c][i] =
                    static_cast<float>(0.5 * std::sin(step * (frame + i)));
        frame += kBlock;
        ASSERT_TRUE(audio.ProcessBlock(b < blocks / 2 ? early : late))
            << audio.path << ": block " << b << " is not finite";
    }
    // The threshold is far below the input's level of about 0.354: it tells sound from silence and
    // does not measure gain.
    EXPECT_GT(Rms(late, blocks / 2, plugin->m_lNumOutputs), 1e-3) << audio.path << " is silent";
    EXPECT_FALSE(plugin->m_bCrashed);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealEffect,
                         testing::Values("3BandEQ-vst.so", "3BandSplitter-vst.so",
                                         "AmplitudeImposer-vst.so", "CycleShifter-vst.so",
                                         "MVerb-vst.so", "MaBitcrush-vst.so", "MaFreeverb-vst.so",
                                         "MaGigaverb-vst.so", "MaPitchshift-vst.so",
                                         "PingPongPan-vst.so", "SoulForce-vst.so"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return FileName(info.param); });

// ---------------------------------------------------------------------------------------------
// Synths: silent until a note-on arrives

enum Delivery
{
    kMessageList, // CVst2Host::ProcessEvents with a list addressed to every plug-in
    kPacked,      // the packed messages of CVst2Plugin::ProcessEvents, with a frame offset
};

struct SynthCase
{
    const char* file;
    Delivery delivery;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SynthCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SynthCase& c, std::ostream* out)
{
    *out << c.file << (c.delivery == kPacked ? " (packed)" : " (message list)");
}

class RealSynth : public testing::TestWithParam<SynthCase>
{
};

TEST_P(RealSynth, NoteOnMakesSound)
{
    RealAudio audio(GetParam().file);
    if (!audio.Installed()) GTEST_SKIP() << GetParam().file << " is not installed";
    CVst2Plugin* plugin = audio.Load();
    ASSERT_NE(plugin, nullptr) << audio.path;
    EXPECT_TRUE(plugin->IsInstrument());
    // Fatal, since without MIDI input the rest of the test has nothing to check.
    ASSERT_TRUE(plugin->m_bWantsMidi) << audio.path << " takes no MIDI";

    // Eight blocks, about 93 ms, before any event is sent. They show that the sound measured later
    // comes from the note and not from the plug-in running by itself.
    double quiet = 0.0;
    for (int b = 0; b < 8; ++b)
        ASSERT_TRUE(audio.ProcessBlock(quiet));
    EXPECT_LT(Rms(quiet, 8, plugin->m_lNumOutputs), 1e-4) << audio.path << " sounds unasked";

    // The status sits in the lowest byte, then the two data bytes: 0x90, 0x3C = 60, 0x7F = 127.
    const unsigned long noteOn = 0x7F3C90; // note 60, velocity 127, first channel
    if (GetParam().delivery == kMessageList)
    {
        audio.host.ProcessEvents(std::vector<SMidiMsg>{{noteOn, 0, -1}});
    }
    else
    {
        // This form takes arrays of messages and offsets; with a count of 1 the addresses of two
        // single values will do. The offset of 100 frames lies inside the 512-frame block that
        // follows.
        unsigned long message = noteOn;
        unsigned long delta = 100;
        plugin->ProcessEvents(1, &message, &delta);
    }
    // Both ways of delivery must leave exactly one event queued in the plug-in, looked at before
    // the next Process call.
    EXPECT_EQ(plugin->m_VstEvents.numEvents, 1);

    // Sixteen blocks, about 186 ms, leave time for a slow attack to rise above the threshold.
    double sounding = 0.0;
    for (int b = 0; b < 16; ++b)
        ASSERT_TRUE(audio.ProcessBlock(sounding)) << "block " << b;
    EXPECT_GT(Rms(sounding, 16, plugin->m_lNumOutputs), 1e-3) << audio.path << " stays silent";
    EXPECT_FALSE(plugin->m_bCrashed);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealSynth,
                         testing::Values(SynthCase{"Kars-vst.so", kMessageList},
                                         SynthCase{"Nekobi-vst.so", kPacked},
                                         SynthCase{"amsynth_vst.so", kMessageList}),
                         [](const testing::TestParamInfo<SynthCase>& info)
                         { return FileName(info.param.file); });

// ---------------------------------------------------------------------------------------------
// Parameters

class RealParameters : public testing::TestWithParam<const char*>
{
};

// Every parameter takes both ends of its range, reads them back, and shows two different texts.
TEST_P(RealParameters, EndsOfEveryRangeReadBack)
{
    RealAudio audio(GetParam());
    if (!audio.Installed()) GTEST_SKIP() << GetParam() << " is not installed";
    CVst2Plugin* plugin = audio.Load();
    ASSERT_NE(plugin, nullptr) << audio.path;
    const long count = plugin->GetNumParameters();
    ASSERT_GT(count, 0);
    for (long i = 0; i < count; ++i)
    {
        // Names and texts are copied into strings, so the comparisons below do not depend on
        // whether a later call reuses the storage of an earlier one.
        const std::string name = plugin->GetParameterName(i);
        EXPECT_FALSE(name.empty()) << audio.path << " parameter " << i;
        const float original = plugin->GetParameter(i);
        plugin->SetParameter(i, 0.0f);
        EXPECT_NEAR(plugin->GetParameter(i), 0.0f, 1e-6) << audio.path << " " << name;
        const std::string low = plugin->GetParameterDisplay(i);
        plugin->SetParameter(i, 1.0f);
        EXPECT_NEAR(plugin->GetParameter(i), 1.0f, 1e-6) << audio.path << " " << name;
        const std::string high = plugin->GetParameterDisplay(i);
        // Equal texts at both ends would mean that the display does not follow the value.
        EXPECT_NE(low, high) << audio.path << " " << name;
        // Put back before the next parameter, so each one is tested with the others at their
        // starting values.
        plugin->SetParameter(i, original);
        EXPECT_NEAR(plugin->GetParameter(i), original, 1e-6) << audio.path << " " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, RealParameters,
                         testing::Values("3BandEQ-vst.so", "Kars-vst.so", "MVerb-vst.so",
                                         "MaGigaverb-vst.so", "Nekobi-vst.so", "SoulForce-vst.so",
                                         "amsynth_vst.so"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return FileName(info.param); });

// Known values and the texts the plug-ins give for them.
TEST(RealParameterTexts, ValuesShowAsThePluginDescribesThem)
{
    struct Case
    {
        const char* file;
        long index;
        float value;
        const char* name;
        const char* display;
        const char* label;
    } cases[] = {
        {"3BandEQ-vst.so", 0, 0.75f, "Low", "12.000000", "dB"},
        {"3BandEQ-vst.so", 5, 1.0f, "Mid-High Freq", "20000.000000", "Hz"},
        {"Nekobi-vst.so", 0, 1.0f, "Waveform", "Triangle", ""},
        {"Nekobi-vst.so", 0, 0.0f, "Waveform", "Square", ""},
        {"MaBitcrush-vst.so", 0, 0.0f, "resolution", "1.000000", "bits"},
        {"Kars-vst.so", 1, 1.0f, "Release", "5.000000", "s"},
    };
    // Counts the cases that ran, as a missing plug-in only drops its own cases.
    int ran = 0;
    for (const Case& c : cases)
    {
        // Each case loads its plug-in afresh, so the two Nekobi cases do not see each other's
        // values.
        RealAudio audio(c.file);
        if (!audio.Installed()) continue;
        CVst2Plugin* plugin = audio.Load();
        ASSERT_NE(plugin, nullptr) << audio.path;
        plugin->SetParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(plugin->GetParameter(c.index), c.value) << c.file;
        EXPECT_STREQ(plugin->GetParameterName(c.index), c.name) << c.file;
        EXPECT_STREQ(plugin->GetParameterDisplay(c.index), c.display) << c.file << " " << c.name;
        EXPECT_STREQ(plugin->GetParameterLabel(c.index), c.label) << c.file << " " << c.name;
        ++ran;
    }
    // Skipped only when no case ran; one installed plug-in is enough for a real result.
    if (ran == 0) GTEST_SKIP() << "none of the plug-ins is installed";
}

// Programs: the count, the current one and a name.
TEST(RealPrograms, CountCurrentAndNames)
{
    RealAudio audio("amsynth_vst.so");
    if (!audio.Installed()) GTEST_SKIP() << "amsynth is not installed";
    CVst2Plugin* plugin = audio.Load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_GT(plugin->GetNumPrograms(), 1);
    plugin->SetProgram(3);
    EXPECT_EQ(plugin->GetProgram(), 3);

    RealAudio eq("3BandEQ-vst.so");
    // Returns instead of skipping, because the checks on amsynth have already run and their result
    // should stand.
    if (!eq.Installed()) return;
    CVst2Plugin* dpf = eq.Load();
    ASSERT_NE(dpf, nullptr);
    // The other end of the range from amsynth: a single program, which is therefore the current
    // one, and which still has a name.
    EXPECT_EQ(dpf->GetNumPrograms(), 1);
    EXPECT_EQ(dpf->GetProgram(), 0);
    EXPECT_STREQ(dpf->GetProgramNameByIndex(0), "Default");
}
} // namespace
