#include "ImpulseCheck.h"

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
constexpr float kSampleRate = 44100.0f;
// Blocks of silence before the impulse: plug-ins with look-ahead (LSP's limiters, ZaMaximX2)
// report their latency only once processing has started.
constexpr long kPreRollBlocks = 8;
constexpr float kImpulse = 0.5f;
// The output counts as started where it first exceeds -60 dBFS, or four times the level the
// plug-in put out for silence, whichever is higher.
constexpr double kOnsetFloor = 1e-3;
// How far past the reported latency the onset is looked for.
constexpr long kOnsetSearchFrames = 44100;
constexpr long kMostLatency = 10 * 44100;
// How far past the onset the response's peak is looked for, and how close to the onset a peak
// makes the output a delayed copy of the impulse rather than a sound that builds up.
constexpr long kPeakSearchFrames = 8192;
constexpr long kCopyFrames = 2;
// -96 dBFS, and the limits of the tail's search.
constexpr double kTailFloor = 1.5848931924611134e-05;
constexpr double kTailLimitSeconds = 30.0;
constexpr double kQuietSeconds = 2.0; // quiet this long after the last loud frame: decayed
constexpr double kNoteSeconds = 0.1;
constexpr unsigned long kNoteOn = 0x90 | (60 << 8) | (100 << 16);
constexpr unsigned long kNoteOff = 0x80 | (60 << 8) | (0 << 16);

long Latency(CVst2Plugin& plugin)
{
    return plugin.GetLatency();
}

void Impulse(CDirectDriver& driver, float value)
{
    for (long c = 0; c < driver.Inputs(); ++c)
        driver.Input(c)[0] = value;
}

// The first frame of the last block whose output exceeds `floor`, or -1.
long FirstAbove(const CDirectDriver& driver, double floor)
{
    long first = -1;
    for (long c = 0; c < driver.Outputs(); ++c)
    {
        const float* out = driver.Output(c);
        for (long i = 0; i < driver.BlockSize() && (first < 0 || i < first); ++i)
            if (std::fabs(static_cast<double>(out[i])) > floor)
            {
                first = i;
                break;
            }
    }
    return first;
}

// The last frame of the last block whose output is at or above `floor`, or -1.
long LastAbove(const CDirectDriver& driver, double floor)
{
    long last = -1;
    for (long c = 0; c < driver.Outputs(); ++c)
    {
        const float* out = driver.Output(c);
        for (long i = driver.BlockSize() - 1; i > last; --i)
            if (!(std::fabs(static_cast<double>(out[i])) < floor))
            {
                last = i;
                break;
            }
    }
    return last;
}

std::string Seconds(double seconds)
{
    return FormatNumber("%.3f", seconds) + " s";
}

std::string TailSizeWord(long tail)
{
    if (tail == 0) return "unknown";
    if (tail == 1) return "none";
    return std::to_string(tail) + " frames";
}
} // namespace

SReportedLatency ReportedLatencyOnceProcessing(CVst2Plugin& plugin)
{
    SReportedLatency reported;
    reported.lAtStart = Latency(plugin);
    CDirectDriver driver(plugin, plugin.m_lBufferSize > 0 ? plugin.m_lBufferSize : kBlockSize);
    for (long b = 0; b < kPreRollBlocks; ++b)
        driver.Process();
    reported.lProcessing = Latency(plugin);
    return reported;
}

SStepResult CheckLatency(CVst2Host& host, const std::string& path, CVst2Plugin& loaded)
{
    CVst2Plugin* fresh = LoadFreshInstance(host, path);
    CVst2Plugin& plugin = fresh ? *fresh : loaded;
    SStepResult result;
    const long atLoad = Latency(plugin);
    plugin.Initialize(kBlockSize, kSampleRate);
    CDirectDriver driver(plugin, kBlockSize);
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("reported_at_load", atLoad);
    if (driver.Inputs() <= 0 || driver.Outputs() <= 0)
    {
        facts.Field("reported", Latency(plugin));
        facts.Key("measured");
        facts.Null();
        facts.EndObject();
        result.strFacts = facts.Text();
        result.strNote = driver.Inputs() <= 0 ? "no audio input" : "no audio output";
        return result;
    }
    double noise = 0.0;
    for (long b = 0; b < kPreRollBlocks; ++b)
    {
        driver.Process();
        noise = std::max(noise, driver.Peak());
    }
    const long reported = Latency(plugin);
    const double floor = std::max(kOnsetFloor, 4.0 * noise);
    const long search = std::min(std::max(reported, 0L), kMostLatency) + kOnsetSearchFrames;
    Impulse(driver, kImpulse);
    long measured = -1;
    long reportedAfter = reported;
    bool threw = false, finite = true;
    // The onset, and then the response's peak over the blocks up to the search's end: a
    // linear-phase filter rings before its peak, which is where its latency is.
    long peakFrame = -1;
    double peak = 0.0;
    for (long start = 0; start < search; start += kBlockSize)
    {
        threw = !driver.Process() || threw;
        finite = finite && driver.Finite();
        reportedAfter = Latency(plugin);
        const long first = FirstAbove(driver, floor);
        if (measured < 0 && first >= 0) measured = start + first;
        for (long c = 0; c < driver.Outputs(); ++c)
            for (long i = 0; i < kBlockSize; ++i)
            {
                const double level = std::fabs(static_cast<double>(driver.Output(c)[i]));
                if (!(level > peak)) continue;
                peak = level;
                peakFrame = start + i;
            }
        if (measured >= 0 && start > measured + kPeakSearchFrames) break;
    }
    facts.Field("reported", reported);
    facts.Field("reported_after_impulse", reportedAfter);
    facts.Key("measured");
    if (measured >= 0)
        facts.Integer(measured);
    else
        facts.Null();
    facts.Key("peak_frame");
    if (peakFrame >= 0)
        facts.Integer(peakFrame);
    else
        facts.Null();
    facts.Field("onset_level", floor);
    facts.Field("finite", finite);
    facts.Field("threw", threw);
    facts.EndObject();
    result.strFacts = facts.Text();
    if (!finite)
    {
        result.eResult = EResult::Fail;
        result.strNote = "reports " + std::to_string(reported) +
                         " frames; the output of an impulse is not finite";
        return result;
    }
    if (measured < 0)
    {
        result.strNote =
            "reports " + std::to_string(reported) + " frames; no output from an impulse to measure";
        return result;
    }
    const bool linearPhase = reported > 0 && peakFrame == reported;
    if ((measured == reported || linearPhase) && reportedAfter == reported)
    {
        result.eResult = EResult::Pass;
        result.strNote = std::to_string(reported) + " frames, reported and measured";
        if (atLoad != reported)
            result.strNote += " (" + std::to_string(atLoad) + " before processing)";
        return result;
    }
    if (reported == 0 && measured > 0 && peakFrame - measured > kCopyFrames &&
        reportedAfter == reported)
    {
        // Sound that starts late and builds up (a reverb or echo without its dry signal, a
        // room's distance) is the effect itself, not a delay a host should make up for.
        result.strNote = "reports 0 frames; the output starts at frame " +
                         std::to_string(measured) + " and peaks at " + std::to_string(peakFrame) +
                         ": a delayed effect, not a latency";
        return result;
    }
    result.eResult = EResult::Fail;
    result.strNote = "reports " + std::to_string(reported) + " frames, measured " +
                     std::to_string(measured) + " from an impulse";
    if (reportedAfter != reported)
        result.strNote += "; reports " + std::to_string(reportedAfter) + " after it";
    return result;
}

SStepResult CheckTail(CVst2Host& host, const std::string& path, CVst2Plugin& loaded)
{
    CVst2Plugin* fresh = LoadFreshInstance(host, path);
    CVst2Plugin& plugin = fresh ? *fresh : loaded;
    SStepResult result;
    plugin.Initialize(kBlockSize, kSampleRate);
    CDirectDriver driver(plugin, kBlockSize);
    const long tailSize = plugin.GetTailSize();
    const bool instrument = driver.Inputs() <= 0 && plugin.m_bWantsMidi;
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("reported_tail", tailSize);
    facts.Field("excitation", instrument ? "note" : "impulse");
    if (driver.Outputs() <= 0 || (driver.Inputs() <= 0 && !instrument))
    {
        facts.Key("seconds");
        facts.Null();
        facts.EndObject();
        result.strFacts = facts.Text();
        result.strNote = driver.Outputs() <= 0 ? "no audio output" : "no audio input and no MIDI";
        return result;
    }
    double before = 0.0;
    for (long b = 0; b < kPreRollBlocks / 2; ++b)
    {
        driver.Process();
        before = std::max(before, driver.Peak());
    }
    if (!instrument && !(before < kTailFloor))
    {
        // It sounds without any input (a generator, noise added on purpose): no tail to time.
        facts.Key("seconds");
        facts.Null();
        facts.Field("level_without_input", before);
        facts.EndObject();
        result.strFacts = facts.Text();
        result.strNote = "sounds without input (peak " + FormatNumber("%.3g", before) +
                         " in silence): no tail to measure";
        return result;
    }
    // The tail counts from the end of the excitation: the impulse's frame, or the note's end.
    // Events reach the plug-in at the start of the next block: the note ends on a block's edge.
    const long noteFrames =
        (static_cast<long>(kNoteSeconds * kSampleRate) + kBlockSize - 1) / kBlockSize * kBlockSize;
    long excitationEnd = 0;
    if (instrument)
    {
        plugin.ProcessEvents(std::vector<SMidiMsg>{{kNoteOn, 0, -1}});
        excitationEnd = noteFrames;
    }
    else
        Impulse(driver, kImpulse);
    const long limit = excitationEnd + static_cast<long>(kTailLimitSeconds * kSampleRate);
    const long quiet = static_cast<long>(kQuietSeconds * kSampleRate);
    long lastLoud = -1;
    long frame = 0;
    bool threw = false, finite = true;
    double peak = 0.0;
    for (; frame < limit; frame += kBlockSize)
    {
        if (instrument && frame == noteFrames)
            plugin.ProcessEvents(std::vector<SMidiMsg>{{kNoteOff, 0, -1}});
        threw = !driver.Process() || threw;
        finite = finite && driver.Finite();
        peak = std::max(peak, driver.Peak());
        const long last = LastAbove(driver, kTailFloor);
        if (last >= 0) lastLoud = frame + last;
        if (frame + kBlockSize >= excitationEnd && frame + kBlockSize - 1 - lastLoud >= quiet)
        {
            frame += kBlockSize;
            break;
        }
    }
    const bool decayed = frame < limit || frame - 1 - lastLoud >= quiet;
    const double seconds =
        static_cast<double>(std::max(lastLoud + 1 - excitationEnd, 0L)) / kSampleRate;
    facts.Key("seconds");
    if (decayed)
        facts.Number(seconds);
    else
        facts.Null();
    facts.Field("decayed", decayed);
    facts.Field("limit_seconds", kTailLimitSeconds);
    facts.Field("floor_dbfs", -96.0);
    facts.Field("peak", peak);
    facts.Field("finite", finite);
    facts.Field("threw", threw);
    facts.EndObject();
    result.strFacts = facts.Text();
    const std::string what = instrument ? "a note's release" : "an impulse";
    const std::string reported = "; reports " + TailSizeWord(tailSize);
    if (!finite)
    {
        result.eResult = EResult::Fail;
        result.strNote = what + ": output not finite";
        return result;
    }
    if (!decayed)
    {
        result.eResult = EResult::Fail;
        result.strNote = what + " does not decay below -96 dBFS within " +
                         FormatNumber("%.0f", kTailLimitSeconds) + " s" + reported;
        return result;
    }
    result.eResult = EResult::Pass;
    result.strNote = what + " decays below -96 dBFS in " + Seconds(seconds) + reported;
    return result;
}
