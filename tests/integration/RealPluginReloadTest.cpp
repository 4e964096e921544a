// Loading the same real plug-in again and again in one process: after its editor brought a
// toolkit in (amsynth, GTK), and for hundreds of cycles (LSP, whose libraries keep static
// state). Each case runs in a process of its own.
#include "RealEditorFixture.h"

#include <malloc.h>

using nuvtest::IdleFor;
using nuvtest::RealPluginPath;
using nuvtest::X11TestWindow;

namespace
{
// The bytes the process has allocated and not freed, mapped blocks included.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
} // namespace

TEST(Reload, AnEditorOpensAgainAfterItsPluginWasUnloaded)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set: editors need an X server (run under xvfb-run)";
    std::string path = RealPluginPath("amsynth_vst.so");
    if (path.empty()) GTEST_SKIP() << "amsynth is not installed";
    for (int round = 1; round <= 2; ++round)
    {
        X11TestWindow window; // outlives the host: the editor closes before its parent goes
        ASSERT_TRUE(window.Open(640, 480)) << "round " << round;
        CVst2Host host;
        CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
        ASSERT_NE(plugin, nullptr) << "round " << round;
        ASSERT_TRUE(plugin->OpenEditor(window.Parent())) << "round " << round;
        IdleFor(*plugin, window, 0.3);
        plugin->CloseEditor();
        window.Pump();
        EXPECT_TRUE(host.ClosePlugin(plugin)) << "round " << round;
    }
}

TEST(Reload, HundredsOfCyclesKeepTheHeapFlat)
{
    std::string path = RealPluginPath("lsp-plugins/compressor-stereo.so");
    if (path.empty()) GTEST_SKIP() << "lsp-plugins-vst is not installed";
    constexpr int kCycles = 500;
    constexpr int kSettled = 50; // the first cycles fill caches that are kept, not leaked
    constexpr size_t kAllowance = 1 << 20;
    size_t settled = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
    {
        {
            CVst2Host host;
            CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
            ASSERT_NE(plugin, nullptr) << "cycle " << cycle;
            ASSERT_TRUE(plugin->Initialize(512, 44100.0f)) << "cycle " << cycle;
        }
        if (cycle == kSettled) settled = HeapInUse();
    }
    const size_t last = HeapInUse();
    EXPECT_LE(last, settled + kAllowance)
        << "heap in use grew from " << settled << " bytes after cycle " << kSettled << " to "
        << last << " after cycle " << kCycles;
}
