// The tools' JSON writer: plug-in texts of any bytes become valid JSON strings, and the
// document's structure and numbers are what a parser expects, in every locale.
#include "DecimalCommaLocale.h"
#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct QuoteCase
{
    const char* what;
    std::string text;
    std::string json;
};

TEST(JsonWriter, QuotesAnyBytesAsValidJson)
{
    // Bytes that do not form valid UTF-8 are expected as if they were Latin-1: b0 becomes U+00B0,
    // written c2 b0, and the cut sequence e2 82 becomes two characters of two bytes. The text with
    // an embedded zero passes its length, since the literal alone would end at the zero.
    const QuoteCase cases[] = {
        {"plain", "Gain", "\"Gain\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line end and tab", "a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {"other control characters", std::string("a\x01\x1f\x7f", 4), "\"a\\u0001\\u001f\\u007f\""},
        {"UTF-8 kept",
         "\xc2\xb0"
         "C \xe2\x82\xac \xf0\x9f\x8e\xb9",
         "\"\xc2\xb0"
         "C \xe2\x82\xac \xf0\x9f\x8e\xb9\""},
        {"Latin-1 degree sign", "90\xb0", "\"90\xc2\xb0\""},
        {"cut UTF-8 sequence", "\xe2\x82", "\"\xc3\xa2\xc2\x82\""},
        {"overlong encoding", "\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},
        {"surrogate", "\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},
        {"embedded zero", std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const QuoteCase& c : cases)
        EXPECT_EQ(CJsonWriter::Quote(c.text), c.json) << c.what;
}

TEST(JsonWriter, WritesNestedValuesAndNullForNumbersJsonCannotHold)
{
    CJsonWriter compact(true);
    compact.BeginObject();
    compact.Field("name", "x");
    compact.Key("list");
    compact.BeginArray();
    compact.Integer(-3);
    compact.Number(0.5);
    compact.Number(NAN);
    compact.Number(INFINITY);
    compact.Bool(true);
    compact.Null();
    compact.BeginObject();
    compact.EndObject();
    compact.BeginArray();
    compact.EndArray();
    compact.EndArray();
    // Raw takes JSON that is already written: its quotes and braces come out unescaped as the
    // value of the key.
    compact.Key("raw");
    compact.Raw("{\"a\":1}");
    compact.EndObject();
    EXPECT_EQ(compact.Text(),
              "{\"name\":\"x\",\"list\":[-3,0.5,null,null,true,null,{},[]],\"raw\":{\"a\":1}}");

    CJsonWriter pretty;
    pretty.BeginObject();
    pretty.Field("a", 1L);
    pretty.Key("b");
    pretty.BeginArray();
    pretty.String("c");
    pretty.EndArray();
    pretty.EndObject();
    // The default form indents by two spaces a level and ends the document with a line end; the
    // compact one has neither.
    EXPECT_EQ(pretty.Text(), "{\n  \"a\": 1,\n  \"b\": [\n    \"c\"\n  ]\n}\n");
}

TEST(JsonWriter, WritesADecimalPointInADecimalCommaLocale)
{
    // Stays in force until the end of the test, so the numbers are formatted while the C library
    // writes commas.
    CDecimalCommaLocale locale;
    ASSERT_TRUE(locale.Active()) << locale.Error();
    CJsonWriter writer(true);
    writer.BeginArray();
    writer.Number(1.01313382);
    writer.Number(-0.5);
    writer.Number(44100.0);
    writer.Number(1e-7);
    writer.EndArray();
    // 1e-7 comes out as 1e-07 because printf-style conversions write at least two exponent digits.
    EXPECT_EQ(writer.Text(), "[1.01313382,-0.5,44100,1e-07]");
}
} // namespace
