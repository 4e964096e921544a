// Switches the process to a locale that writes a decimal comma, as a plug-in's toolkit may do
// (GTK calls setlocale(LC_ALL, "") with the user's locale), and back at the end of the scope.
#pragma once

#include <string>

class CDecimalCommaLocale
{
public:
    CDecimalCommaLocale();
    ~CDecimalCommaLocale();
    CDecimalCommaLocale(const CDecimalCommaLocale&) = delete;
    CDecimalCommaLocale& operator=(const CDecimalCommaLocale&) = delete;

    // False, with the reason in Error(), when no such locale could be made.
    bool Active() const { return m_bActive; }
    const std::string& Error() const { return m_strError; }

private:
    bool m_bActive = false;
    std::string m_strError;
    std::string m_strPrevious;
    std::string m_strFolder;
};
