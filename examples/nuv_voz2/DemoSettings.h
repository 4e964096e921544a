// The demo companion's own settings: a few microphone settings, each one of a fixed list of
// values, and the small text file they are saved in.
#pragma once

#include <string>

class CDemoSettings
{
public:
    static constexpr int kNumSettings = 4;

    CDemoSettings();

    int Count() const { return kNumSettings; }
    const char* Name(int setting) const;      // null for no such setting
    const char* ValueText(int setting) const; // null for no such setting
    int Value(int setting) const;             // -1 for no such setting
    // Steps the setting to its next value, wrapping around; false for no such setting.
    bool Cycle(int setting);
    void Reset();

    // The file text: a header line, then "key=value" lines with each value's position.
    std::string Serialise() const;
    // Takes the settings from a file text; false, with the settings unchanged, when the text is
    // not a complete and valid settings file.
    bool Parse(const std::string& text);
    bool SaveTo(const std::string& path) const;
    bool LoadFrom(const std::string& path);

    bool operator==(const CDemoSettings& other) const;

private:
    int m_iValues[kNumSettings];
};
