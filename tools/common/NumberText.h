// Numbers as text that programs read back: always with a decimal point, whatever locale the
// process is in. A plug-in's toolkit may switch the whole process to the user's locale (GTK
// calls setlocale(LC_ALL, "") when amsynth's editor opens), after which printf's "%g" writes a
// decimal comma in many of them.
#pragma once

#include <string>

// `value` formatted by one printf conversion for a double (for example "%.9g" or "%.1f"), in
// the C locale.
std::string FormatNumber(const char* conversion, double value);

// The whole of `text` read as a number in the C locale; false, with `value` untouched, when it
// is empty, not a number or followed by anything else.
bool ParseNumber(const std::string& text, double& value);
