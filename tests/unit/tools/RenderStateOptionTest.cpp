// vst2-render's --state on the probe: a file that is not a state of the plug-in is refused
// before the render with the library's reason, and a state the library wrote is taken.
#include "FileFixture.h"
#include "PluginSetup.h"
#include "ProbeFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
class RenderStateOption : public ::testing::Test
{
protected:
    // Applies --state FILE to a loaded probe; the error, empty when it was taken.
    std::string Apply(const std::string& file)
    {
        SPluginOptions options;
        options.strState = file;
        std::vector<SParameterChange> changes;
        std::string error;
        const bool applied = ApplyPluginOptions(plugin, options, changes, error);
        EXPECT_EQ(applied, error.empty()) << error;
        return error;
    }

    nuvtest::ProbeHandle probe;
    nuvtest::TempDir dir;
    CVst2Host host;
    CVst2Plugin* plugin = nuvtest::LoadProbe(host);
};
} // namespace

TEST_F(RenderStateOption, WhatIsNotAStateOfThisPluginIsRefusedWithTheReason)
{
    ASSERT_NE(plugin, nullptr);
    std::mt19937 generator(26);
    nuvtest::Bytes noise(200);
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(generator() & 0xff);
    char* random = dir.Path("random.state");
    nuvtest::WriteBytes(random, noise);
    const struct
    {
        std::string file;
        const char* reason;
    } cases[] = {
        {"/etc/passwd", "/etc/passwd: not a state file of this plug-in: not a state file"},
        {random, "not a state file of this plug-in: not a state file"},
    };
    for (const auto& c : cases)
    {
        probe.ClearCalls();
        const std::string error = Apply(c.file);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(probe.CallsOf(kProbeSetParameter).empty()) << c.file;
    }
    for (long i = 0; i < plugin->GetNumParameters(); ++i)
        EXPECT_EQ(plugin->GetParameter(i), 0.0f);
}

TEST_F(RenderStateOption, AStateTheLibraryWroteIsTaken)
{
    ASSERT_NE(plugin, nullptr);
    char* state = dir.Path("probe.state");
    plugin->SetParameter(1, 0.5f);
    ASSERT_TRUE(plugin->StateToFile(state));
    plugin->SetParameter(1, 0.0f);
    EXPECT_EQ(Apply(state), "");
    EXPECT_EQ(plugin->GetParameter(1), 0.5f);
}
