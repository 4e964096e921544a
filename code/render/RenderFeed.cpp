// A MIDI file queued into the engine, and channels folded onto the engine's inputs: one version
// for the render tool and the Python module.
#include "RenderFeed.h"

#include <algorithm>

namespace nuv
{
// Converts a MIDI file's times from seconds to engine frames and queues its contents, and folds
// audio channels onto fewer rows by averaging. The two jobs share no state: queueing works on the
// engine, while folding touches only the buffers it is given.
int64_t MidiFileFrames(const SMidiFile& file, double rate)
{
    return FrameAt(file.dLengthSeconds, rate);
}

bool QueueMidiFile(CRenderEngine& engine, const SMidiFile& file, int64_t base, double rate,
                   std::string& error)
{
    bool all = true;
    // The error is copied while `all` is still true, so the first refusal's reason survives later
    // ones.
    const auto took = [&](bool queued)
    {
        if (!queued && all) error = engine.GetError();
        all = all && queued;
    };
    for (const SMidiTempo& tempo : file.vctTempos)
        took(engine.AddTempoChange(base + FrameAt(tempo.dSeconds, rate), tempo.Bpm()));
    for (const SMidiTimeSignature& signature : file.vctSignatures)
        took(engine.AddTimeSignature(base + FrameAt(signature.dSeconds, rate), signature.iNumerator,
                                     signature.iDenominator));
    for (const SMidiFileEvent& event : file.vctEvents)
    {
        const int64_t frame = base + FrameAt(event.dSeconds, rate);
        if (!event.vctSysEx.empty())
            took(engine.AddSysExEvent(frame, kSourceNodes, event.vctSysEx.data(),
                                      event.vctSysEx.size()));
        else
            took(engine.AddMidiEvent(frame, kSourceNodes, event.data, event.iSize));
    }
    return all;
}

void MixDown(const float* input, long channels, long frames, long channelStep, long frameStep,
             float* const* outputs, long inputs)
{
    // Also keeps the modulo and division by `inputs` below from dividing by zero.
    if (inputs < 1) return;
    const long used = std::min(channels, inputs);
    // The next loop adds into these rows, so they must start at zero.
    for (long c = 0; c < used; ++c)
        std::fill(outputs[c], outputs[c] + frames, 0.0f);
    for (long c = 0; c < channels; ++c)
    {
        float* target = outputs[c % inputs];
        const float* source = input + c * channelStep;
        for (long f = 0; f < frames; ++f)
            target[f] += source[f * frameStep];
    }
    for (long row = 0; row < used; ++row)
    {
        // Five channels on two inputs: 5 / 2 is 2 with 1 left over, so row 0 averages three
        // channels (0, 2, 4) and row 1 two (1, 3).
        const long folded = channels / inputs + (row < channels % inputs ? 1 : 0);
        if (folded < 2) continue;
        const float count = static_cast<float>(folded);
        float* target = outputs[row];
        for (long f = 0; f < frames; ++f)
            target[f] /= count;
    }
}
} // namespace nuv
