/*
 * Plays a sine and a held note into a plug-in, then silence, and watches its output and processing
 * time as the sound dies away. One loop over blocks fills the input, times the processing and
 * scans the output, with separate tallies for the loud and the silent part. The tallies then
 * become the JSON facts and a one-line note. Subnormal samples in silence, samples that are not
 * finite and a throw fail the check at any level, a slowdown only from a given level.
 */
#include "RealtimeSteps.h"

#include "BlockDriver.h"
#include "CheckLevels.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Plugin.h"

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
constexpr double kLoudSeconds = 0.4;
constexpr double kNoteOffSeconds = 0.2;
constexpr double kSilentSeconds = 2.0;
// The CPU time of a block in silence against one in the loud part: a plug-in whose state
// decays into subnormal numbers computes on them many times slower.
constexpr double kTimeRatio = 4.0;
constexpr double kTimeMargin = 20e-6; // seconds a block, below which no growth counts

// CPU time of the calling thread, so time spent waiting while other processes run does not count.
// Work the plug-in hands to threads of its own is not measured either.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Takes its own copy because nth_element reorders the values. For an even count it gives the upper
// of the two middle values, and 0 for no values. A median keeps a few unusually slow blocks from
// deciding the result.
double Median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}
} // namespace

SStepResult CheckSubnormals(CVst2Plugin& plugin, int level)
{
    SStepResult result;
    if (plugin.m_lNumOutputs <= 0)
    {
        result.strNote = "no audio output";
        return result;
    }
    if (plugin.m_lNumInputs <= 0 && !plugin.m_bWantsMidi)
    {
        result.strNote = "no audio input and no MIDI: nothing to fall silent";
        return result;
    }
    plugin.Initialize(kBlockSize, kSampleRate);
    CBlockDriver driver(plugin, kBlockSize);
    // The divisions round down to whole blocks: 17640 / 512 gives 34 loud blocks, 8820 / 512 puts
    // the note-off at block 17, and 88200 / 512 gives 172 silent blocks.
    const long loudBlocks = static_cast<long>(kLoudSeconds * kSampleRate / kBlockSize);
    const long noteOffBlock = static_cast<long>(kNoteOffSeconds * kSampleRate / kBlockSize);
    const long silentBlocks = static_cast<long>(kSilentSeconds * kSampleRate / kBlockSize);
    std::vector<double> loudTimes, silentTimes;
    long loudSubnormals = 0, silentSubnormals = 0, notFinite = 0;
    long firstBlock = -1, firstFrame = -1;
    double loudPeak = 0.0;
    bool threw = false;
    driver.Note(true);
    for (long b = 0; b < loudBlocks + silentBlocks; ++b)
    {
        const bool loud = b < loudBlocks;
        // The note ends halfway through the loud part while the sine goes on, so its release is
        // already under way when the silence begins.
        if (b == noteOffBlock) driver.Note(false);
        if (loud)
            driver.Sine(kBlockSize, kSampleRate);
        else
            driver.Silence();
        // Only Process lies between the two clock readings; filling the input and scanning the
        // output would blur the comparison.
        const double start = ThreadSeconds();
        if (!driver.Process(kBlockSize)) threw = true;
        const double seconds = ThreadSeconds() - start;
        const SBlockScan scan = driver.Scan(kBlockSize);
        notFinite += scan.lNotFinite;
        if (loud)
        {
            loudPeak = std::max(loudPeak, scan.dPeak);
            loudSubnormals += scan.lSubnormals;
            // Timing uses the second half of each part, 17 loud and 86 silent blocks, which leaves
            // out the start-up and the first second of the decay.
            if (b >= loudBlocks / 2) loudTimes.push_back(seconds);
            continue;
        }
        if (b >= loudBlocks + silentBlocks / 2) silentTimes.push_back(seconds);
        if (scan.lSubnormals == 0) continue;
        if (silentSubnormals == 0)
        {
            // Counted from the start of the silence: block 44 with its first subnormal at frame
            // 100 gives 10 * 512 + 100 = 5220, reported as 0.118 s.
            firstBlock = b - loudBlocks;
            firstFrame = firstBlock * kBlockSize + scan.lFirstSubnormal;
        }
        silentSubnormals += scan.lSubnormals;
    }
    const double loudTime = Median(loudTimes), silentTime = Median(silentTimes);
    // Both conditions must hold. From 1 to 5 us a block is five times slower but within the 20 us
    // margin, so it does not count; from 10 to 45 us does.
    const bool slower = silentTime > kTimeRatio * loudTime && silentTime - loudTime > kTimeMargin;
    const bool timeJudged = level >= kSubnormalTimeFailsFrom;

    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("loud_seconds", kLoudSeconds);
    facts.Field("silent_seconds", kSilentSeconds);
    facts.Field("loud_peak", loudPeak);
    facts.Field("loud_subnormals", loudSubnormals);
    facts.Field("silent_subnormals", silentSubnormals);
    facts.Key("first_subnormal_frame");
    if (firstFrame >= 0)
        facts.Integer(firstFrame);
    else
        facts.Null();
    facts.Field("not_finite", notFinite);
    facts.Field("loud_block_seconds", loudTime);
    facts.Field("silent_block_seconds", silentTime);
    facts.Field("slower_in_silence", slower);
    facts.Field("time_judged", timeJudged);
    facts.EndObject();
    result.strFacts = facts.Text();

    const std::string times = "a block takes " + FormatNumber("%.0f", silentTime * 1e6) +
                              " us in silence, " + FormatNumber("%.0f", loudTime * 1e6) +
                              " us loud";
    std::string problems;
    if (silentSubnormals > 0)
        problems = std::to_string(silentSubnormals) + " subnormal samples in silence, the first " +
                   FormatNumber("%.3f", static_cast<double>(firstFrame) / kSampleRate) +
                   " s after the input stopped";
    if (notFinite > 0)
        problems += std::string(problems.empty() ? "" : "; ") + std::to_string(notFinite) +
                    " samples not finite";
    // Below the judging level a slowdown adds no problem, but the passing note still mentions it.
    if (slower && timeJudged) problems += std::string(problems.empty() ? "" : "; ") + times;
    if (threw) problems += std::string(problems.empty() ? "" : "; ") + "threw";
    if (problems.empty())
    {
        result.eResult = EResult::Pass;
        result.strNote =
            "no subnormal numbers in " + FormatNumber("%.1f", kSilentSeconds) + " s of silence; " +
            times +
            (slower ? " (a failure from level " + std::to_string(kSubnormalTimeFailsFrom) + ")"
                    : "");
        return result;
    }
    result.eResult = EResult::Fail;
    result.strNote = problems;
    return result;
}
