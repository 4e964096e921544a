// The listing of a plug-in as text, and the same facts as JSON.
#pragma once

#include "JsonWriter.h"
#include "PluginFacts.h"

void PrintFacts(const SPluginFacts& facts);
// The facts as the fields of the plug-in's object, which the caller has begun.
void WriteFacts(CJsonWriter& json, const SPluginFacts& facts);
