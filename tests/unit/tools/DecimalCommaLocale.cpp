/*
 * Switches the whole process to a locale that writes 1.5 as "1,5" and puts the earlier locale back
 * on destruction. Installed German and French locales are tried first; failing those, localedef
 * compiles one into a temporary folder. That folder's path stays empty unless one was made, which
 * tells the destructor whether there is anything to remove.
 */
#include "DecimalCommaLocale.h"

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
bool WritesDecimalComma()
{
    char text[16];
    snprintf(text, sizeof(text), "%g", 1.5);
    return strcmp(text, "1,5") == 0;
}
} // namespace

CDecimalCommaLocale::CDecimalCommaLocale()
{
    // A later setlocale call may overwrite the returned string, so it is copied before the loop.
    const char* previous = setlocale(LC_ALL, nullptr);
    m_strPrevious = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (setlocale(LC_ALL, name) && WritesDecimalComma())
        {
            m_bActive = true;
            return;
        }
    // Not installed: made from the locale sources (Debian's `locales`) in a folder of our own.
    char folder[] = "/tmp/nuv-locale-XXXXXX";
    if (!mkdtemp(folder))
    {
        m_strError = "no temporary folder";
        return;
    }
    m_strFolder = folder;
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + m_strFolder + "/de_DE.utf8 >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
    {
        m_strError = "localedef could not make de_DE.UTF-8 (is Debian's package locales there?)";
        return;
    }
    // Has to come before setlocale, which finds the new folder only through LOCPATH.
    setenv("LOCPATH", m_strFolder.c_str(), 1);
    if (setlocale(LC_ALL, "de_DE.UTF-8") && WritesDecimalComma())
        m_bActive = true;
    else
        m_strError = "de_DE.UTF-8 made by localedef does not write a decimal comma";
}

CDecimalCommaLocale::~CDecimalCommaLocale()
{
    setlocale(LC_ALL, m_strPrevious.c_str());
    if (m_strFolder.empty()) return;
    unsetenv("LOCPATH");
    const std::string command = "rm -rf '" + m_strFolder + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_strFolder.c_str());
}
