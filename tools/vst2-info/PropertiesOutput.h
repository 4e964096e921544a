// What plug-ins tell of their parameters (effGetParameterProperties, effCanBeAutomated) in
// vst2-info's listing and JSON: only what they answered, and "not answered" where they did not.
#pragma once

#include "JsonWriter.h"
#include "PluginFacts.h"

#include <cstdio>
#include <string>

// One parameter's properties in words: "switch, integer 0..3, ...; automatable: yes".
std::string PropertyWords(const SParameterProperties& properties);
// The listed parameters' properties, one line each, under a heading.
void PrintParameterProperties(FILE* out, const SPluginFacts& facts);
// The pins' properties and the speaker arrangements, as text and as the fields "pins" and
// "speaker_arrangement" of the plug-in's object.
void PrintPins(FILE* out, const SPluginFacts& facts);
// The MIDI key names, one line per channel that names a key; "not answered" when none does.
void PrintKeyNames(FILE* out, const SPluginFacts& facts);
// "midi_key_names": [{channel, key, name}...], or null when the plug-in answers none or was not
// asked.
void WriteKeyNames(CJsonWriter& json, const SPluginFacts& facts);
void WritePins(CJsonWriter& json, const SPluginFacts& facts);
// A parameter's properties as the fields "properties" (an object, or null when the plug-in
// did not answer) and "can_be_automated" (effCanBeAutomated's answer; null when not asked).
void WriteParameterProperties(CJsonWriter& json, const SParameterProperties& properties);
