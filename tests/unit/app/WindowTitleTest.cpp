// The window title text: plain or with the caption, cut within its buffer, always valid UTF-8.
#include "WindowTitle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(WindowTitle, PlainOrWithTheCaption)
{
    char title[kTitleSize];
    FormatWindowTitle("Mic 2 - Studio", title, sizeof(title));
    EXPECT_STREQ(title, "NUV2 Mic KEM Control: Mic 2 - Studio");
    FormatWindowTitle("", title, sizeof(title));
    EXPECT_STREQ(title, "NUV2 Mic KEM Control");
    FormatWindowTitle(nullptr, title, sizeof(title));
    EXPECT_STREQ(title, "NUV2 Mic KEM Control");
    FormatWindowTitle("%x %s %n", title, sizeof(title));
    EXPECT_STREQ(title, "NUV2 Mic KEM Control: %x %s %n");
}

TEST(WindowTitle, ALongTitleIsCutAtACharacterBoundary)
{
    // 22 bytes of prefix, then two-byte characters: the cut would fall inside one.
    std::string caption;
    for (int i = 0; i < 600; ++i)
        caption += "\xC3\xA9";
    char title[kTitleSize + 8];
    memset(title, '#', sizeof(title));
    FormatWindowTitle(caption.c_str(), title, kTitleSize);
    const size_t length = strlen(title);
    EXPECT_EQ(length, 1022u) << "1023 bytes would end inside a character";
    EXPECT_EQ((length - 22) % 2, 0u);
    EXPECT_EQ(title[kTitleSize], '#');

    char small[8];
    FormatWindowTitle("anything", small, sizeof(small));
    EXPECT_STREQ(small, "NUV2 Mi");
}

TEST(WindowTitle, InvalidUtf8BecomesQuestionMarks)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},         // euro sign
        {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"}, // microphone, four bytes
        {"a\xFF"
         "b",
         "a?b"},
        {"\x80", "?"},                // a lone continuation byte
        {"\xC0\xAF", "??"},           // overlong "/"
        {"\xE0\x80\xAF", "???"},      // overlong, three bytes
        {"\xED\xA0\x80", "???"},      // a surrogate
        {"\xF4\x90\x80\x80", "????"}, // above U+10FFFF
        {"\xC3"
         "A",
         "?A"},               // a start without its continuation
        {"ok\xE2\x82", "ok"}, // cut short at the end
        {"ok\xF0\x9F\x8E", "ok"},
    };
    for (const auto& c : cases)
    {
        char text[32];
        snprintf(text, sizeof(text), "%s", c.in);
        MakeValidUtf8(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}
