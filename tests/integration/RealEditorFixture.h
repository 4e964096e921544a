// The fixture of the editor tests: a real X11 window, a host and one of Debian's plug-ins with
// an editor, loaded and (where it needs it) initialised.
#pragma once

#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

namespace nuvtest
{
struct EditorCase
{
    const char* file;
    // Opened after Initialize, as a host that starts processing first opens it; otherwise
    // straight after the load, as the application opens it. DPF plug-ins answer effEditGetRect
    // and effEditOpen only after effOpen, which the load sends.
    bool needsInitialize;
};

inline const EditorCase kEditors[] = {
    {"3BandEQ-vst.so", false},
    {"3BandSplitter-vst.so", true},
    {"AmplitudeImposer-vst.so", false},
    {"CycleShifter-vst.so", true},
    {"MVerb-vst.so", false},
    {"Nekobi-vst.so", false},
    {"PingPongPan-vst.so", true},
    {"SoulForce-vst.so", false},
    {"glBars-vst.so", true},
    // ProM has cases of its own, each in a child process (RealEditorProMTest.cpp).
    {"amsynth_vst.so", false},
};

inline std::string CaseName(const testing::TestParamInfo<EditorCase>& info)
{
    std::string name;
    for (const char* c = info.param.file; *c && *c != '-' && *c != '.'; ++c)
        if (isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

// Idle calls and event handling at 50 Hz for about `seconds`.
inline void IdleFor(CVst2Plugin& plugin, X11TestWindow& window, double seconds)
{
    const int ticks = static_cast<int>(seconds * 50.0);
    for (int i = 0; i < ticks; ++i)
    {
        plugin.Idle();
        window.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Skips the test where it cannot run; otherwise a loaded plug-in and a shown window.
class RealEditor : public testing::TestWithParam<EditorCase>
{
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "DISPLAY is not set: editors need an X server (run under xvfb-run)";
        path = RealPluginPath(GetParam().file);
        if (path.empty()) GTEST_SKIP() << GetParam().file << " is not installed";
        ASSERT_TRUE(window.Open(640, 480)) << "no X11 window on " << getenv("DISPLAY");
        plugin = host.LoadPlugin(&path[0]);
        ASSERT_NE(plugin, nullptr) << path;
        ASSERT_TRUE(plugin->HasEditor()) << path;
        if (GetParam().needsInitialize)
        {
            ASSERT_TRUE(plugin->Initialize(512, 44100.0f));
        }
    }

    // Opens the editor in the window and fits the window around it, as the application does.
    void OpenAndFit(long& width, long& height)
    {
        ASSERT_TRUE(plugin->OpenEditor(window.Parent())) << path;
        long x = 0, y = 0;
        width = height = -1;
        plugin->GetEditorSize(x, y, width, height);
        ASSERT_GT(width, 0) << path;
        ASSERT_GT(height, 0) << path;
        ASSERT_LT(width, 4096) << path;
        ASSERT_LT(height, 4096) << path;
        window.Resize(static_cast<int>(width), static_cast<int>(height));
    }

    X11TestWindow window; // outlives the host: editors close before their parent goes
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
    std::string path;
};
inline void PrintTo(const EditorCase& c, std::ostream* out)
{
    *out << c.file << (c.needsInitialize ? " (initialised)" : "");
}
} // namespace nuvtest
