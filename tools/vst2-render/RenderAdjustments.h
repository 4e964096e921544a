// What the tool settles around a render, before the engine runs: the transport of a render
// without a MIDI file, the output channels kept, automation beyond the content under --tail 0,
// and the warnings for an input cut short and for an effect that gets only MIDI.
#pragma once

#include "PluginSetup.h"
#include "RenderFile.h"
#include "RenderOptions.h"

#include <cstdint>
#include <string>
#include <vector>

class CAudioInput;
class CVst2Plugin;
namespace nuv
{
class CRenderEngine;
}

// --tempo and --time-signature from frame 0, for a render without a MIDI file (whose own tempo
// map rules otherwise). Without them the engine's default stays: 120 bpm in 4/4.
void ApplyTransport(const SRenderOptions& options, nuv::CRenderEngine& engine);

// The channels the file gets of the last plug-in's `available` outputs: all of them, or the
// first --channels N. False with a reason when N is more than there are.
bool KeepOutputChannels(const SRenderOptions& options, long available, long& kept,
                        std::string& error);

// Under --tail 0 the render keeps the content's length (`contentFrames`, the longer of the
// audio input and the MIDI file): automation points at or after its end, which would lengthen
// it, are dropped with a warning. With a tail they stay, and the content lasts until them.
void KeepAutomationWithinTheContent(const SRenderOptions& options, int64_t contentFrames,
                                    double rate,
                                    std::vector<std::vector<SParameterChange>>& automations,
                                    SFileFigures& figures);

// A warning, and input_truncated in the figures, for an audio input whose header declares more
// samples than the file holds: the frames that are there are rendered.
void NoteTruncatedInput(const SRenderJob& job, const CAudioInput& audio, SFileFigures& figures);

// A warning for a render from MIDI alone whose first plug-in is an effect (audio inputs, not
// flagged as an instrument): its inputs get only silence.
void NoteEffectWithoutAudio(const SRenderJob& job, CVst2Plugin* first, const std::string& path,
                            long inputs, SFileFigures& figures);
