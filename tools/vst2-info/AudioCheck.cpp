/*
 * Renders short stretches of audio through a plug-in and judges the output. CheckAudio runs two
 * block size and sample rate settings, each in place and then with separate buffers; Drive feeds
 * the blocks and Scan gathers peak and non-finite counts into an SRun. The collected runs then
 * become JSON facts and a readable note. Non-finite samples, a peak above kLoudestSample or a
 * raised crash flag fail the check, while silence is only reported.
 */
#include "AudioCheck.h"
#include "NumberText.h"

#include "JsonWriter.h"
#include "Vst2Plugin.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double kSeconds = 0.4;
constexpr double kNoteOffSeconds = 0.2;
constexpr double kFrequency = 440.0;
constexpr float kAmplitude = 0.5f;
constexpr double kSilence = 1e-5; // -100 dB
// Packed with the status in the low byte, then note 60 and velocity 100: 0x643c90.
constexpr unsigned long kNoteOn = 0x90 | (60 << 8) | (100 << 16);
constexpr unsigned long kNoteOff = 0x80 | (60 << 8) | (0 << 16);

// The first three fields are the settings, given in this order by CheckAudio's braces; the rest
// are results filled in by Scan and Drive.
struct SRun
{
    long lBlockSize;
    float fSampleRate;
    bool bInPlace;
    double dPeak = 0.0;
    long lNotFinite = 0;
    bool bThrew = false;
};

struct SSignal
{
    double dPhase = 0.0;
    double dStep;
    // Radians per sample, about 0.0627 for 440 Hz at 44100 Hz.
    explicit SSignal(float rate) : dStep(2.0 * M_PI * kFrequency / rate) {}
    void Fill(float* samples, long frames, double startPhase)
    {
        for (long i = 0; i < frames; ++i)
            samples[i] = kAmplitude * static_cast<float>(std::sin(startPhase + dStep * i));
    }
};

void Scan(SRun& run, float* const* channels, long count, long frames)
{
    for (long c = 0; c < count; ++c)
    {
        if (!channels[c]) continue;
        for (long i = 0; i < frames; ++i)
        {
            const double sample = channels[c][i];
            // Non-finite samples are counted but kept out of the peak, so the peak itself stays
            // finite.
            if (!std::isfinite(sample))
                ++run.lNotFinite;
            else
                run.dPeak = std::max(run.dPeak, std::fabs(sample));
        }
    }
}

void Drive(CVst2Plugin& plugin, SRun& run)
{
    const long block = run.lBlockSize;
    // Whole blocks only: 0.4 s at 44100 Hz is 17640 samples, which gives 34 blocks of 512, with
    // the note off before block 17.
    const long blocks = static_cast<long>(kSeconds * run.fSampleRate / block);
    const long noteOffBlock = static_cast<long>(kNoteOffSeconds * run.fSampleRate / block);
    const bool midi = plugin.m_bWantsMidi;
    // A negative count is raised to 0, because the cast to size_t below would turn it into a huge
    // vector size.
    const long inputs = std::max(plugin.m_lNumInputs, 0L);
    const long outputs = std::max(plugin.m_lNumOutputs, 0L);
    SSignal signal(run.fSampleRate);

    std::vector<std::vector<float>> in(static_cast<size_t>(inputs), std::vector<float>(block));
    std::vector<std::vector<float>> out(static_cast<size_t>(outputs), std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& channel : in)
        inPointers.push_back(channel.data());
    for (auto& channel : out)
        outPointers.push_back(channel.data());

    // Cleared here and read after the last block, so that bThrew speaks for this run alone.
    plugin.m_bCrashed = false;
    for (long b = 0; b < blocks; ++b)
    {
        if (midi && (b == 0 || b == noteOffBlock))
            plugin.ProcessEvents(std::vector<SMidiMsg>{{b == 0 ? kNoteOn : kNoteOff, 0, -1}});
        // The phase comes from the absolute sample index, so the sine continues without a jump
        // from one block to the next.
        const double phase = signal.dStep * static_cast<double>(b * block);
        if (run.bInPlace)
        {
            float** buffers = plugin.m_ppOutputBuffers;
            const long count = plugin.m_lNumOutputBuffers;
            // In place, the plug-in's output buffers also carry its input: the first `inputs` of
            // them get the sine and the others are cleared. A null buffer array skips the loop.
            for (long c = 0; buffers && c < count; ++c)
            {
                if (c < inputs)
                    signal.Fill(buffers[c], block, phase);
                else
                    std::fill(buffers[c], buffers[c] + block, 0.0f);
            }
            long produced = 0;
            float** result = plugin.Process(block, produced);
            // Channels are scanned only up to the smaller of what Process reported and the number
            // of buffers.
            if (result) Scan(run, result, std::min(produced, count), block);
        }
        else
        {
            for (auto& channel : in)
                signal.Fill(channel.data(), block, phase);
            // Cleared for each block, so a channel the plug-in leaves unwritten counts as silence
            // and not as the previous block's sound.
            for (auto& channel : out)
                std::fill(channel.begin(), channel.end(), 0.0f);
            plugin.Process(inPointers.data(), outPointers.data(), block);
            Scan(run, outPointers.data(), outputs, block);
        }
    }
    run.bThrew = plugin.m_bCrashed;
}

std::string RunName(const SRun& run)
{
    return std::string(run.bInPlace ? "in-place" : "direct") + " at " +
           std::to_string(static_cast<long>(run.fSampleRate)) + " Hz/" +
           std::to_string(run.lBlockSize);
}
} // namespace

SStepResult CheckAudio(CVst2Plugin& plugin)
{
    std::vector<SRun> runs;
    for (const auto& setting : {std::make_pair(512L, 44100.0f), std::make_pair(64L, 96000.0f)})
    {
        // Called once per setting, so the direct run follows the in-place run without another
        // Initialize.
        plugin.Initialize(setting.first, setting.second);
        for (bool inPlace : {true, false})
        {
            SRun run{setting.first, setting.second, inPlace};
            Drive(plugin, run);
            runs.push_back(run);
        }
    }

    SStepResult result;
    result.eResult = EResult::Pass;
    std::string problems;
    bool sound = false;
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("midi", plugin.m_bWantsMidi);
    facts.Key("runs");
    facts.BeginArray();
    for (const SRun& run : runs)
    {
        const bool silent = run.dPeak < kSilence;
        // One audible run is enough: the overall "silent" fact is true only when all the runs were
        // silent.
        sound = sound || !silent;
        facts.BeginObject();
        facts.Field("form", run.bInPlace ? "in-place" : "direct");
        facts.Field("sample_rate", static_cast<long>(run.fSampleRate));
        facts.Field("block_size", run.lBlockSize);
        facts.Field("peak", run.dPeak);
        facts.Field("not_finite", run.lNotFinite);
        facts.Field("silent", silent);
        facts.Field("threw", run.bThrew);
        facts.EndObject();
        std::string problem;
        // Non-finite samples are named in preference to a high peak; an exception is added to
        // either, as in "peak 12, threw an exception".
        if (run.lNotFinite > 0)
            problem = std::to_string(run.lNotFinite) + " samples not finite";
        else if (run.dPeak > kLoudestSample)
        {
            problem = "peak " + FormatNumber("%.3g", run.dPeak);
        }
        if (run.bThrew) problem += std::string(problem.empty() ? "" : ", ") + "threw an exception";
        if (problem.empty()) continue;
        result.eResult = EResult::Fail;
        problems += std::string(problems.empty() ? "" : "; ") + RunName(run) + ": " + problem;
    }
    facts.EndArray();
    facts.Field("silent", !sound);
    facts.EndObject();
    result.strFacts = facts.Text();
    const std::string what = plugin.m_bWantsMidi ? "note on and off" : "sine";
    // Without problems this reads like "sine: finite, sound"; otherwise it lists the failing runs,
    // like "direct at 96000 Hz/64: 3 samples not finite".
    result.strNote =
        problems.empty() ? what + ": finite, " + (sound ? "sound" : "silent") : problems;
    return result;
}
