// Editors of Debian's VST2 plug-ins, opened through the host inside a real X11 window (the
// parent a Linux VST2 editor expects), driven by idle calls at 50 Hz, measured and closed.
#include "EditorSizeListener.h"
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

// LSP's editors ask for their window's size (audioMasterSizeWindow) while they open: the
// application's listener, installed on the host as the application installs it, hands that
// size to what resizes the window.
namespace
{
struct RecordingResizer : IEditorResizer
{
    bool ResizeEditor(long w, long h) override
    {
        ++requests;
        width = w;
        height = h;
        return true;
    }
    int requests = 0;
    long width = 0, height = 0;
};
} // namespace

TEST(RealEditorSizeRequest, LspCompressorsSizeAtOpenReachesTheApplicationsListener)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: editors need an X server";
    std::string path = nuvtest::RealPluginPath("lsp-plugins/compressor-stereo.so");
    if (path.empty()) GTEST_SKIP() << "lsp-plugins/compressor-stereo.so is not installed";
    X11TestWindow window;
    ASSERT_TRUE(window.Open(640, 480));
    CVst2Host host;
    CEditorSizeListener listener;
    RecordingResizer resizer;
    host.SetExtensions(&listener);
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    listener.Attach(plugin, &resizer);
    ASSERT_TRUE(plugin->OpenEditor(window.Parent()));
    IdleFor(*plugin, window, 0.2);
    EXPECT_GE(resizer.requests, 1) << "the editor asked for no size";
    EXPECT_EQ(resizer.width, 972);
    EXPECT_EQ(resizer.height, 525);
    plugin->CloseEditor();
    window.Pump();
    listener.Attach(nullptr, nullptr);
    EXPECT_TRUE(host.ClosePlugin(plugin));
    host.SetExtensions(nullptr);
}
