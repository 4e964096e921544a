// What the tool settles around a render, before the engine runs.
#include "RenderAdjustments.h"

#include "AudioFiles.h"
#include "MidiFile.h"
#include "NumberText.h"
#include "RenderEngine.h"
#include "Vst2Plugin.h"

void ApplyTransport(const SRenderOptions& options, nuv::CRenderEngine& engine)
{
    // Zero or less means the option was not given; the tempo and the time signature are
    // independent of each other.
    if (options.dTempo > 0) engine.AddTempoChange(0, options.dTempo);
    if (options.iBeats > 0) engine.AddTimeSignature(0, options.iBeats, options.iBeatUnit);
}

bool KeepOutputChannels(const SRenderOptions& options, long available, long& kept,
                        std::string& error)
{
    // Set before any check, so without --channels all outputs are kept. With 8 available,
    // --channels 2 keeps 2 and --channels 10 fails, leaving `kept` at 8.
    kept = available;
    if (options.lChannels <= 0) return true;
    // The reason starts with "has", so it reads properly only after a plug-in's name put in front
    // of it.
    if (options.lChannels > available)
        return (error = "has " + std::to_string(available) + " outputs, fewer than --channels " +
                        std::to_string(options.lChannels)),
               false;
    kept = options.lChannels;
    return true;
}

void KeepAutomationWithinTheContent(const SRenderOptions& options, int64_t contentFrames,
                                    double rate,
                                    std::vector<std::vector<SParameterChange>>& automations,
                                    SFileFigures& figures)
{
    // With a tail of any kind the points stay as they are.
    if (options.eTail != ETail::kNone) return;
    // Automations and plug-ins are matched by position, and the shorter of the two lists bounds
    // the loop.
    for (size_t node = 0; node < automations.size() && node < options.vctPlugins.size(); ++node)
    {
        std::vector<SParameterChange>& changes = automations[node];
        std::vector<SParameterChange> kept;
        // Compared in frames, not seconds, and strictly: for content of 48000 frames a point on
        // frame 47999 stays, while one on frame 48000 is already past the end.
        for (const SParameterChange& change : changes)
            if (nuv::FrameAt(change.dSeconds, rate) < contentFrames) kept.push_back(change);
        const size_t dropped = changes.size() - kept.size();
        if (dropped == 0) continue;
        // Replaces the list in place; the points that remain keep their order.
        changes.swap(kept);
        figures.vctWarnings.push_back(
            options.vctPlugins[node].strPath + ": --automate: " + std::to_string(dropped) +
            (dropped == 1 ? " point" : " points") + " at or after the end of the input (" +
            FormatNumber("%.6g", static_cast<double>(contentFrames) / rate) +
            " s) ignored, as --tail 0 keeps the input's length");
    }
}

void NoteTruncatedInput(const SRenderJob& job, const CAudioInput& audio, SFileFigures& figures)
{
    // Without an audio input, as in a render from MIDI alone, `audio` is not asked at all.
    if (job.strInput.empty() || !audio.Truncated()) return;
    figures.bInputTruncated = true;
    figures.vctWarnings.push_back(job.strInput + ": cut short: " + audio.Truncation() + "; the " +
                                  std::to_string(audio.Frames()) +
                                  " frames that are there are rendered");
}

void NoteEffectWithoutAudio(const SRenderJob& job, CVst2Plugin* first, const std::string& path,
                            long inputs, SFileFigures& figures)
{
    // The null test has to stand before IsInstrument; a null `first` gives no warning. A plug-in
    // without audio inputs has none to be left silent, so it is passed over too.
    if (!job.strInput.empty() || inputs <= 0 || !first || first->IsInstrument()) return;
    figures.vctWarnings.push_back(path + ": an effect (" + std::to_string(inputs) +
                                  " audio inputs, not an instrument) that gets only MIDI from " +
                                  job.strMidi + ": its inputs get silence (give -i FILE)");
}
