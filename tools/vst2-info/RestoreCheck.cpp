/*
 * Checks that a saved state brings back the sound and not just the parameter values. A source
 * instance has its parameters moved and its state saved, and two more instances load those bytes;
 * all three then play the same note and sine at each rate. Comparing the two loaded instances
 * first tells whether the plug-in repeats itself at all, and only then does a difference from the
 * source count as a failure. The instances play the rates in the same order, so each comparison is
 * between instances with the same playing history.
 */
#include "RealtimeSteps.h"

#include "BlockDriver.h"
#include "DirectDriver.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kRates[] = {44100.0f, 96000.0f};
constexpr double kSeconds = 0.3;
constexpr double kMove = 0.25;
constexpr double kSame = 1e-6; // of the peak, at least of full scale

// What one instance put out at one rate, all channels one after another.
std::vector<float> Play(CVst2Plugin& plugin, float rate)
{
    plugin.Initialize(kBlockSize, rate);
    CBlockDriver driver(plugin, kBlockSize);
    // Only whole blocks are played: 0.3 s at 44.1 kHz is 13230 frames, which gives 25 blocks, and
    // at 96 kHz 28800 frames give 56.
    const long blocks = static_cast<long>(kSeconds * rate / kBlockSize);
    std::vector<float> out;
    driver.Note(true);
    for (long b = 0; b < blocks; ++b)
    {
        driver.Sine(kBlockSize, rate);
        driver.Process(kBlockSize);
        for (long c = 0; c < plugin.m_lNumOutputs; ++c)
        {
            const float* samples = driver.Output(c);
            out.insert(out.end(), samples, samples + kBlockSize);
        }
    }
    // Sent after the last recorded block, so the release is not compared and the next rate does
    // not start with this note still held.
    driver.Note(false);
    return out;
}

// The largest difference between two recordings, the sample index where it was found (-1 when
// there was none) and the first recording's peak.
struct SDifference
{
    double dLargest = 0.0;
    long lAt = -1;
    double dPeak = 0.0;
};

SDifference Compare(const std::vector<float>& a, const std::vector<float>& b)
{
    SDifference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    {
        d.dPeak = std::max(d.dPeak, std::fabs(static_cast<double>(a[i])));
        const double diff = std::fabs(static_cast<double>(a[i]) - b[i]);
        if (!(diff <= d.dLargest)) // NaN counts as a difference too
        {
            // A difference that is not finite is stored as HUGE_VAL, which exceeds any finite
            // tolerance; a stored NaN would make later comparisons meaningless.
            d.dLargest = std::isfinite(diff) ? diff : HUGE_VAL;
            d.lAt = static_cast<long>(i);
        }
    }
    return d;
}

bool Same(const SDifference& d)
{
    // The tolerance grows only with peaks above full scale: a peak of 0.1 allows 1e-6, a peak of
    // 4.0 allows 4e-6.
    return d.dLargest <= kSame * std::max(1.0, d.dPeak);
}
} // namespace

SStepResult CheckRestore(CVst2Host& host, const std::string& path)
{
    SStepResult result;
    CVst2Plugin* source = LoadFreshInstance(host, path);
    // These early returns leave eResult at its default and strFacts unset; only the note tells why
    // nothing was compared.
    if (!source || source->m_lNumOutputs <= 0 || source->m_lNumParams <= 0)
    {
        result.strNote = !source                      ? "no fresh instance loaded"
                         : source->m_lNumOutputs <= 0 ? "no audio output"
                                                      : "no parameters";
        return result;
    }
    // Every parameter moved, so that the state holds other values than a fresh instance's.
    for (long i = 0; i < source->m_lNumParams; ++i)
    {
        const double value = source->GetParameter(i);
        // The direction depends on the half the value lies in, so a value within 0 to 1 stays
        // there: 0.3 becomes 0.55, 0.7 becomes 0.45.
        source->SetParameter(i, static_cast<float>(value < 0.5 ? value + kMove : value - kMove));
    }
    long size = 0;
    const char* data = static_cast<const char*>(source->GetState(size));
    if (!data || size <= 0)
    {
        result.strNote = "no state to save";
        return result;
    }
    // Copied at once, so that the loads below do not depend on the buffer GetState returned.
    std::vector<char> state(data, data + size);
    CVst2Plugin* restored = LoadFreshInstance(host, path);
    CVst2Plugin* control = LoadFreshInstance(host, path);
    if (!restored || !control)
    {
        result.strNote = "no fresh instance loaded";
        return result;
    }
    restored->SetState(state.data(), static_cast<long>(state.size()));
    // The second instance loads from a buffer of its own, so the two never share one.
    std::vector<char> copy = state;
    control->SetState(copy.data(), static_cast<long>(copy.size()));

    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("state_bytes", size);
    facts.Key("rates");
    facts.BeginArray();
    std::string problem, random;
    for (float rate : kRates)
    {
        const std::vector<float> a = Play(*source, rate);
        const std::vector<float> b = Play(*restored, rate);
        const std::vector<float> c = Play(*control, rate);
        const SDifference restoredDiff = Compare(a, b), controlDiff = Compare(b, c);
        facts.BeginObject();
        facts.Field("sample_rate", static_cast<long>(rate));
        facts.Field("difference", restoredDiff.dLargest);
        facts.Field("peak", restoredDiff.dPeak);
        facts.Field("deterministic", Same(controlDiff));
        facts.EndObject();
        const std::string at = FormatNumber("%g", rate / 1000.0f) + " kHz";
        if (!Same(controlDiff))
        {
            // The source is not judged at a rate where equal states already sound different. Only
            // the first such rate is kept for the note.
            if (random.empty()) random = at;
            continue;
        }
        if (Same(restoredDiff) || !problem.empty()) continue;
        const long frames = static_cast<long>(a.size()) / std::max(source->m_lNumOutputs, 1L);
        problem = "at " + at + " the restored instance differs by up to " +
                  FormatNumber("%.3g", restoredDiff.dLargest) + " (peak " +
                  FormatNumber("%.3g", restoredDiff.dPeak) + ") at frame " +
                  std::to_string(frames > 0 ? restoredDiff.lAt % frames : 0) + ", channel " +
                  std::to_string(frames > 0 ? restoredDiff.lAt / frames : 0);
    }
    facts.EndArray();
    facts.EndObject();
    result.strFacts = facts.Text();
    // A failure at one rate outweighs randomness at the other: random at 44.1 kHz but wrongly
    // restored at 96 kHz still fails. Passing needs both rates to be repeatable and equal.
    if (!problem.empty())
    {
        result.eResult = EResult::Fail;
        result.strNote = "state loaded into a fresh instance: " + problem;
        return result;
    }
    if (!random.empty())
    {
        result.strNote = "two fresh instances with the same state differ already at " + random +
                         " (random modulation)";
        return result;
    }
    result.eResult = EResult::Pass;
    result.strNote = "state loaded into a fresh instance: identical output at 44.1 and 96 kHz";
    return result;
}
