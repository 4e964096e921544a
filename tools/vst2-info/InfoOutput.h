// The listing of a plug-in as text, and the same facts as JSON.
#pragma once

#include "JsonWriter.h"
#include "PluginFacts.h"

#include <cstdio>

void PrintFacts(FILE* out, const SPluginFacts& facts);
// The parameters alone, under `title`, as the listing shows them; and as a JSON array of
// objects under `key`.
void PrintParameters(FILE* out, const SPluginFacts& facts, const char* title);
void WriteParameters(CJsonWriter& json, const SPluginFacts& facts, const char* key);
// The facts as the fields of the plug-in's object, which the caller has begun.
void WriteFacts(CJsonWriter& json, const SPluginFacts& facts);
