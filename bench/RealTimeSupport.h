// What the real-time benchmarks share: the probe plug-in of the tests, a bare plug-in that does
// only the work the probe does apart from recording calls, and a count of heap allocations.
#pragma once

#include "ProbeControl.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <benchmark/benchmark.h>

namespace nuvbench
{
// The probe plug-in, opened once, scripted as a stereo effect that takes MIDI.
ProbeState* Probe();
void ScriptProbe();
CVst2Plugin* LoadProbe(CVst2Host& host);

// The probe records every call in a fixed table; this keeps it from filling up. Out of line,
// and called by both sides of a comparison, so that it costs the same on both.
void ForgetCalls();

// A plug-in in this program with the probe's processing (every output the input times the
// gain, here 1) and a dispatcher that only counts effProcessEvents: the work a plug-in must do
// at least, with nothing recorded. `plugin` wraps it as a loaded plug-in that takes MIDI.
class CBarePlugin
{
public:
    CBarePlugin();
    CBarePlugin(const CBarePlugin&) = delete;
    CBarePlugin& operator=(const CBarePlugin&) = delete;

    AEffect m_Effect;
    CVst2Plugin m_Plugin;
    long m_lEventBlocks; // effProcessEvents calls received
};

// Heap allocations made by the program so far.
long Allocations();
// Reports the allocations made since `before` as counters of `state`.
void ReportAllocations(benchmark::State& state, long before);
} // namespace nuvbench
