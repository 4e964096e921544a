/*
 * Opens a plug-in's editor inside a window made for the check, calls its idle function on a fixed
 * schedule, and captures the window until a pixel differs from the background or the time is up. A
 * plug-in without an editor, or a run without a display, returns early with just a note and the
 * default result, while a window that cannot be opened is a failure. The editor is closed before
 * its parent window, and the findings go out as JSON facts beside a one-line note.
 */
#include "EditorCheck.h"

#include "EditorWindow.h"
#include "JsonWriter.h"
#include "Screenshot.h"
#include "Vst2Plugin.h"
#include "WindowSystemErrors.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// Magenta, which no editor paints over its whole area: a capture that shows only this colour
// shows an editor that drew nothing.
constexpr uint32_t kBackground = 0xff00ff;
constexpr int kFirstWidth = 640;
constexpr int kFirstHeight = 480;
// Bounds the window and the capture whatever the editor reports: 10000 x 300 is captured as 4096 x
// 300, while the facts and the note keep 10000.
constexpr int kLargestSide = 4096;
constexpr double kIdleSeconds = 1.0;
constexpr double kLongestWaitSeconds = 5.0;
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

// One differing pixel is enough. An empty vector, which a failed capture leaves behind, counts as
// nothing drawn.
bool Drew(const std::vector<uint32_t>& pixels)
{
    return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != kBackground; });
}
} // namespace

SStepResult CheckEditor(CVst2Plugin& plugin, const SChildConfig& config, const std::string& shot)
{
    SStepResult result;
    if (!plugin.HasEditor())
    {
        result.strNote = "no editor";
        return result;
    }
    if (!CEditorWindow::DisplayNamed())
    {
        result.strNote = CEditorWindow::Unavailable();
        return result;
    }
    CEditorWindow window;
    if (!window.Open(kFirstWidth, kFirstHeight, kBackground))
    {
        result.eResult = EResult::Fail;
        result.strNote = "no window could be opened on the display";
        return result;
    }

    // The application's calls, in its order.
    const bool opened = plugin.OpenEditor(window.Parent());
    KeepWindowSystemErrorsNonFatal();
    long x = 0, y = 0, width = 0, height = 0;
    plugin.GetEditorSize(x, y, width, height);
    KeepWindowSystemErrorsNonFatal();
    // Without a positive width and height the window keeps its first 640 x 480, and the step
    // cannot pass even if the editor draws.
    const bool sized = width > 0 && height > 0;
    if (sized)
        window.Resize(static_cast<int>(std::min<long>(width, kLargestSide)),
                      static_cast<int>(std::min<long>(height, kLargestSide)));
    const int captureWidth =
        sized ? static_cast<int>(std::min<long>(width, kLargestSide)) : kFirstWidth;
    const int captureHeight =
        sized ? static_cast<int>(std::min<long>(height, kLargestSide)) : kFirstHeight;

    // Idle calls at 50 Hz for a second; an editor that has drawn nothing by then is given a
    // little longer on a loaded machine, as the application would keep calling.
    const double longest = std::min(kLongestWaitSeconds, config.dStepSeconds / 3.0);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    std::vector<uint32_t> pixels;
    bool drew = false;
    long idles = 0;
    for (;;)
    {
        plugin.Idle();
        KeepWindowSystemErrorsNonFatal();
        window.Pump();
        ++idles;
        next += kIdleInterval;
        // Sleeping until a set time keeps the rate steady: an idle call of 5 ms is followed by
        // about 15 ms of sleep, and after a slow call the sleeps return at once until the schedule
        // is caught up.
        std::this_thread::sleep_until(next);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After the first second, every tenth call takes a capture, about 200 ms apart. The loop
        // ends only right after one, so `pixels` belongs to the final verdict.
        if (elapsed < kIdleSeconds || idles % 10 != 0) continue;
        window.Capture(captureWidth, captureHeight, pixels);
        drew = Drew(pixels);
        if (drew || elapsed >= longest) break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string shotFile;
    if (!config.strShotsDir.empty() && !pixels.empty())
    {
        shotFile = ClaimFileName(config.strShotsDir, shot, ".png");
        // A picture that cannot be saved becomes a null in the facts and does not change the
        // result.
        if (!shotFile.empty() && !SavePng(shotFile, captureWidth, captureHeight, pixels))
            shotFile.clear();
    }

    plugin.CloseEditor();
    KeepWindowSystemErrorsNonFatal();
    window.Pump();
    window.Close();

    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("opened", opened);
    facts.Key("size");
    if (sized)
    {
        facts.BeginObject();
        facts.Field("width", width);
        facts.Field("height", height);
        facts.Field("x", x);
        facts.Field("y", y);
        facts.EndObject();
    }
    else
        facts.Null();
    facts.Field("drew", drew);
    facts.Field("idle_calls", idles);
    facts.Field("idle_seconds", seconds);
    facts.Key("screenshot");
    if (shotFile.empty())
        facts.Null();
    else
        facts.String(shotFile);
    facts.EndObject();
    result.strFacts = facts.Text();

    const std::string size = sized ? std::to_string(width) + " x " + std::to_string(height)
                                   : std::string("no size reported");
    // The answer to opening only shapes the note: an editor that answered 0 but reported a size
    // and drew still passes.
    result.eResult = drew && sized ? EResult::Pass : EResult::Fail;
    result.strNote = std::string(opened ? "opened" : "effEditOpen answered 0") + ", " + size +
                     (drew ? ", drew" : ", drew nothing");
    return result;
}
