// MIDI key names (effGetMidiKeyName) on the probe: the name the plug-in gives a key is kept
// bounded and terminated, and a key it gives none, or an argument out of range, gives false and
// an empty name.
#include "ProbeFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nuvtest::LoadedProbe;
using nuvtest::ProbeHandle;

TEST(MidiKeyName, TheNameGivenIsKeptBoundedAndTerminated)
{
    struct Case
    {
        const char* what;
        std::string given; // what the probe writes into the record's 64 bytes
        VstIntPtr result;
        long key;
        bool named;
        std::string expected;
    } cases[] = {
        {"a drum note", "Kick", 1, 36, true, "Kick"},
        {"64 bytes without a terminator", std::string(64, 'K'), 1, 36, true, std::string(63, 'K')},
        {"another key", "Kick", 1, 37, false, ""},
        {"answered 0", "Kick", 0, 36, false, ""},
        {"key out of range", "Kick", 1, 128, false, ""},
        {"negative key", "Kick", 1, -1, false, ""},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        ProbeScript& s = probe.Script();
        std::memset(s.keyName, 0, sizeof(s.keyName));
        std::memcpy(s.keyName, c.given.data(), std::min(c.given.size(), sizeof(s.keyName)));
        s.keyNameKey = 36;
        s.keyNameResult = c.result;
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        char name[80];
        std::memset(name, 'x', sizeof(name));
        EXPECT_EQ(loaded.plugin->GetMidiKeyName(9, 0, c.key, name, sizeof(name)), c.named)
            << c.what;
        EXPECT_EQ(std::string(name), c.expected) << c.what;
    }
}

TEST(MidiKeyName, ASmallBufferGetsABoundedCopy)
{
    ProbeHandle probe;
    std::strcpy(probe.Script().keyName, "Snare drum");
    probe.Script().keyNameKey = 38;
    probe.Script().keyNameResult = 1;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    char name[6];
    EXPECT_TRUE(loaded.plugin->GetMidiKeyName(9, 0, 38, name, sizeof(name)));
    EXPECT_STREQ(name, "Snare");
    EXPECT_FALSE(loaded.plugin->GetMidiKeyName(16, 0, 38, name, sizeof(name)));
    EXPECT_STREQ(name, "");
}
