/*
 * Opens and closes a plug-in's editor on the calling thread while a second thread plays audio
 * through the same instance. CheckEditorWhileProcessing first rules out cases with no editor or
 * display, prepares an instance and a window, then starts Play and calls OpenIdleClose 21 times.
 * The threads share the instance and an SProcessing record, in which the stop flag is the one
 * field touched by both while they run. The verdict is formed after the join, from the audio
 * thread's totals and the count of openings.
 */
#include "EditorProcessingCheck.h"

#include "AudioCheck.h"
#include "BlockDriver.h"
#include "DirectDriver.h"
#include "EditorWindow.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Plugin.h"
#include "WindowSystemErrors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
constexpr uint32_t kBackground = 0xff00ff;
constexpr int kWidth = 640, kHeight = 480;
constexpr long kFirstIdles = 25; // half a second at 50 Hz
constexpr long kStressRounds = 20;
// At 20 ms an idle call, 20 rounds of 2 take at least 0.8 s, after 0.5 s for the first opening.
constexpr long kStressIdles = 2;
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

// What the processing thread saw, read once it has stopped.
struct SProcessing
{
    // The other fields are plain because they are read after join(), which makes the thread's
    // writes visible. Reading one earlier would be a data race.
    std::atomic<bool> bStop{false};
    long lBlocks = 0;
    long lNotFinite = 0;
    double dPeak = 0.0;
    bool bThrew = false;
};

// The audio thread: blocks of a sine, one after another, as fast as the plug-in takes them
// (a little rest between, so that the editor's thread gets its turn on a loaded machine).
void Play(CVst2Plugin& plugin, SProcessing& processing)
{
    CBlockDriver driver(plugin, kBlockSize);
    driver.Note(true);
    while (!processing.bStop.load(std::memory_order_relaxed))
    {
        driver.Sine(kBlockSize, kSampleRate);
        // A throw is noted and the loop goes on, so the editor keeps being tested against a busy
        // instance.
        if (!driver.Process(kBlockSize)) processing.bThrew = true;
        const SBlockScan scan = driver.Scan(kBlockSize);
        processing.lNotFinite += scan.lNotFinite;
        // The order of arguments matters: std::max returns its first when the comparison is false,
        // so a NaN peak would not replace the largest one so far.
        processing.dPeak = std::max(processing.dPeak, scan.dPeak);
        ++processing.lBlocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    driver.Note(false);
}

// One opening of the editor: open, size, `idles` idle calls at 50 Hz, close. False when the
// editor did not open.
bool OpenIdleClose(CVst2Plugin& plugin, CEditorWindow& window, long idles)
{
    // A failed opening does not end the round: size, idle calls and close still follow, and the
    // failure is returned at the end.
    const bool opened = plugin.OpenEditor(window.Parent());
    KeepWindowSystemErrorsNonFatal();
    long x = 0, y = 0, width = 0, height = 0;
    plugin.GetEditorSize(x, y, width, height);
    KeepWindowSystemErrorsNonFatal();
    // A size left at zero or below keeps the window as it is. The cap comes before the cast to
    // int: 5000 by 300 becomes 4096 by 300.
    if (width > 0 && height > 0)
        window.Resize(static_cast<int>(std::min(width, 4096L)),
                      static_cast<int>(std::min(height, 4096L)));
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; i < idles; ++i)
    {
        plugin.Idle();
        KeepWindowSystemErrorsNonFatal();
        window.Pump();
        // The deadline advances from the previous deadline, not from now, so a slow Idle shortens
        // the next wait instead of delaying all later calls.
        next += kIdleInterval;
        std::this_thread::sleep_until(next);
    }
    plugin.CloseEditor();
    KeepWindowSystemErrorsNonFatal();
    window.Pump();
    return opened;
}
} // namespace

SStepResult CheckEditorWhileProcessing(CVst2Host& host, const std::string& path,
                                       CVst2Plugin& plugin)
{
    SStepResult result;
    if (!plugin.HasEditor())
    {
        // Having no editor, like having no display, leaves the result at NotApplicable.
        result.strNote = "no editor";
        return result;
    }
    if (!CEditorWindow::DisplayNamed())
    {
        result.strNote = CEditorWindow::Unavailable();
        return result;
    }
    CVst2Plugin* fresh = LoadFreshInstance(host, path);
    CVst2Plugin& instance = fresh ? *fresh : plugin;
    // Done before the audio thread starts, so the first block finds the instance ready.
    instance.Initialize(kBlockSize, kSampleRate);
    CEditorWindow window;
    // A display that is named but gives no window is a failure, not NotApplicable.
    if (!window.Open(kWidth, kHeight, kBackground))
    {
        result.eResult = EResult::Fail;
        result.strNote = "no window could be opened on the display";
        return result;
    }
    SProcessing processing;
    // std::ref is needed because std::thread copies its arguments. Until the join there must be no
    // return: destroying a joinable thread ends the process.
    std::thread audio(Play, std::ref(instance), std::ref(processing));
    const bool first = OpenIdleClose(instance, window, kFirstIdles);
    long opened = first ? 1 : 0;
    for (long r = 0; r < kStressRounds; ++r)
        if (OpenIdleClose(instance, window, kStressIdles)) ++opened;
    processing.bStop.store(true, std::memory_order_relaxed);
    // Must come before the totals are read, and before `processing` goes out of scope.
    audio.join();
    window.Close();

    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("openings", kStressRounds + 1);
    facts.Field("opened", opened);
    facts.Field("blocks", processing.lBlocks);
    facts.Field("peak", processing.dPeak);
    facts.Field("not_finite", processing.lNotFinite);
    facts.Field("threw", processing.bThrew);
    facts.EndObject();
    result.strFacts = facts.Text();
    const std::string what = "editor opened " + std::to_string(opened) + " of " +
                             std::to_string(kStressRounds + 1) + " times during " +
                             std::to_string(processing.lBlocks) + " blocks";
    // Samples that are not finite take precedence over the peak; the other problems are appended,
    // as in "3 samples not finite, threw".
    std::string problem;
    if (processing.lNotFinite > 0)
        problem = std::to_string(processing.lNotFinite) + " samples not finite";
    else if (processing.dPeak > kLoudestSample)
        problem = "peak " + FormatNumber("%.3g", processing.dPeak);
    if (processing.bThrew) problem += std::string(problem.empty() ? "" : ", ") + "threw";
    // Applies only if the first opening worked. An editor that never opened shows as "0 of 21" in
    // the note without failing here.
    if (first && opened < kStressRounds + 1)
        problem += std::string(problem.empty() ? "" : ", ") + "it did not open again every time";
    result.eResult = problem.empty() ? EResult::Pass : EResult::Fail;
    result.strNote = what + (problem.empty() ? ": finite, bounded" : ": " + problem);
    return result;
}
