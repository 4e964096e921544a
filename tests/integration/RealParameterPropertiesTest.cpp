// What Debian's plug-ins tell of their parameters (effGetParameterProperties and
// effCanBeAutomated), read through CVst2Plugin::GetParameterProperties: DPF's switches and
// integer ranges, LSP's labels and short labels, and IEM's (JUCE) files, which do not answer and
// are reported so, with nothing filled in.
#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct PropertyCase
{
    const char* name;
    const char* file;
    long index;
    bool answered;
    bool isSwitch;
    bool integerRange;
    int minInteger, maxInteger;
    const char* label;
    const char* shortLabel;
};

const PropertyCase kCases[] = {
    {"DpfIntegerRange", "Nekobi-vst.so", 0, true, false, true, 0, 1, "Waveform", ""},
    {"DpfSwitch", "Kars-vst.so", 0, true, true, false, 0, 0, "Sustain", ""},
    {"DpfContinuous", "3BandEQ-vst.so", 0, true, false, false, 0, 0, "Low", ""},
    {"LspSwitch", "lsp-plugins/sc-compressor-stereo.so", 0, true, true, false, 0, 0, "Bypass",
     "bypass"},
    {"LspShortLabel", "lsp-plugins/sc-compressor-stereo.so", 5, true, false, false, 0, 0,
     "Sidechain type", "sct"},
    {"IemDoesNotAnswer", "libStereoEncoder.so", 0, false, false, false, 0, 0, "", ""},
};

class ParameterPropertiesTest : public ::testing::TestWithParam<PropertyCase>
{
};

TEST_P(ParameterPropertiesTest, KeepsWhatThePluginAnswers)
{
    const PropertyCase& c = GetParam();
    std::string path = nuvtest::RealPluginPath(c.file);
    if (path.empty()) GTEST_SKIP() << c.file << " is not installed";
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    SParameterProperties properties;
    EXPECT_EQ(plugin->GetParameterProperties(c.index, properties), c.answered);
    EXPECT_EQ(properties.bAnswered, c.answered);
    EXPECT_EQ(properties.IsSwitch(), c.isSwitch);
    EXPECT_EQ(properties.HasIntegerRange(), c.integerRange);
    EXPECT_EQ(properties.minInteger, c.minInteger);
    EXPECT_EQ(properties.maxInteger, c.maxInteger);
    EXPECT_STREQ(properties.szLabel, c.label);
    EXPECT_STREQ(properties.szShortLabel, c.shortLabel);
    if (!c.answered)
    {
        EXPECT_EQ(properties.flags, 0);
    }
    // Every one of these is automatable, and says so.
    EXPECT_EQ(properties.iCanBeAutomated, 1);
}

INSTANTIATE_TEST_SUITE_P(Real, ParameterPropertiesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PropertyCase>& info)
                         { return std::string(info.param.name); });

// An index outside the parameters is not sent to the plug-in: nothing answered, nothing asked.
TEST(ParameterProperties, IndexOutsideTheParametersIsNotAsked)
{
    std::string path = nuvtest::RealPluginPath("3BandEQ-vst.so");
    if (path.empty()) GTEST_SKIP() << "3BandEQ-vst.so is not installed";
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    for (long index : {-1L, plugin->GetNumParameters(), 1L << 20})
    {
        SParameterProperties properties;
        EXPECT_FALSE(plugin->GetParameterProperties(index, properties)) << index;
        EXPECT_FALSE(properties.bAnswered);
        EXPECT_EQ(properties.iCanBeAutomated, -1);
    }
}
} // namespace
