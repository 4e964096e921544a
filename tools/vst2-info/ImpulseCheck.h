// The checks that measure a plug-in's answer to an impulse: the latency it reports against the
// frame its output starts at, and how long its output takes to decay below -96 dBFS (its tail).
#pragma once

#include "CheckSteps.h"

#include <string>

class CVst2Host;
class CVst2Plugin;

// Reported latency (initialDelay once processing has started) against the measured onset of
// the output of an impulse; a plug-in that reports another latency than it has fails with
// both numbers. Not applicable without audio input or output, or without output.
// Measured on a fresh instance of the plug-in at `path`; `plugin` is used when none loads.
SStepResult CheckLatency(CVst2Host& host, const std::string& path, CVst2Plugin& plugin);

// An impulse (an instrument: a short note) and then silence: passes when the output stays
// below -96 dBFS within 30 s of it, with the time it took; fails when it does not.
SStepResult CheckTail(CVst2Host& host, const std::string& path, CVst2Plugin& plugin);

// What the plug-in reports of itself once it has processed a few blocks of silence: its
// latency in frames, before processing and after.
struct SReportedLatency
{
    long lAtStart = 0;
    long lProcessing = 0;
};
SReportedLatency ReportedLatencyOnceProcessing(CVst2Plugin& plugin);
