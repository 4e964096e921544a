// The figures of a render, walked in one order under one set of names, so that vst2-render's
// JSON report and the Python module's last_render dict report the same things: each gives a
// visitor that writes them in its own form.
#pragma once

#include "RenderRecords.h"

#include <cstdint>
#include <vector>

namespace nuv
{
class IFigureVisitor
{
public:
    virtual ~IFigureVisitor() = default;
    // A count: frames, events, samples.
    virtual void Count(const char* name, int64_t value) = 0;
    virtual void Seconds(const char* name, double value) = 0;
    virtual void Flag(const char* name, bool value) = 0;
    // A frame of the render, or -1 for none.
    virtual void Frame(const char* name, int64_t frame) = 0;
    // One count per output channel.
    virtual void Counts(const char* name, const std::vector<int64_t>& values) = 0;
};

// The whole render's: frames_in, frames_out, content_frames, tail_frames, latency,
// cpu_seconds, late_events, past_max_length.
void VisitRenderFigures(const SRenderFigures& figures, IFigureVisitor& visitor);
// One node's: cpu_seconds, latency, latency_max, latency_last, latency_changed, crashed,
// crash_frame, events_delivered, midi_out_events, midi_out_dropped, non_finite (per output
// channel), non_finite_samples, non_finite_frame.
void VisitNodeFigures(const SNodeFigures& figures, IFigureVisitor& visitor);

// The first node, in the order of `nodes`, that wrote a non-finite sample: where they began,
// since they pass on to the nodes after it. -1 when none did.
int FirstNonFiniteNode(const std::vector<SNodeFigures>& nodes);
} // namespace nuv
