#include "WindowTitle.h"

#include "CompanionCommands.h"
#include "CompanionProtocol.h"

#include <cstdio>
#include <cstring>

namespace
{
const char kPlainTitle[] = "NUV2 Mic KEM Control";

// The length of the valid UTF-8 sequence at `p` (within `left` bytes), 0 when there is none,
// and -1 when a valid start is cut short by the end of the text.
int SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        length = 3;
        if (c == 0xE0) low = 0xA0;  // no overlong forms
        if (c == 0xED) high = 0x9F; // no surrogates
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        length = 4;
        if (c == 0xF0) low = 0x90;  // no overlong forms
        if (c == 0xF4) high = 0x8F; // nothing above U+10FFFF
    }
    else
        return 0;
    for (int i = 1; i < length; ++i)
    {
        if (static_cast<size_t>(i) >= left) return -1;
        const unsigned char lowBound = i == 1 ? low : 0x80;
        const unsigned char highBound = i == 1 ? high : 0xBF;
        if (p[i] < lowBound || p[i] > highBound) return 0;
    }
    return length;
}
} // namespace

void MakeValidUtf8(char* text)
{
    if (!text) return;
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    size_t left = strlen(text);
    while (left > 0)
    {
        const int length = SequenceLength(p, left);
        if (length < 0)
        {
            *p = 0; // a character cut short at the end
            return;
        }
        if (length == 0)
        {
            *p = '?';
            ++p;
            --left;
            continue;
        }
        p += length;
        left -= static_cast<size_t>(length);
    }
}

void FormatWindowTitle(const char* caption, char* title, size_t size)
{
    if (!title || size == 0) return;
    if (!caption || !caption[0])
        snprintf(title, size, "%s", kPlainTitle);
    else
        snprintf(title, size, "NUV2 Mic KEM Control: %s", caption);
    MakeValidUtf8(title);
}

bool CreateCaptionTitle(IPlugin* plugin, char* title, size_t size)
{
    if (!plugin) return false;
    char caption[companion::kCaptionSize];
    caption[0] = 0;
    SendCompanionCommand(plugin, companion::kCommandCaption, caption);
    caption[sizeof(caption) - 1] = 0; // a plug-in that wrote no terminator is cut here
    FormatWindowTitle(caption, title, size);
    return true;
}
