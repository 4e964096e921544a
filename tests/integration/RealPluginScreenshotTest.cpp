// A screenshot of a real plug-in's editor: what it drew into its X11 parent window.
#include "RealEditorFixture.h"

#include <set>
#include <vector>

using nuvtest::EditorCase;
using nuvtest::IdleFor;
using nuvtest::RealEditor;

// The editor really draws into the window: before it opens, the window is one colour; after a
// second of idle calls, a good part of it shows many colours.
// Captures read the screen: this test runs alone, so that no other test's window covers ours.
class RealEditorScreenshot : public RealEditor
{
};

TEST_P(RealEditorScreenshot, EditorDrawsIntoTheWindow)
{
    std::vector<uint32_t> before;
    window.Pump();
    ASSERT_TRUE(window.Capture(200, 200, before));
    EXPECT_EQ(std::set<uint32_t>(before.begin(), before.end()).size(), 1u)
        << "the empty window is black";

    long width = 0, height = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndFit(width, height));
    IdleFor(*plugin, window, 1.0);

    std::vector<uint32_t> after;
    ASSERT_TRUE(window.Capture(static_cast<int>(width), static_cast<int>(height), after));
    const std::set<uint32_t> colours(after.begin(), after.end());
    size_t drawn = 0;
    for (uint32_t pixel : after)
        drawn += pixel != 0 ? 1 : 0;
    EXPECT_GE(colours.size(), 16u) << path;
    EXPECT_GT(drawn, after.size() / 4) << path << ": " << drawn << " of " << after.size()
                                       << " pixels differ from the empty window";
    plugin->CloseEditor();
    window.Pump();
}

INSTANTIATE_TEST_SUITE_P(Debian, RealEditorScreenshot,
                         testing::Values(EditorCase{"3BandEQ-vst.so", true},
                                         EditorCase{"amsynth_vst.so", false}),
                         nuvtest::CaseName);
