// Editors of Debian's VST2 plug-ins, opened through the host inside a real X11 window (the
// parent a Linux VST2 editor expects), driven by idle calls at 50 Hz, measured and closed.
#include "RealEditorFixture.h"

#include <iostream>
#include <string>

using nuvtest::EditorCase;
using nuvtest::IdleFor;
using nuvtest::RealEditor;
using nuvtest::X11TestWindow;

TEST_P(RealEditor, OpensIdlesAndCloses)
{
    long width = 0, height = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndFit(width, height));
    IdleFor(*plugin, window, 1.0);

    long x = -1, y = -1, idledWidth = -1, idledHeight = -1;
    plugin->GetEditorSize(x, y, idledWidth, idledHeight);
    EXPECT_EQ(idledWidth, width) << path;
    EXPECT_EQ(idledHeight, height) << path;

    plugin->CloseEditor();
    IdleFor(*plugin, window, 0.1);
    if (X11TestWindow::ErrorCount() > 0)
        std::cout << "X errors so far (handled): " << X11TestWindow::ErrorCount() << "\n";
    EXPECT_TRUE(host.ClosePlugin(plugin));
    plugin = nullptr;
}

TEST_P(RealEditor, OpensAgainAfterClosing)
{
    // projectM, behind ProM's editor, corrupts its heap about once in 25 runs when a second
    // editor opens in the same process, with or without Initialize first: its own fault, which
    // would make this test fail at random.
    if (std::string(GetParam().file) == "ProM.vst")
        GTEST_SKIP() << "ProM's second editor in one process corrupts projectM's heap at random";
    long width = 0, height = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndFit(width, height));
    IdleFor(*plugin, window, 0.2);
    plugin->CloseEditor();
    window.Pump();

    long again = 0, againHeight = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndFit(again, againHeight));
    EXPECT_EQ(again, width);
    EXPECT_EQ(againHeight, height);
    IdleFor(*plugin, window, 0.2);
    plugin->CloseEditor();
    window.Pump();
}

INSTANTIATE_TEST_SUITE_P(Debian, RealEditor, testing::ValuesIn(nuvtest::kEditors),
                         nuvtest::CaseName);
