/*
 * Renders about a second of the same input through three new instances of a plug-in, one in place
 * and two in the direct form, and compares the recordings sample by sample. The two direct renders
 * set the yardstick: only when they agree does a deviation of the in-place one say something about
 * the in-place form. CheckInPlace loads and initialises the instances, Render drives each through
 * a CDirectDriver fed by FillInput, and Compare finds the largest difference. The outcome goes out
 * as JSON facts and as a note.
 */
#include "InPlaceCheck.h"

#include "DirectDriver.h"
#include "JsonWriter.h"
#include "NumberText.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
constexpr long kBlocks = 86; // about a second
constexpr double kFrequency = 220.0;
constexpr double kSame = 1e-6; // outputs closer than this agree
constexpr unsigned long kNoteOn = 0x90 | (60 << 8) | (100 << 16);

// The same input for every instance: a sine and a little noise from a fixed sequence, and a
// pause, so that effects with memory (echoes, reverbs) are heard on their own too.
void FillInput(CDirectDriver& driver, long block)
{
    // Seeded from the block number alone, so each render gets identical noise without state kept
    // between calls. The sequence runs on from channel to channel, so the channels of a block get
    // different noise.
    unsigned long seed = 12345u + static_cast<unsigned long>(block) * 7919u;
    for (long c = 0; c < driver.Inputs(); ++c)
    {
        float* in = driver.Input(c);
        for (long i = 0; i < kBlockSize; ++i)
        {
            const long frame = block * kBlockSize + i;
            seed = seed * 1103515245u + 12345u;
            const double noise = static_cast<double>((seed >> 16) & 0x7fff) / 32767.0 - 0.5;
            // True for the first 22050 frames: block 43 starts at 22016, so its first 34 frames
            // still sound and the rest of the render is silent.
            const bool sounding = frame < static_cast<long>(kSampleRate / 2);
            in[i] = sounding ? static_cast<float>(
                                   0.5 * std::sin(2.0 * M_PI * kFrequency * frame / kSampleRate) +
                                   0.1 * noise)
                             : 0.0f;
        }
    }
}

struct SRender
{
    std::vector<std::vector<float>> vctChannels;
    bool bThrew = false;
    bool bFinite = true;
};

// Plays kBlocks blocks through the plug-in, which must be initialised already, and appends each
// output block to its channel: 86 * 512 = 44032 samples per output. One failed or non-finite block
// marks the whole render, but rendering goes on, so the channels keep their full length.
SRender Render(CVst2Plugin& plugin, bool inPlace)
{
    SRender render;
    CDirectDriver driver(plugin, kBlockSize);
    render.vctChannels.assign(static_cast<size_t>(driver.Outputs()), {});
    if (plugin.m_bWantsMidi) plugin.ProcessEvents(std::vector<SMidiMsg>{{kNoteOn, 0, -1}});
    for (long b = 0; b < kBlocks; ++b)
    {
        FillInput(driver, b);
        const bool ok = inPlace ? driver.ProcessInPlace() : driver.Process();
        render.bThrew = render.bThrew || !ok;
        render.bFinite = render.bFinite && driver.Finite();
        for (long c = 0; c < driver.Outputs(); ++c)
            render.vctChannels[static_cast<size_t>(c)].insert(
                render.vctChannels[static_cast<size_t>(c)].end(), driver.Output(c),
                driver.Output(c) + kBlockSize);
    }
    return render;
}

struct SDifference
{
    double dLargest = 0.0;
    long lFrame = -1;
    long lChannel = -1;
    double dPeak = 0.0; // of the first render
};

// Takes `a` as the reference: the peak comes from it alone. The position is that of the first
// sample, going channel by channel, with the largest difference; identical renders leave frame and
// channel at -1.
SDifference Compare(const SRender& a, const SRender& b)
{
    SDifference d;
    for (size_t c = 0; c < a.vctChannels.size() && c < b.vctChannels.size(); ++c)
        for (size_t i = 0; i < a.vctChannels[c].size() && i < b.vctChannels[c].size(); ++i)
        {
            const double x = a.vctChannels[c][i], y = b.vctChannels[c][i];
            if (std::isfinite(x)) d.dPeak = std::max(d.dPeak, std::fabs(x));
            // Two non-finite samples count as equal. One against a finite sample counts as 1e9,
            // far above kSame, because a plain subtraction could give a NaN, which no comparison
            // would pick out.
            const double difference = std::isfinite(x) && std::isfinite(y)
                                          ? std::fabs(x - y)
                                          : (std::isfinite(x) == std::isfinite(y) ? 0.0 : 1e9);
            if (difference <= d.dLargest) continue;
            d.dLargest = difference;
            d.lFrame = static_cast<long>(i);
            d.lChannel = static_cast<long>(c);
        }
    return d;
}

void WriteDifference(CJsonWriter& facts, const char* key, const SDifference& d)
{
    facts.Key(key);
    facts.BeginObject();
    facts.Field("largest", d.dLargest);
    facts.Field("frame", d.lFrame);
    facts.Field("channel", d.lChannel);
    facts.Field("peak", d.dPeak);
    facts.EndObject();
}

} // namespace

SStepResult CheckInPlace(CVst2Host& host, const std::string& path, CVst2Plugin& plugin)
{
    SStepResult result;
    CJsonWriter facts(true);
    facts.BeginObject();
    if (plugin.m_lNumInputs <= 0 || plugin.m_lNumOutputs <= 0)
    {
        facts.Key("in_place_safe");
        facts.Null();
        facts.EndObject();
        result.strFacts = facts.Text();
        result.strNote = plugin.m_lNumInputs <= 0 ? "no audio input" : "no audio output";
        return result;
    }
    // Fresh instances, so that none carries what the steps before played through it.
    CVst2Plugin* first = LoadFreshInstance(host, path);
    CVst2Plugin* second = first ? LoadFreshInstance(host, path) : nullptr;
    CVst2Plugin* third = second ? LoadFreshInstance(host, path) : nullptr;
    // Each load is tried only after the one before succeeded, so testing the third covers all
    // three.
    if (!third)
    {
        facts.Key("in_place_safe");
        facts.Null();
        facts.EndObject();
        result.strFacts = facts.Text();
        result.strNote = "no three more instances to compare";
        return result;
    }
    for (CVst2Plugin* instance : {first, second, third})
        instance->Initialize(kBlockSize, kSampleRate);
    const SRender inPlace = Render(*first, true);
    const SRender direct = Render(*second, false);
    const SRender again = Render(*third, false);
    const SDifference between = Compare(direct, again);
    const SDifference forms = Compare(direct, inPlace);
    // The in-place render is left out here: where it alone is not finite, Compare gives 1e9 and
    // the check fails.
    const bool finite = direct.bFinite && again.bFinite;
    const bool deterministic = finite && between.dLargest <= kSame;
    const bool safe = forms.dLargest <= kSame;
    facts.Key("in_place_safe");
    // Without two agreeing direct renders the comparison proves nothing, so the fact is null
    // rather than false.
    if (deterministic)
        facts.Bool(safe);
    else
        facts.Null();
    facts.Field("deterministic", deterministic);
    WriteDifference(facts, "direct_vs_direct", between);
    WriteDifference(facts, "in_place_vs_direct", forms);
    facts.Field("threw", inPlace.bThrew || direct.bThrew || again.bThrew);
    facts.EndObject();
    result.strFacts = facts.Text();
    // Tested before determinism, because `deterministic` is also false for non-finite output and
    // the note would then give the wrong reason.
    if (!finite)
    {
        result.strNote = "the output is not finite in the direct form: nothing to compare";
        return result;
    }
    if (!deterministic)
    {
        result.strNote = "not deterministic: two instances in the direct form differ by up to " +
                         FormatNumber("%.3g", between.dLargest);
        return result;
    }
    if (safe)
    {
        result.eResult = EResult::Pass;
        result.strNote = "in place and direct give the same output";
        return result;
    }
    result.eResult = EResult::Fail;
    result.strNote = "not in-place safe: in place differs from direct by up to " +
                     FormatNumber("%.3g", forms.dLargest) + " (peak " +
                     FormatNumber("%.3g", forms.dPeak) + ") at frame " +
                     std::to_string(forms.lFrame) + ", channel " + std::to_string(forms.lChannel);
    return result;
}
