// Numbers that the tools write and read back keep a decimal point whatever locale a plug-in
// switched the process to.
#include "DecimalCommaLocale.h"
#include "NumberText.h"

#include <gtest/gtest.h>

namespace
{
struct FormatCase
{
    const char* conversion;
    double value;
    const char* text;
};

TEST(NumberText, FormatsWithADecimalPointInADecimalCommaLocale)
{
    CDecimalCommaLocale locale;
    ASSERT_TRUE(locale.Active()) << locale.Error();
    const FormatCase cases[] = {
        {"%.9g", 1.01313382, "1.01313382"}, {"%.6g", 0.25, "0.25"},         {"%.1f", 12.25, "12.2"},
        {"%.0f", 44100.0, "44100"},         {"%.3g", -1234.5, "-1.23e+03"}, {"%.17g", 60.0, "60"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(FormatNumber(c.conversion, c.value), c.text) << c.conversion;
    // The process's own locale is left as the plug-in set it.
    char text[16];
    snprintf(text, sizeof(text), "%g", 0.5);
    EXPECT_STREQ(text, "0,5");
}

struct ParseCase
{
    const char* text;
    bool ok;
    double value;
};

TEST(NumberText, ParsesOnlyWholeNumbersWithADecimalPoint)
{
    CDecimalCommaLocale locale;
    ASSERT_TRUE(locale.Active()) << locale.Error();
    const ParseCase cases[] = {
        {"2.5", true, 2.5}, {"60", true, 60.0}, {"-1e3", true, -1000.0}, {"2,5", false, 0},
        {"", false, 0},     {"x", false, 0},    {"1.5s", false, 0},
    };
    for (const ParseCase& c : cases)
    {
        double value = -7.0;
        EXPECT_EQ(ParseNumber(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -7.0) << c.text;
    }
}
} // namespace
