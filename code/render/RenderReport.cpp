// The one walk of a render's figures that the tool's report and the Python dict both make.
#include "RenderReport.h"

#include <cstddef>

namespace nuv
{
// Each figure goes to the visitor in one call chosen by its kind, in the order written here, so a
// visitor that writes as it is called takes its output order from these lines. subBlocks is not
// passed on.
void VisitRenderFigures(const SRenderFigures& figures, IFigureVisitor& visitor)
{
    visitor.Count("frames_in", figures.framesIn);
    visitor.Count("frames_out", figures.framesOut);
    visitor.Count("content_frames", figures.contentFrames);
    visitor.Count("tail_frames", figures.tailFrames);
    visitor.Count("latency", figures.latency);
    visitor.Seconds("cpu_seconds", figures.cpuSeconds);
    visitor.Count("late_events", figures.lateEvents);
    visitor.Count("past_max_length", figures.pastMaxLength);
}

// The failure text is not passed on, as IFigureVisitor has no method for text: a caller that wants
// it reads it from the figures.
void VisitNodeFigures(const SNodeFigures& figures, IFigureVisitor& visitor)
{
    visitor.Seconds("cpu_seconds", figures.cpuSeconds);
    visitor.Count("latency", figures.latencyFirst);
    visitor.Count("latency_max", figures.latencyMax);
    visitor.Count("latency_last", figures.latencyLast);
    visitor.Flag("latency_changed", figures.latencyChanged);
    visitor.Flag("crashed", figures.crashed);
    // Without the crashed flag the visitor gets -1, whatever crashFrame holds.
    visitor.Frame("crash_frame", figures.crashed ? figures.crashFrame : -1);
    visitor.Count("events_delivered", figures.eventsDelivered);
    visitor.Count("midi_out_events", figures.midiOutEvents);
    visitor.Count("midi_out_dropped", figures.midiOutDropped);
    visitor.Counts("non_finite", figures.nonFinite);
    visitor.Count("non_finite_samples", figures.nonFiniteSamples);
    visitor.Frame("non_finite_frame", figures.nonFiniteFrame);
}

int FirstNonFiniteNode(const std::vector<SNodeFigures>& nodes)
{
    // The lowest index wins, not the largest count: sums of 0, 3 and 5 give 1. An empty list gives
    // -1.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].nonFiniteSamples > 0) return static_cast<int>(i);
    return -1;
}
} // namespace nuv
