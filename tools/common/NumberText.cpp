#include "NumberText.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace
{
// The C locale as a locale object of its own, made once; switching this thread to it for one
// call leaves the process's locale, which plug-in code may rely on, as it is.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

class CCLocaleScope
{
public:
    CCLocaleScope() : m_previous(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
    ~CCLocaleScope()
    {
        if (m_previous) uselocale(m_previous);
    }
    CCLocaleScope(const CCLocaleScope&) = delete;
    CCLocaleScope& operator=(const CCLocaleScope&) = delete;

private:
    locale_t m_previous;
};
} // namespace

std::string FormatNumber(const char* conversion, double value)
{
    CCLocaleScope scope;
    char text[64];
    // The conversion is always one of the tools' own literals, never text from elsewhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = snprintf(text, sizeof(text), conversion, value);
#pragma GCC diagnostic pop
    if (length < 0) return std::string();
    return std::string(text, static_cast<size_t>(length) < sizeof(text)
                                 ? static_cast<size_t>(length)
                                 : sizeof(text) - 1);
}

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty()) return false;
    CCLocaleScope scope;
    char* end = nullptr;
    const double parsed = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    value = parsed;
    return true;
}
