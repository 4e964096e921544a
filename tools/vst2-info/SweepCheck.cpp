/*
 * Runs one plug-in instance through 35 pairs of sample rate and block size and then through blocks
 * of varying length, without loading it anew. Play and PlayVarying each prepare the plug-in, feed
 * it a sine and a held note, and let Take fold the block scans into an SSetting. CheckSweep judges
 * the settings only after all have been played, because the first one decides whether silence in
 * the others is a failure.
 */
#include "RealtimeSteps.h"

#include "AudioCheck.h"
#include "BlockDriver.h"
#include "CheckLevels.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The order matters: 44.1 kHz with blocks of 32 is played first and becomes the reference for
// whether the plug-in sounds at all.
const float kRates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
const long kBlocks[] = {32, 64, 128, 256, 512, 1024, 4096};
constexpr double kSecondsPerSetting = 0.08;
// Large blocks need this minimum: 0.08 s at 44.1 kHz is 3528 frames, less than one block of 4096,
// so 4 blocks (16384 frames) are played.
constexpr long kLeastBlocks = 4;
constexpr double kSilence = 1e-5; // -100 dB
// The varying blocks: within one prepared maximum, as hosts send them (a loop's end, a tempo
// change, a plug-in delay compensation).
constexpr long kVaryingMaximum = 512;
constexpr float kVaryingRate = 48000.0f;
constexpr double kVaryingSeconds = 0.25;

// What was asked of one setting and what came of it, summed over its blocks. Of the scan, Take
// fills only the peak and the count of samples not finite; the other fields keep their initial
// values.
struct SSetting
{
    SSetting(float rate, long block) : fRate(rate), lBlock(block) {}
    float fRate;
    long lBlock; // 0 for the varying blocks
    long lFrames = 0;
    SBlockScan scan;
    double dLatePeak = 0.0;
    bool bThrew = false;
};

// Gives "44.1 kHz/32" for a fixed block size and "48 kHz in varying blocks of 1 to 512" for a
// block size of 0.
std::string SettingName(const SSetting& setting)
{
    const std::string rate = FormatNumber("%g", setting.fRate / 1000.0f) + " kHz";
    return rate + (setting.lBlock > 0
                       ? "/" + std::to_string(setting.lBlock)
                       : " in varying blocks of 1 to " + std::to_string(kVaryingMaximum));
}

// `late`: the block is in the second half of the setting's run, where a plug-in that sounds
// at all sounds steadily (its first blocks may hold only a click of its start).
void Take(SSetting& setting, const SBlockScan& scan, bool late)
{
    setting.scan.dPeak = std::max(setting.scan.dPeak, scan.dPeak);
    setting.scan.lNotFinite += scan.lNotFinite;
    if (late) setting.dLatePeak = std::max(setting.dLatePeak, scan.dPeak);
}

// Plays one setting on the running instance: set, then the sine (a held note) for its length,
// long enough also to get past the latency the plug-in reports.
void Play(CVst2Plugin& plugin, SSetting& setting, double seconds)
{
    plugin.Initialize(setting.lBlock, setting.fRate);
    CBlockDriver driver(plugin, setting.lBlock);
    // Read after Initialize, since a latency may depend on the sample rate. A negative report
    // counts as 0, and the next line caps it at 1048576 frames so that an absurd value cannot make
    // the run endless.
    const long latency = std::max(plugin.GetLatency(), 0L);
    const long wanted = static_cast<long>(seconds * setting.fRate) + std::min(latency, 1L << 20);
    // Rounds up to whole blocks: 3528 frames in blocks of 32 make 111 blocks, so 3552 frames are
    // played.
    const long blocks = std::max(kLeastBlocks, (wanted + setting.lBlock - 1) / setting.lBlock);
    driver.Note(true);
    for (long b = 0; b < blocks; ++b)
    {
        driver.Sine(setting.lBlock, setting.fRate);
        if (!driver.Process(setting.lBlock)) setting.bThrew = true;
        // The latency's silence comes first and the late half reaches to the end of the run, so it
        // takes in the frames played after the latency.
        Take(setting, driver.Scan(setting.lBlock), 2 * b >= blocks);
    }
    driver.Note(false);
    setting.lFrames = blocks * setting.lBlock;
}

// Blocks of sizes from 1 to the prepared maximum in an order that repeats from run to run.
void PlayVarying(CVst2Plugin& plugin, SSetting& setting, double seconds)
{
    plugin.Initialize(kVaryingMaximum, kVaryingRate);
    CBlockDriver driver(plugin, kVaryingMaximum);
    const long wanted = static_cast<long>(seconds * kVaryingRate);
    unsigned long state = 12345;
    // The extremes come first, then the 0 hands over to the generator, whose first draw is 477
    // frames.
    const long firsts[] = {1, kVaryingMaximum, 2, kVaryingMaximum - 1, 0};
    driver.Note(true);
    for (long done = 0, b = 0; done < wanted; ++b)
    {
        long frames = b < 5 ? firsts[b] : 0;
        if (frames == 0)
        {
            // Unsigned arithmetic wraps by definition, and the size comes from bits 16 to 24, so
            // the sequence is the same whether unsigned long has 32 or 64 bits.
            state = state * 1103515245UL + 12345UL;
            frames = 1 + static_cast<long>((state >> 16) % kVaryingMaximum);
        }
        driver.Sine(frames, kVaryingRate);
        if (!driver.Process(frames)) setting.bThrew = true;
        Take(setting, driver.Scan(frames), 2 * done >= wanted);
        // The last block is not cut to fit, so the run may pass the wanted 12000 frames by up to
        // 511.
        done += frames;
        setting.lFrames = done;
    }
    driver.Note(false);
}
} // namespace

SStepResult CheckSweep(CVst2Plugin& plugin, int level)
{
    SStepResult result;
    if (plugin.m_lNumOutputs <= 0)
    {
        result.strNote = "no audio output";
        return result;
    }
    const double seconds = kSecondsPerSetting * (level >= kLongSweepFrom ? 4.0 : 1.0);
    std::vector<SSetting> settings;
    for (float rate : kRates)
        for (long block : kBlocks)
        {
            SSetting setting{rate, block};
            Play(plugin, setting, seconds);
            settings.push_back(setting);
        }
    SSetting varying{kVaryingRate, 0};
    PlayVarying(plugin, varying, kVaryingSeconds * (level >= kLongSweepFrom ? 4.0 : 1.0));
    settings.push_back(varying);

    // A plug-in silent at the first setting may stay silent at the others and still pass; one that
    // sounded there must sound at each.
    const bool sounds = settings.front().dLatePeak >= kSilence;
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("sounds_at_first", sounds);
    facts.Key("settings");
    facts.BeginArray();
    std::string problems;
    long failed = 0;
    for (const SSetting& setting : settings)
    {
        const bool silent = setting.dLatePeak < kSilence;
        facts.BeginObject();
        facts.Field("sample_rate", static_cast<long>(setting.fRate));
        facts.Key("block_size");
        if (setting.lBlock > 0)
            facts.Integer(setting.lBlock);
        else
            facts.String("varying");
        facts.Field("frames", setting.lFrames);
        facts.Field("peak", setting.scan.dPeak);
        facts.Field("not_finite", setting.scan.lNotFinite);
        facts.Field("silent", silent);
        facts.Field("threw", setting.bThrew);
        facts.EndObject();
        std::string problem;
        // One cause is named for each setting, the gravest first, since samples that are not
        // finite make the peak and the silence say little. A throw is added to whichever was
        // found.
        if (setting.scan.lNotFinite > 0)
            problem = std::to_string(setting.scan.lNotFinite) + " samples not finite";
        else if (setting.scan.dPeak > kLoudestSample)
            problem = "peak " + FormatNumber("%.3g", setting.scan.dPeak);
        else if (sounds && silent)
            problem = "silent";
        if (setting.bThrew) problem += std::string(problem.empty() ? "" : ", ") + "threw";
        if (problem.empty()) continue;
        // The note names the first three failed settings and ends in "; ..." if there are more,
        // while the facts list them all.
        if (failed++ < 3)
            problems +=
                std::string(problems.empty() ? "" : "; ") + SettingName(setting) + ": " + problem;
    }
    facts.EndArray();
    facts.Field("failed_settings", failed);
    facts.EndObject();
    result.strFacts = facts.Text();
    const long count = static_cast<long>(settings.size());
    if (failed == 0)
    {
        result.eResult = EResult::Pass;
        result.strNote = std::to_string(count) + " settings on the running instance: finite, " +
                         (sounds ? "sound at each" : "silent at the first");
        return result;
    }
    result.eResult = EResult::Fail;
    result.strNote = std::to_string(failed) + " of " + std::to_string(count) +
                     " settings: " + problems + (failed > 3 ? "; ..." : "");
    return result;
}
