/*
 * Holds each setting as a position in a fixed list of values and turns the set into a small text
 * file and back. One table gives the names, keys, lists and defaults, and the other methods work
 * from it. Loading reads the file and hands its text to Parse, which replaces the settings only
 * when the whole text is valid; saving writes what Serialise produces.
 */
#include "DemoSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kHeader[] = "NUV_VOZ2 demo settings 1";

// The number of values must match the list it points to, since it bounds both Cycle and Parse.
// Saved files hold positions, so reordering a list changes what existing files mean.
struct SDemoSetting
{
    const char* szName;
    const char* szKey;
    const char* const* ppValues;
    int iNumValues;
    int iDefault;
};

const char* const kPatterns[] = {"Cardioid", "Omni", "Figure-8", "Hypercardioid"};
const char* const kGains[] = {"0 dB", "+6 dB", "+12 dB", "+18 dB", "+24 dB"};
const char* const kLowCuts[] = {"Off", "80 Hz", "120 Hz"};
const char* const kPads[] = {"Off", "-10 dB", "-20 dB"};

const SDemoSetting kSettings[CDemoSettings::kNumSettings] = {
    {"Polar pattern", "pattern", kPatterns, 4, 0},
    {"Gain", "gain", kGains, 5, 1},
    {"Low cut", "lowcut", kLowCuts, 3, 0},
    {"Pad", "pad", kPads, 3, 0},
};

bool Valid(int setting)
{
    return setting >= 0 && setting < CDemoSettings::kNumSettings;
}
} // namespace

CDemoSettings::CDemoSettings()
{
    Reset();
}

const char* CDemoSettings::Name(int setting) const
{
    return Valid(setting) ? kSettings[setting].szName : nullptr;
}

const char* CDemoSettings::ValueText(int setting) const
{
    // The position needs no check: Reset, Cycle and Parse store only positions inside the list.
    return Valid(setting) ? kSettings[setting].ppValues[m_iValues[setting]] : nullptr;
}

int CDemoSettings::Value(int setting) const
{
    return Valid(setting) ? m_iValues[setting] : -1;
}

bool CDemoSettings::Cycle(int setting)
{
    if (!Valid(setting)) return false;
    // Gain has five values, so position 4 steps to 5 % 5 = 0, from "+24 dB" back to "0 dB".
    m_iValues[setting] = (m_iValues[setting] + 1) % kSettings[setting].iNumValues;
    return true;
}

void CDemoSettings::Reset()
{
    for (int i = 0; i < kNumSettings; ++i)
        m_iValues[i] = kSettings[i].iDefault;
}

std::string CDemoSettings::Serialise() const
{
    std::string text = std::string(kHeader) + "\n";
    for (int i = 0; i < kNumSettings; ++i)
        text += std::string(kSettings[i].szKey) + "=" + std::to_string(m_iValues[i]) + "\n";
    return text;
}

bool CDemoSettings::Parse(const std::string& text)
{
    size_t start = 0;
    bool headerSeen = false;
    bool seen[kNumSettings] = {};
    // Values are gathered here first, so a fault found on a late line leaves the current settings
    // alone.
    int values[kNumSettings] = {};
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (!headerSeen)
        {
            if (line != kHeader) return false;
            headerSeen = true;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = line.substr(0, equals);
        const std::string number = line.substr(equals + 1);
        int setting = -1;
        for (int i = 0; i < kNumSettings; ++i)
            if (key == kSettings[i].szKey) setting = i;
        // Unknown and repeated keys are refused. At most three digits means at most 999, so atoi
        // cannot overflow.
        if (setting < 0 || seen[setting] || number.empty() || number.size() > 3) return false;
        if (number.find_first_not_of("0123456789") != std::string::npos) return false;
        const int value = atoi(number.c_str());
        // Only the upper bound needs a test, as a minus sign was refused above: "gain=4" passes
        // and "gain=5" does not.
        if (value >= kSettings[setting].iNumValues) return false;
        seen[setting] = true;
        values[setting] = value;
    }
    if (!headerSeen) return false;
    for (bool s : seen)
        if (!s) return false;
    memcpy(m_iValues, values, sizeof(m_iValues));
    return true;
}

bool CDemoSettings::SaveTo(const std::string& path) const
{
    // Written beside the file and renamed over it, so a failed save leaves the old file whole.
    const std::string temporary = path + ".tmp";
    FILE* file = fopen(temporary.c_str(), "w");
    if (!file) return false;
    const std::string text = Serialise();
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered text may reach the disk only at fclose, so a full disk can show up here; the result
    // counts as part of the write.
    const bool closed = fclose(file) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0)
    {
        remove(temporary.c_str());
        return false;
    }
    return true;
}

bool CDemoSettings::LoadFrom(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return false;
    std::string text;
    char chunk[512];
    size_t n;
    // Stops once 4096 bytes are held, eight full chunks, so a huge file is not read whole.
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0 && text.size() < 4096)
        text.append(chunk, n);
    fclose(file);
    return Parse(text);
}

bool CDemoSettings::operator==(const CDemoSettings& other) const
{
    return memcmp(m_iValues, other.m_iValues, sizeof(m_iValues)) == 0;
}
