// Plug-ins named by their name, product, file name or unique ID in the scanner's entries.
#include "PluginLookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace nuv;

namespace
{
// The product is derived from the name, so a query for "MVerb Product" can match by product and
// not by the whole name. An entry with the name "" still gets the product " Product".
SScanEntry Entry(const std::string& path, const std::string& name, uint32_t id,
                 EScanStatus status = EScanStatus::Ok)
{
    SScanEntry e;
    e.strPath = path;
    e.strName = name;
    e.strProduct = name + " Product";
    e.uiUniqueId = id;
    e.eStatus = status;
    return e;
}

// The entries are chosen to collide. Two names share the word "Dragonfly", two files share the
// name and ID of MVerb, and the crashed file has the ID 0 and no name. Adding an entry here can
// change the candidate counts that the cases below expect.
std::vector<SScanEntry> Installed()
{
    std::vector<SScanEntry> entries = {
        Entry("/vst/DragonflyRoomReverb-vst.so", "Dragonfly Room Reverb", 0x64667232), // dfr2
        Entry("/vst/DragonflyHallReverb-vst.so", "Dragonfly Hall Reverb", 0x64667231), // dfr1
        Entry("/vst/MVerb-vst.so", "MVerb", 1234),
        Entry("/home/.vst/MVerb-vst.so", "MVerb", 1234),
        Entry("/vst/crashes.so", "", 0, EScanStatus::Crashed),
        Entry("/vst/shell.so", "Shell", 0x5368656c),
    };
    // The child goes to the last entry, so the shell must stay at the end of the list above.
    entries.back().vctShellChildren = {{77, "Inner Delay"}};
    return entries;
}
} // namespace

TEST(PluginLookup, NamesIdsAndTheirRefusals)
{
    struct SCase
    {
        const char* text;
        ELookup result;
        // Empty for the other results: strPath must then be empty too, even when there are
        // candidates.
        const char* path; // Found, InShell
        size_t candidates;
    };
    // The same ID is asked for in several spellings. "dfr2" is the four bytes 64 66 72 32, thus
    // 0x64667232, and 1684435505 is 0x64667231 in decimal, the ID of the Hall Reverb.
    const SCase cases[] = {
        {"Dragonfly Room Reverb", ELookup::Found, "/vst/DragonflyRoomReverb-vst.so", 1},
        {"dragonfly room reverb", ELookup::Found, "/vst/DragonflyRoomReverb-vst.so", 1},
        {"Dragonfly Room Reverb Product", ELookup::Found, "/vst/DragonflyRoomReverb-vst.so", 1},
        {"DragonflyHallReverb-vst", ELookup::Found, "/vst/DragonflyHallReverb-vst.so", 1},
        {"dfr2", ELookup::Found, "/vst/DragonflyRoomReverb-vst.so", 1},
        {"1684435505", ELookup::Found, "/vst/DragonflyHallReverb-vst.so", 1},
        {"0x64667232", ELookup::Found, "/vst/DragonflyRoomReverb-vst.so", 1},
        {"Room", ELookup::Found, "/vst/DragonflyRoomReverb-vst.so", 1}, // a part of one name
        {"Dragonfly", ELookup::Ambiguous, "", 2},                       // a part of two
        {"MVerb", ELookup::Ambiguous, "", 2},                           // one name, two files
        {"1234", ELookup::Ambiguous, "", 2},
        {"Inner Delay", ELookup::InShell, "/vst/shell.so", 1},
        {"77", ELookup::InShell, "/vst/shell.so", 1},
        {"crashes", ELookup::NotFound, "", 0}, // blocklisted files never match
        {"0", ELookup::NotFound, "", 0},       // nor does the ID 0 of a plug-in without one
        {"Nothing Like It", ELookup::NotFound, "", 0},
        {"", ELookup::NotFound, "", 0},
    };
    const std::vector<SScanEntry> entries = Installed();
    for (const SCase& c : cases)
    {
        const SLookup lookup = FindPlugin(entries, c.text);
        EXPECT_EQ(lookup.eResult, c.result) << c.text << ": " << lookup.strMessage;
        EXPECT_EQ(lookup.strPath, c.path) << c.text;
        EXPECT_EQ(lookup.vctCandidates.size(), c.candidates) << c.text;
    }
    // Asked in lower case on purpose: the ID found is the child's 77, not the shell's own, and the
    // message joins the shell's path and the text as it was typed with an '@', the form that
    // SplitShellPlugin takes apart.
    const SLookup inner = FindPlugin(entries, "inner delay");
    EXPECT_EQ(inner.uiShellId, 77u);
    EXPECT_NE(inner.strMessage.find("/vst/shell.so@inner delay"), std::string::npos)
        << inner.strMessage;
    // An ambiguous name must show both files, so that one can be picked by its path. Neither path
    // is contained in the other ("/.vst/" is not "/vst/"), so each check needs its own file in the
    // message.
    const SLookup twice = FindPlugin(entries, "MVerb");
    EXPECT_NE(twice.strMessage.find("/vst/MVerb-vst.so"), std::string::npos);
    EXPECT_NE(twice.strMessage.find("/home/.vst/MVerb-vst.so"), std::string::npos);
}

TEST(PluginLookup, PathsAreTakenAsTheyAre)
{
    // Either sign is enough: a slash without a suffix ("./x"), or a suffix without a slash
    // ("x.so"). The case of the suffix does not matter.
    const char* const paths[] = {
        "/usr/lib/vst/x.so", "./x", "relative/x", "x.so", "X.VST", "x.dylib"};
    for (const char* path : paths)
        EXPECT_TRUE(LooksLikePath(path)) << path;
    for (const char* name : {"Dragonfly Room Reverb", "dfr2", "1234"})
        EXPECT_FALSE(LooksLikePath(name)) << name;
    std::string path, error;
    // The file does not exist and the call still succeeds: a path is handed on unchanged, and a
    // missing file is left for the load to report.
    EXPECT_TRUE(ResolvePlugin("/no/such/file.so", SResolveSettings(), path, error));
    EXPECT_EQ(path, "/no/such/file.so");
}

TEST(PluginLookup, AShellsPluginIsNamedAfterAnAt)
{
    // Files whose names hold an '@' themselves, in a folder of the test's own.
    char folder[] = "/tmp/nuv-lookup-XXXXXX";
    // mkdtemp writes the real name over the X's, so the template is a writable array and is copied
    // to dir only afterwards.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // Empty files are enough, since the split depends on which paths exist and not on what they
    // hold.
    for (const char* name : {"/a@b.so", "/shell.so"})
    {
        FILE* file = fopen((dir + name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        fclose(file);
    }
    struct SCase
    {
        std::string text;
        bool split;
        std::string plugin, inside;
    };
    const SCase cases[] = {
        {dir + "/a@b.so", false, "", ""}, // exists as given: a path, whatever it holds
        {dir + "/a@b.so@Inner Delay", true, dir + "/a@b.so", "Inner Delay"},
        {dir + "/shell.so@X@Y", true, dir + "/shell.so", "X@Y"}, // the last '@' of a file
        {"/no/such/shell.so@Inner", true, "/no/such/shell.so", "Inner"},
        {"Probe Shell@PrS1", true, "Probe Shell", "PrS1"}, // a shell named in the cache
        {"no at sign", false, "", ""},
        {"shell.so@", false, "", ""},
        {"@Inner", false, "", ""},
    };
    for (const SCase& c : cases)
    {
        // Both start with a text that no case expects, so a split that leaves one of them
        // unwritten fails.
        std::string plugin = "unset", inside = "unset";
        EXPECT_EQ(SplitShellPlugin(c.text, plugin, inside), c.split) << c.text;
        if (!c.split) continue;
        EXPECT_EQ(plugin, c.plugin) << c.text;
        EXPECT_EQ(inside, c.inside) << c.text;
    }
    // Resolved with room for the sub-plug-in: the path and its name; without: the text whole.
    std::string path, error, inside;
    EXPECT_TRUE(ResolvePlugin(dir + "/a@b.so@PrS1", SResolveSettings(), path, error, &inside));
    EXPECT_EQ(path, dir + "/a@b.so");
    EXPECT_EQ(inside, "PrS1");
    // inside still holds "PrS1" from the call before, so the empty text expected below shows that
    // the call clears it.
    EXPECT_TRUE(ResolvePlugin(dir + "/a@b.so", SResolveSettings(), path, error, &inside));
    EXPECT_EQ(path, dir + "/a@b.so");
    EXPECT_EQ(inside, "");
    for (const char* name : {"/a@b.so", "/shell.so"})
        unlink((dir + name).c_str());
    // rmdir removes only an empty folder, so both files are unlinked first.
    rmdir(folder);
}
