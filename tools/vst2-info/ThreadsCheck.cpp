/*
 * Processes audio on the calling thread while a second thread changes parameters of the same
 * plug-in, and fails it if the output is not finite, grows too loud or processing throws. Two
 * atomics link the threads: Automate counts its calls in one, which can prolong the block loop,
 * and CheckThreads ends it through the other. The results are put together after the join.
 */
#include "RealtimeSteps.h"

#include "AudioCheck.h"
#include "BlockDriver.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
constexpr double kSeconds = 0.5;
// Processing goes on past its 0.5 s until the second thread made this many calls (its start
// takes a while), up to this many blocks.
constexpr long kLeastCalls = 1000;
// At 512 frames a block this is about 232 s of sound, an upper bound for a plug-in whose parameter
// calls are very slow.
constexpr long kMostBlocks = 20000;

// The second thread, as an editor is: reads every parameter and sets random ones to random
// values until told to stop.
void Automate(CVst2Plugin& plugin, unsigned long seed, const std::atomic<bool>& stop,
              std::atomic<long>& calls)
{
    // The same seed repeats the indices and values, but not the moments at which they fall between
    // or within the blocks.
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const long parameters = plugin.m_lNumParams;
    while (!stop.load(std::memory_order_relaxed))
    {
        // Needs at least one parameter, as a remainder by 0 is undefined; CheckThreads returns
        // early when there is none.
        const long index = static_cast<long>(random() % static_cast<unsigned long>(parameters));
        plugin.SetParameter(index, unit(random));
        // Reads back the parameter just set and drops the value: what counts is that the call runs
        // beside the processing.
        plugin.GetParameter(index);
        // Relaxed order is enough, as the counter and the stop flag guard no other data.
        calls.fetch_add(2, std::memory_order_relaxed);
    }
}
} // namespace

SStepResult CheckThreads(CVst2Plugin& plugin, unsigned long seed)
{
    SStepResult result;
    if (plugin.m_lNumParams <= 0 || plugin.m_lNumOutputs <= 0)
    {
        result.strNote = plugin.m_lNumParams <= 0 ? "no parameters" : "no audio output";
        return result;
    }
    plugin.Initialize(kBlockSize, kSampleRate);
    CBlockDriver driver(plugin, kBlockSize);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    // std::thread copies its arguments unless they are wrapped, and both threads must share these
    // very objects.
    std::thread second(Automate, std::ref(plugin), seed, std::cref(stop), std::ref(calls));
    const long blocks = static_cast<long>(kSeconds * kSampleRate / kBlockSize);
    long notFinite = 0, firstBad = -1;
    double peak = 0.0;
    bool threw = false;
    driver.Note(true);
    long b = 0;
    // Plays at least 43 blocks, then goes on until 1000 calls, that is 500 rounds of set and get,
    // have been counted.
    for (; b < kMostBlocks && (b < blocks || calls.load(std::memory_order_relaxed) < kLeastCalls);
         ++b)
    {
        driver.Sine(kBlockSize, kSampleRate);
        if (!driver.Process(kBlockSize)) threw = true;
        const SBlockScan scan = driver.Scan(kBlockSize);
        notFinite += scan.lNotFinite;
        peak = std::max(peak, scan.dPeak);
        if ((scan.lNotFinite > 0 || scan.dPeak > kLoudestSample) && firstBad < 0) firstBad = b;
    }
    const long played = b;
    stop.store(true, std::memory_order_relaxed);
    // The second thread uses locals of this function, so it must end before they do. After the
    // join the call count is final, and the facts and the note show the same number.
    second.join();
    driver.Note(false);

    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("seed", static_cast<long>(seed));
    facts.Field("blocks", played);
    facts.Field("parameter_calls", calls.load());
    facts.Field("peak", peak);
    facts.Field("not_finite", notFinite);
    facts.Key("first_bad_block");
    if (firstBad >= 0)
        facts.Integer(firstBad);
    else
        facts.Null();
    facts.Field("threw", threw);
    facts.Field("race_detector", false);
    facts.EndObject();
    result.strFacts = facts.Text();
    const std::string what = std::to_string(calls.load()) + " parameter calls from a second " +
                             "thread during " + std::to_string(played) + " blocks";
    if (firstBad < 0 && !threw)
    {
        result.eResult = EResult::Pass;
        result.strNote = what + ": finite, bounded";
        return result;
    }
    result.eResult = EResult::Fail;
    result.strNote = what + ": " +
                     (notFinite > 0 ? std::to_string(notFinite) + " samples not finite"
                                    : "peak " + FormatNumber("%.3g", peak)) +
                     (firstBad >= 0 ? " from block " + std::to_string(firstBad) : "") +
                     (threw ? ", threw" : "");
    return result;
}
