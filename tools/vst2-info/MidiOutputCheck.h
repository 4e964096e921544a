// MIDI output: a plug-in that sends events (an instrument, a MIDI effect, an audio-to-MIDI
// trigger) is driven with notes and bursts of sound on an instance of its own, with the host
// taking what it sends through audioMasterProcessEvents; the check counts the events received
// and checks that each lies within its block.
#pragma once

#include "CheckSteps.h"

#include <string>

class CVst2Host;
class CVst2Plugin;

SStepResult CheckMidiOutput(CVst2Host& host, const std::string& path);
