// The window title: "NUV2 Mic KEM Control", or with the companion plug-in's caption appended.
#pragma once

#include <cstddef>

class IPlugin;

// Size of the formatted title buffer, terminator included.
constexpr size_t kTitleSize = 1024;

// Formats the title for `caption` (empty or null: the plain title) into `title`. The caption is
// data, never a format. A title too long for `size` is cut at a character boundary; bytes that
// are no valid UTF-8 become '?', so the result is always valid UTF-8.
void FormatWindowTitle(const char* caption, char* title, size_t size);

// Asks the plug-in for its caption (the caption command, with an emptied 1024-byte buffer) and
// formats the title from it. False, with `title` untouched, when there is no plug-in.
bool CreateCaptionTitle(IPlugin* plugin, char* title, size_t size);

// Makes `text` valid UTF-8 in place: every byte of an invalid or overlong sequence becomes '?';
// an incomplete sequence at the end is removed.
void MakeValidUtf8(char* text);
