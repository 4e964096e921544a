// The messages that carry what a plug-in tells of its parameters and pins: the properties of a
// parameter (effGetParameterProperties, effCanBeAutomated), of a pin (effGetInputProperties,
// effGetOutputProperties) and its speaker arrangements (effGetSpeakerArrangement). The worker
// writes each record with Put*, field after field in a fixed order; the host reads it back with
// Parse*, which checks every flag, count and text and fills in only what the flags give.
#pragma once

#include "ChannelLayout.h"
#include "IsolationMessages.h"
#include "ParameterProperties.h"

#include <string>

namespace nuv
{
namespace iso
{
void PutParameterProperties(CMessageWriter& writer, const SParameterProperties& properties);
void PutPinProperties(CMessageWriter& writer, const SPinProperties& pin);
// `answered`: whether the plug-in answered effGetSpeakerArrangement at all.
void PutSpeakerArrangement(CMessageWriter& writer, bool answered, const SSpeakerLayout& inputs,
                           const SSpeakerLayout& outputs);

// False, with what was wrong in `problem`, for a reply that is malformed: a field missing or left
// over, a flag or count out of range. A record the plug-in did not answer holds nothing but
// that (and a parameter's effCanBeAutomated answer); fields its flags do not give are zero.
bool ParseParameterProperties(CMessageReader& reader, SParameterProperties& properties,
                              std::string& problem);
bool ParsePinProperties(CMessageReader& reader, SPinProperties& pin, std::string& problem);
bool ParseSpeakerArrangement(CMessageReader& reader, bool& answered, SSpeakerLayout& inputs,
                             SSpeakerLayout& outputs, std::string& problem);
} // namespace iso
} // namespace nuv
