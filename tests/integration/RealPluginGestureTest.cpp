// A drag in a DPF editor, made with XTest on the display the editor is shown on, reaches the
// host's listeners as a gesture: audioMasterBeginEdit, the values as audioMasterAutomate, then
// audioMasterEndEdit, all for the parameter dragged, whose value has changed.
#include "EditorWindow.h"
#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "WindowSystemErrors.h"

#include <gtest/gtest.h>

// After gtest's headers, whose names Xlib's macros (None) would replace.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kLimit = std::chrono::seconds(30); // the generous limit of every wait

// What the plug-in told its host, in order.
struct SCallback
{
    enum EKind
    {
        Begin,
        Value,
        End,
    } kind;
    long index;
    float value;
};

class CGestureRecorder final : public IHostExtensions, public IMainHost
{
public:
    bool BeginEdit(CVst2Plugin*, long index) override
    {
        calls.push_back({SCallback::Begin, index, 0.0f});
        return true;
    }
    bool EndEdit(CVst2Plugin*, long index) override
    {
        calls.push_back({SCallback::End, index, 0.0f});
        return true;
    }
    void SetHostParameter(long index, float value) override
    {
        calls.push_back({SCallback::Value, index, value});
    }
    void UpdateParameters() override {}

    bool Ended() const
    {
        for (const SCallback& call : calls)
            if (call.kind == SCallback::End) return true;
        return false;
    }

    std::vector<SCallback> calls; // on the thread of the editor's calls, which is this one
};

// Idle calls and the window's events at 50 Hz until `done` or the limit; false at the limit.
bool IdleUntil(CVst2Plugin& plugin, CEditorWindow& window, const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until) return false;
        plugin.Idle();
        KeepWindowSystemErrorsNonFatal();
        window.Pump();
        std::this_thread::sleep_for(kTick);
    }
    return true;
}

// Whether `parent` has a child window that is shown: the editor's own window.
bool EditorShown(Display* display, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return false;
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i)
    {
        XWindowAttributes attributes;
        shown = XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable;
    }
    if (children) XFree(children);
    return shown;
}

// The pointer moved to (x, y) of `window`, through XTest.
void MoveTo(Display* display, Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XFlush(display);
}
} // namespace

TEST(RealEditorGesture, DraggingDpfSliderSendsBeginValuesAndEndForItsParameter)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: editors need an X server";
    std::string path = nuvtest::RealPluginPath("3BandEQ-vst.so");
    if (path.empty()) GTEST_SKIP() << "3BandEQ-vst.so (dpf-plugins-vst) is not installed";
    Display* pointer = XOpenDisplay(nullptr);
    ASSERT_NE(pointer, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(pointer, &event, &error, &major, &minor))
    {
        XCloseDisplay(pointer);
        GTEST_SKIP() << "the display has no XTest extension";
    }

    CEditorWindow window;
    ASSERT_TRUE(window.Open(640, 480, 0, "gesture test", EEditorWindowUse::Desktop));
    CVst2Host host;
    CGestureRecorder recorder;
    host.SetExtensions(&recorder);
    host.m_pMainHost = &recorder;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    constexpr long kLow = 0; // the "Low" slider, its knob at (78, 137) of the editor
    const float before = plugin->GetParameter(kLow);
    ASSERT_TRUE(plugin->OpenEditor(window.Parent()));
    long x = 0, y = 0, width = 0, height = 0;
    plugin->GetEditorSize(x, y, width, height);
    ASSERT_EQ(width, 392);
    ASSERT_EQ(height, 372);
    window.Resize(static_cast<int>(width), static_cast<int>(height));
    const Window parent = reinterpret_cast<uintptr_t>(window.Parent());
    ASSERT_TRUE(IdleUntil(*plugin, window, [&] { return EditorShown(pointer, parent); }))
        << "the editor's window was not shown";

    // Press on the knob, drag it up in steps with idle calls between, as a hand does, release.
    MoveTo(pointer, parent, 78, 137);
    XTestFakeButtonEvent(pointer, 1, True, CurrentTime);
    XFlush(pointer);
    for (int step = 1; step <= 6; ++step)
    {
        long ticks = 0;
        IdleUntil(*plugin, window, [&] { return ++ticks > 2; });
        MoveTo(pointer, parent, 78, 137 - 10 * step);
    }
    XTestFakeButtonEvent(pointer, 1, False, CurrentTime);
    XFlush(pointer);
    const bool ended = IdleUntil(*plugin, window, [&] { return recorder.Ended(); });

    plugin->CloseEditor();
    window.Pump();
    const float after = plugin->GetParameter(kLow);
    EXPECT_TRUE(host.ClosePlugin(plugin));
    host.SetExtensions(nullptr);
    host.m_pMainHost = nullptr;
    XCloseDisplay(pointer);

    ASSERT_TRUE(ended) << "no audioMasterEndEdit after the drag (" << recorder.calls.size()
                       << " calls)";
    const std::vector<SCallback>& calls = recorder.calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, SCallback::Begin);
    EXPECT_EQ(calls.back().kind, SCallback::End);
    long values = 0;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ(calls[i].index, kLow) << "call " << i << " is for another parameter";
        if (i > 0 && i + 1 < calls.size())
        {
            EXPECT_EQ(calls[i].kind, SCallback::Value) << "call " << i << " inside the gesture";
        }
        if (calls[i].kind == SCallback::Value) ++values;
    }
    EXPECT_GE(values, 1) << "no value between the gesture's begin and end";
    EXPECT_GT(after, before + 0.1f) << "dragged up, the slider's value did not rise";
    // Dragged one way, the values the host was told rise with each step. (They are not the
    // parameter's 0 to 1: Debian's DPF build tells 1.03 to 5.93 for a drag that takes Low from
    // 0.5 to 0.82.)
    for (size_t i = 2; i + 1 < calls.size(); ++i)
        EXPECT_GT(calls[i].value, calls[i - 1].value) << "value " << i << " of the drag";
}
