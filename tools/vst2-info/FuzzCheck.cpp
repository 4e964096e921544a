/*
 * Plays a sine through a plug-in while random values are set on random parameters, then checks
 * that its saved state gives a fresh instance the same displayed values. CheckFuzz runs the rounds
 * one after another on the same instance. Round fills an SRound for each, and CheckFuzz turns
 * these into JSON facts and a one-line note. A failed round does not stop the later ones, but the
 * note describes only the first failure.
 */
#include "RealtimeSteps.h"

#include "AudioCheck.h"
#include "BlockDriver.h"
#include "DirectDriver.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
// At 44100 Hz this is 13230 frames, or 25.8 blocks of 512, cut down to 25 whole blocks.
constexpr double kSecondsPerRound = 0.3;
// A plug-in with fewer parameters gets as many sets per block as it has parameters, and the same
// one may be drawn twice. With ten or more, a round makes 25 * 10 = 250 sets.
constexpr long kMostSetPerBlock = 10;

struct SRound
{
    unsigned long ulSeed = 0;
    long lSets = 0;
    long lNotFinite = 0;
    double dPeak = 0.0;
    // Stays -1 while every block is finite and within the loudness limit; CheckFuzz takes 0 or
    // more as a failure.
    long lFirstBadBlock = -1;
    long lLastIndex = -1; // the last parameter set before the first bad block
    float fLastValue = 0.0f;
    bool bThrew = false;
    // Stays false when the plug-in hands over no state or no fresh instance loads. The comparison
    // is then skipped and lStateDiffers stays 0.
    bool bStateLoaded = false;
    long lStateDiffers = 0;
    long lFirstDiffering = -1;
    std::string strSaved, strLoaded; // the first differing parameter's display texts
};

// One round: random values for random parameters before every block while a sine plays, then
// the state saved and loaded into a fresh instance, whose values must read back the same.
void Round(CVst2Host& host, const std::string& path, CVst2Plugin& plugin, SRound& round)
{
    // The seed fixes the whole sequence. Index and value are drawn in turn from this one
    // generator, so another draw, or another order, changes what every existing seed tests.
    std::mt19937 random(static_cast<std::mt19937::result_type>(round.ulSeed));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // A negative count becomes 0, so the loop over the sets does not run and the modulo below
    // never divides by zero.
    const long parameters = std::max(plugin.m_lNumParams, 0L);
    plugin.Initialize(kBlockSize, kSampleRate);
    CBlockDriver driver(plugin, kBlockSize);
    const long blocks = static_cast<long>(kSecondsPerRound * kSampleRate / kBlockSize);
    driver.Note(true);
    for (long b = 0; b < blocks; ++b)
    {
        for (long k = 0; k < std::min(kMostSetPerBlock, parameters); ++k)
        {
            const long index = static_cast<long>(random() % static_cast<unsigned long>(parameters));
            const float value = unit(random);
            plugin.SetParameter(index, value);
            ++round.lSets;
            // Frozen at the first bad block. If block 7 goes bad, the last of the sets made before
            // block 7 is kept, and those of block 8 onwards are only counted. An earlier set of
            // the same block may be the real cause.
            if (round.lFirstBadBlock >= 0) continue;
            round.lLastIndex = index;
            round.fLastValue = value;
        }
        driver.Sine(kBlockSize, kSampleRate);
        if (!driver.Process(kBlockSize)) round.bThrew = true;
        const SBlockScan scan = driver.Scan(kBlockSize);
        round.lNotFinite += scan.lNotFinite;
        round.dPeak = std::max(round.dPeak, scan.dPeak);
        const bool bad = scan.lNotFinite > 0 || scan.dPeak > kLoudestSample;
        if (bad && round.lFirstBadBlock < 0) round.lFirstBadBlock = b;
    }
    driver.Note(false);

    long size = 0;
    const char* data = static_cast<const char*>(plugin.GetState(size));
    if (!data || size <= 0) return;
    // Copied at once, so that later calls into the plug-in cannot change the bytes before the
    // fresh instance gets them.
    std::vector<char> state(data, data + size);
    std::vector<std::string> shown;
    for (long i = 0; i < parameters; ++i)
        shown.push_back(plugin.GetParameterDisplay(i));
    CVst2Plugin* fresh = LoadFreshInstance(host, path);
    if (!fresh) return;
    fresh->SetState(state.data(), static_cast<long>(state.size()));
    round.bStateLoaded = true;
    // Compared as the plug-in shows them: a switch set to 0.78 and loaded as 1 is on either way.
    for (long i = 0; i < parameters && i < fresh->m_lNumParams; ++i)
    {
        const std::string loaded = fresh->GetParameterDisplay(i);
        const std::string& saved = shown[static_cast<size_t>(i)];
        if (loaded == saved) continue;
        // Every difference is counted, but only the first, when the count was still 0, goes on to
        // store its index and texts.
        if (round.lStateDiffers++ > 0) continue;
        round.lFirstDiffering = i;
        round.strSaved = saved;
        round.strLoaded = loaded;
    }
}

std::string Number(double value)
{
    return FormatNumber("%.3g", value);
}
} // namespace

SStepResult CheckFuzz(CVst2Host& host, const std::string& path, CVst2Plugin& plugin,
                      unsigned long seed, long repeat)
{
    SStepResult result;
    if (plugin.m_lNumParams <= 0 || plugin.m_lNumOutputs <= 0)
    {
        result.strNote = plugin.m_lNumParams <= 0 ? "no parameters" : "no audio output";
        return result;
    }
    std::vector<SRound> rounds;
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("seed", static_cast<long>(seed));
    facts.Field("repeat", repeat);
    facts.Key("rounds");
    facts.BeginArray();
    std::string problem;
    long failed = 0;
    for (long r = 0; r < std::max(repeat, 1L); ++r)
    {
        SRound round;
        // Seed 7 with three repeats runs 7, 8 and 9, so the draws of a failing third round can be
        // had again by starting from seed 9.
        round.ulSeed = seed + static_cast<unsigned long>(r);
        Round(host, path, plugin, round);
        facts.BeginObject();
        facts.Field("seed", static_cast<long>(round.ulSeed));
        facts.Field("parameter_sets", round.lSets);
        facts.Field("peak", round.dPeak);
        facts.Field("not_finite", round.lNotFinite);
        facts.Key("first_bad_block");
        if (round.lFirstBadBlock >= 0)
            facts.Integer(round.lFirstBadBlock);
        else
            facts.Null();
        facts.Field("threw", round.bThrew);
        facts.Field("state_loaded", round.bStateLoaded);
        facts.Field("state_differs", round.lStateDiffers);
        facts.EndObject();
        std::string found;
        if (round.lFirstBadBlock >= 0)
            found = (round.lNotFinite > 0 ? std::to_string(round.lNotFinite) + " samples not finite"
                                          : "peak " + Number(round.dPeak)) +
                    " from block " + std::to_string(round.lFirstBadBlock) + ", after parameter " +
                    std::to_string(round.lLastIndex) + " \"" +
                    plugin.GetParameterName(round.lLastIndex) + "\" = " + Number(round.fLastValue);
        if (round.lStateDiffers > 0)
            found += std::string(found.empty() ? "" : "; ") + "its state loaded into a fresh " +
                     "instance gives " + std::to_string(round.lStateDiffers) +
                     " other parameter values, first " + std::to_string(round.lFirstDiffering) +
                     " \"" + plugin.GetParameterName(round.lFirstDiffering) + "\": saved \"" +
                     round.strSaved + "\", loaded \"" + round.strLoaded + "\"";
        if (round.bThrew) found += std::string(found.empty() ? "" : "; ") + "threw";
        if (found.empty()) continue;
        // With seeds 7 to 9 and failures in 8 and 9, the note reads "2 of 3 rounds of random
        // parameter values: seed 8: ...".
        if (failed++ == 0) problem = "seed " + std::to_string(round.ulSeed) + ": " + found;
    }
    facts.EndArray();
    facts.Field("failed_rounds", failed);
    facts.EndObject();
    result.strFacts = facts.Text();
    const std::string what = std::to_string(std::max(repeat, 1L)) + " round" +
                             (repeat > 1 ? "s" : "") + " of random parameter values";
    if (failed == 0)
    {
        result.eResult = EResult::Pass;
        result.strNote = what + " from seed " + std::to_string(seed) +
                         ": finite, bounded, the state restores the values";
        return result;
    }
    result.eResult = EResult::Fail;
    result.strNote = std::to_string(failed) + " of " + what + ": " + problem;
    return result;
}
