// A render through the bindings on its engine, without the GIL: the timed input queued from
// where the call starts, the input rendered into the output array, and for a whole render the
// rest, the latency and the tail.
#include "RenderRequest.h"

#include "RenderFeed.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace nuvpy
{
namespace
{
// The MIDI file, the events, the changes and the tail, from frame `base` on. Held to
// max_length before the render, so only a SysEx message is refused here: when the SysEx bytes
// queued and not yet delivered would pass the engine's bound. ValueError naming the first one
// refused (the rest is queued all the same), before anything renders.
void QueueTimedInput(const SRenderRequest& request, nuv::CRenderEngine& engine, int64_t base)
{
    std::string error;
    if (request.bHasMidiFile &&
        !nuv::QueueMidiFile(engine, request.MidiFile, base, request.dSampleRate, error))
        error = "an event of the MIDI file was not queued: " + error;
    for (nuv::SRenderMidiEvent event : request.vctEvents)
    {
        event.frame += base;
        const bool queued =
            event.sysexSize > 0
                ? engine.AddSysExEvent(event.frame, event.node,
                                       request.vctSysEx.data() + event.sysexOffset, event.sysexSize)
                : engine.AddMidiEvent(event);
        if (!queued && error.empty())
            error = "the MIDI message at frame " + std::to_string(event.frame - base) +
                    " was not queued: " + engine.GetError();
    }
    for (nuv::SRenderParameterChange change : request.vctChanges)
    {
        change.frame += base;
        engine.AddParameterChange(change);
    }
    engine.SetTail(request.Tail);
    if (!error.empty()) throw pybind11::value_error("process: " + error);
}

// The MIDI the nodes sent during the engine's last call, at frames from `base`.
void TakeMidiOut(const nuv::CRenderEngine& engine, int64_t base, SRenderResult& result)
{
    for (nuv::SRenderMidiOut event : engine.GetMidiOutput())
    {
        event.frame -= base;
        if (const unsigned char* bytes = engine.GetMidiOutputSysEx(event))
        {
            event.sysexOffset = static_cast<uint32_t>(result.vctMidiOutSysEx.size());
            result.vctMidiOutSysEx.insert(result.vctMidiOutSysEx.end(), bytes,
                                          bytes + event.sysexSize);
        }
        result.vctMidiOut.push_back(event);
    }
}

// The input, or for a streaming call without one, silence as long as the content.
void RenderInput(const SRenderRequest& request, nuv::CRenderEngine& engine, COutputSink& sink,
                 int64_t base, SRenderResult& result)
{
    long frames = request.lFrames;
    std::vector<const float*> inputs;
    for (long c = 0; c < request.lChannels; ++c)
        inputs.push_back(request.pInput + c * request.lFrames);
    if (!request.pInput && !request.bReset) frames = static_cast<long>(request.lContentFrames);
    if (frames <= 0) return;
    float* const* room = sink.Room(frames);
    sink.Advance(engine.Process(inputs.empty() ? nullptr : inputs.data(),
                                static_cast<long>(inputs.size()), room, frames));
    TakeMidiOut(engine, base, result);
}

// The content's end, the latency and the tail: into the array while it has room, then through
// a block of scratch rows that is appended.
void FinishInto(nuv::CRenderEngine& engine, COutputSink& sink, int64_t base, SRenderResult& result)
{
    const long step = 65536;
    const long channels = engine.GetOutputChannels();
    std::vector<std::vector<float>> scratch;
    std::vector<float*> scratchRows;
    for (;;)
    {
        const long space = sink.Space();
        if (space > 0)
        {
            const long got = engine.Finish(sink.Room(space), space);
            sink.Advance(got);
            TakeMidiOut(engine, base, result);
            if (got == 0) break;
            continue;
        }
        if (scratch.empty())
        {
            scratch.assign(static_cast<size_t>(channels), std::vector<float>(step));
            for (std::vector<float>& row : scratch)
                scratchRows.push_back(row.data());
        }
        const long got = engine.Finish(scratchRows.data(), step);
        TakeMidiOut(engine, base, result);
        if (got == 0) break;
        float* const* room = sink.Room(got);
        for (long c = 0; c < channels; ++c)
            std::memcpy(room[c], scratchRows[static_cast<size_t>(c)],
                        static_cast<size_t>(got) * sizeof(float));
        sink.Advance(got);
    }
}
} // namespace

void RenderLocked(SRenderRequest& request, nuv::CRenderEngine& engine, bool fresh,
                  COutputSink& sink, SRenderResult& result)
{
    const bool reset = request.bReset;
    if (reset && !fresh) engine.Reset();
    // A streaming call renders all it is given, so that its output has its length and a
    // parameter set before the next call applies from that call's first frame.
    engine.SetRenderEachCall(!reset);
    engine.SetMaxLength(request.lMaxFrames);
    const int64_t base = reset ? 0 : engine.GetFigures().framesIn;
    QueueTimedInput(request, engine, base);
    RenderInput(request, engine, sink, base, result);
    if (reset || request.bFinish)
    {
        engine.SetContentLength(std::max<int64_t>(request.lContentFrames, request.lFrames));
        FinishInto(engine, sink, base, result);
    }
    result.Figures = engine.GetFigures();
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        result.vctNodeFigures.push_back(engine.GetNodeFigures(node));
}
void KeepLastRender(SLastRender& last, const SRenderResult& result, std::vector<std::string> names,
                    bool continued)
{
    last.bContinued = continued && last.bValid;
    if (last.bContinued)
    {
        last.Previous = last.Figures;
        last.vctPrevious = last.vctNodes;
    }
    last.bValid = true;
    last.Figures = result.Figures;
    last.vctNodes = result.vctNodeFigures;
    last.vctNames = std::move(names);
    last.vctMidiOut = result.vctMidiOut;
    last.vctMidiOutSysEx = result.vctMidiOutSysEx;
}
} // namespace nuvpy
