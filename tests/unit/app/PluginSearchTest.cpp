// Finding the companion plug-in: the candidate paths built from the application bundle, their
// buffer limits, and the search over the six places with its console lines.
#include "PluginSearch.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Covers the way to the companion plug-in, from building the two bundle-based paths to loading it
// through a host. The path tests use Built, which runs one builder on a buffer and returns its
// text. The search tests lay out folders with SearchPlaces, put the probe into one of them and
// call Search, which returns the console output for comparison with the expected lines.
// SearchPlaces changes the current directory of the whole process, because two of the places are
// found relative to it.
std::string Built(bool (*build)(const char*, char*, size_t), const char* path, bool* ok = nullptr)
{
    char out[kCandidatePathSize];
    // Filled with x, so that a builder that leaves the buffer untouched gives a long run of x and
    // not an empty string by chance.
    memset(out, 'x', sizeof(out));
    const bool built = build(path, out, sizeof(out));
    if (ok) *ok = built;
    // The bounded length keeps the read inside the buffer even if no terminator was written.
    return std::string(out, strnlen(out, sizeof(out)));
}

// A fresh folder tree for one search, left as the current directory while it lives:
// <root>/up2/up1/cwd, with the application bundle at <root>/up2/up1/cwd/../Tool.app.
class SearchPlaces
{
public:
    SearchPlaces()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/nuv-search-XXXXXX";
        root = mkdtemp(pattern);
        cwd = root / "up2" / "up1" / "cwd";
        fs::create_directories(cwd);
        // Apps lies beside cwd, so the folder that holds the bundle is not the parent of cwd.
        // Otherwise "bundle folder" and "up one" would be the same place and could not be told
        // apart by their attempt numbers.
        bundle = root / "up2" / "up1" / "Apps" / "Tool.app";
        resources = bundle / "Resources";
        fs::create_directories(resources);
        // Must be read before the switch below, or the destructor would return to cwd itself.
        previous = fs::current_path();
        fs::current_path(cwd);
    }
    // Leaves the tree before deleting it; the process would otherwise be left in a removed
    // directory, where asking for the current path can fail.
    ~SearchPlaces()
    {
        fs::current_path(previous);
        fs::remove_all(root);
    }
    // Puts the probe as a bundle folder NUV_VOZ2.vst into `folder`.
    void PlaceCompanion(const fs::path& folder)
    {
        // Missing parents are created too, which the fixed places need: the constructor makes
        // nothing under the machine folder.
        fs::create_directories(folder / "NUV_VOZ2.vst");
        // A link instead of a copy; the library inside the folder carries the folder's own base
        // name.
        fs::create_symlink(NUV_PROBE_PATH, folder / "NUV_VOZ2.vst" / "NUV_VOZ2.so");
    }

    // Where the two fixed system places are looked for: an empty tree of the test's own.
    std::string FixedRoot() const { return (root / "machine").string(); }

    fs::path root, cwd, bundle, resources, previous;
};

// The search with the fixed system places looked for under `fixedRoot`, a folder of the test's
// own: what the machine has installed in /Library does not change the result.
std::string Search(CVst2Host& host, const char* resources, const char* bundle, CVst2Plugin** found,
                   const char* fixedRoot)
{
    // Takes the place of the console. The file is open for both writing and reading and is deleted
    // when it is closed.
    FILE* console = tmpfile();
    *found = SearchCompanionUnder(host, resources, bundle, console, fixedRoot);
    std::string text;
    // A stream that was written to must be repositioned before it is read; this also goes back to
    // the start.
    rewind(console);
    char chunk[512];
    size_t n;
    // The count from fread sets the length to append, since the chunk has no terminator.
    while ((n = fread(chunk, 1, sizeof(chunk), console)) > 0)
        text.append(chunk, n);
    fclose(console);
    return text;
}

// The console shows a plug-in as the low 32 bits of its address, in lower-case hex with no prefix
// or leading zeros: 0x7f0012345678 gives 12345678. That is at most eight digits, well within the
// buffer.
std::string Hex(const void* address)
{
    char text[16];
    snprintf(text, sizeof(text), "%x",
             static_cast<unsigned int>(reinterpret_cast<uintptr_t>(address)));
    return text;
}
} // namespace

// Everything from the last slash on is replaced by the name. "/Tool.app" leaves an empty folder
// part, "Tool.app" has no slash and is kept whole, and with a trailing slash only that slash is
// cut, so the candidate then lies inside the bundle.
TEST(CandidatePaths, BundleFolderIsCutAtTheLastSlash)
{
    const struct
    {
        const char* bundle;
        const char* candidate;
    } cases[] = {
        {"/Applications/Tool.app", "/Applications/NUV_VOZ2.vst"},
        {"Tool.app", "Tool.app/NUV_VOZ2.vst"},
        {"/Tool.app", "/NUV_VOZ2.vst"},
        {"/Applications/Tool.app/", "/Applications/Tool.app/NUV_VOZ2.vst"},
        {"/a/b/c/Tool.app", "/a/b/c/NUV_VOZ2.vst"},
        {"", "/NUV_VOZ2.vst"},
    };
    for (const auto& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(Built(BuildBundleFolderCandidate, c.bundle, &ok), c.candidate) << c.bundle;
        EXPECT_TRUE(ok) << c.bundle;
    }
}

TEST(CandidatePaths, ResourcesCandidateAppendsTheName)
{
    bool ok = false;
    EXPECT_EQ(Built(BuildResourcesCandidate, "/Applications/Tool.app/Contents/Resources", &ok),
              "/Applications/Tool.app/Contents/Resources/NUV_VOZ2.vst");
    EXPECT_TRUE(ok);
}

TEST(CandidatePaths, WhatDoesNotFitIsSkippedNotOverrun)
{
    // This is 13 characters, slash included. With one byte for the terminator, the longest
    // resources path that fits has kCandidatePathSize - 14 characters.
    const size_t name = strlen("/NUV_VOZ2.vst");
    // The first bundle row has a path 11 characters shorter than the buffer, too long for 13 more.
    // It fits because the 9 characters of "/Tool.app" are cut first. The last two rows have no
    // slash to cut at, so they meet the same limit as the resources path.
    const struct
    {
        bool bundle; // else the resources candidate
        std::string path;
        bool fits;
    } cases[] = {
        {false, std::string(kCandidatePathSize - 1 - name, 'r'), true},
        {false, std::string(kCandidatePathSize - name, 'r'), false},
        {false, std::string(5000, 'r'), false},
        // The bundle path must fit before the cut; the cut may make room for the name.
        {true, std::string(kCandidatePathSize - 20, 'b') + "/Tool.app", true},
        {true, std::string(kCandidatePathSize - 9, 'b') + "/Tool.app", false},
        {true, std::string(kCandidatePathSize - 1 - name, 'b'), true},
        {true, std::string(kCandidatePathSize - name, 'b'), false},
    };
    for (const auto& c : cases)
    {
        bool ok = true;
        const std::string built = Built(
            c.bundle ? BuildBundleFolderCandidate : BuildResourcesCandidate, c.path.c_str(), &ok);
        EXPECT_EQ(ok, c.fits) << c.path.size();
        if (c.fits)
        {
            EXPECT_EQ(built.size() < kCandidatePathSize, true);
            // A shortened candidate would pass the length check, so the whole name is looked for
            // at the end.
            EXPECT_EQ(built.substr(built.size() - name), "/NUV_VOZ2.vst");
        }
        else
            EXPECT_EQ(built, "") << "a candidate that does not fit is left empty";
    }
}

TEST(CandidatePaths, NoPathGivesNoCandidate)
{
    bool ok = true;
    EXPECT_EQ(Built(BuildResourcesCandidate, nullptr, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(Built(BuildBundleFolderCandidate, nullptr, &ok), "");
    EXPECT_FALSE(ok);
}

TEST(CompanionSearch, StopsAtTheFirstPlaceThatLoads)
{
    nuvtest::ProbeHandle probe;
    // Where the companion is placed, and how many attempts that takes.
    const struct
    {
        const char* where;
        // Attempts are printed from 0, so a place with count n gives n - 1 lines with a zero and
        // then line n - 1 with the address.
        int attempts;
    } cases[] = {{"resources", 1}, {"bundle folder", 2},       {"up one", 3},
                 {"up two", 4},    {"application support", 5}, {"vst folder", 6}};
    for (const auto& c : cases)
    {
        SearchPlaces places;
        const std::string where = c.where;
        if (where == "resources") places.PlaceCompanion(places.resources);
        if (where == "bundle folder") places.PlaceCompanion(places.bundle.parent_path());
        if (where == "up one") places.PlaceCompanion(places.cwd.parent_path());
        if (where == "up two") places.PlaceCompanion(places.cwd.parent_path().parent_path());
        if (where == "application support")
            places.PlaceCompanion(places.FixedRoot() + "/Library/Application Support/Carnwell/Nuv");
        if (where == "vst folder")
            places.PlaceCompanion(places.FixedRoot() + "/Library/Audio/Plug-Ins/VST");

        // Declared after the places and so destroyed before them: the host goes, with the plug-in
        // it loaded, while the folder tree still exists.
        CVst2Host host;
        CVst2Plugin* found = nullptr;
        const std::string console = Search(host, places.resources.c_str(), places.bundle.c_str(),
                                           &found, places.FixedRoot().c_str());
        ASSERT_NE(found, nullptr) << c.where;
        // Exactly one entry shows that the failed attempts left nothing in the host.
        EXPECT_EQ(host.m_vctPlugins, std::vector<CVst2Plugin*>{found}) << c.where;

        std::string expected =
            "res path = " + (places.resources / "NUV_VOZ2.vst").string() +
            "\r\nbdl path = " + (places.bundle.parent_path() / "NUV_VOZ2.vst").string() + "\r\n";
        // For "up two" the count is 4: this adds attempts 0, 1 and 2 with zeros, and the line
        // after the loop adds attempt 3 with the address.
        for (int i = 0; i + 1 < c.attempts; ++i)
            expected += std::to_string(i) + ") 0\r\n";
        expected += std::to_string(c.attempts - 1) + ") " + Hex(found) + "\r\n";
        EXPECT_EQ(console, expected) << c.where;
    }
}

TEST(CompanionSearch, NothingFoundPrintsSixZeroAttempts)
{
    SearchPlaces places;
    CVst2Host host;
    // Not null at the start, so the null expected below has to come from the search.
    CVst2Plugin* found = reinterpret_cast<CVst2Plugin*>(1);
    const std::string console = Search(host, places.resources.c_str(), places.bundle.c_str(),
                                       &found, places.FixedRoot().c_str());
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(host.m_vctPlugins.empty());
    const std::string head =
        "res path = " + (places.resources / "NUV_VOZ2.vst").string() +
        "\r\nbdl path = " + (places.bundle.parent_path() / "NUV_VOZ2.vst").string() + "\r\n";
    EXPECT_EQ(console, head + "0) 0\r\n1) 0\r\n2) 0\r\n3) 0\r\n4) 0\r\n5) 0\r\n");
}

TEST(CompanionSearch, ACandidateThatCannotBeBuiltIsSkipped)
{
    nuvtest::ProbeHandle probe;
    SearchPlaces places;
    places.PlaceCompanion(places.bundle.parent_path());
    CVst2Host host;
    CVst2Plugin* found = nullptr;
    // Too long for the candidate buffer, as the path tests show for the same length.
    const std::string tooLong(5000, 'r');
    const std::string console =
        Search(host, tooLong.c_str(), places.bundle.c_str(), &found, places.FixedRoot().c_str());
    ASSERT_NE(found, nullptr);
    // A skipped place keeps its number: its path is printed empty and attempt 0 shows a zero, so
    // the bundle folder is still attempt 1.
    EXPECT_EQ(console, "res path = \r\nbdl path = " +
                           (places.bundle.parent_path() / "NUV_VOZ2.vst").string() +
                           "\r\n0) 0\r\n1) " + Hex(found) + "\r\n");
}

TEST(CompanionSearch, ACompanionThatIsThereButDoesNotLoadIsReportedAfterTheAttempts)
{
    nuvtest::ProbeHandle probe;
    // Where a broken companion lies, whether a loading one follows it, and the attempt lines.
    const struct
    {
        const char* name;
        // The good companion lies at attempt 2, behind the broken one at attempt 0, so the search
        // has to carry on past the failure.
        bool goodUpOne;
        // The second text stops after "2) " because the address is known only after the search; it
        // is added below.
        const char* attempts;
    } cases[] = {
        {"alone", false, "0) 0\r\n1) 0\r\n2) 0\r\n3) 0\r\n4) 0\r\n5) 0\r\n"},
        {"before a loading one", true, "0) 0\r\n1) 0\r\n2) "},
    };
    for (const auto& c : cases)
    {
        SearchPlaces places;
        const fs::path broken = places.resources / "NUV_VOZ2.vst";
        {
            // The inner scope closes the stream, so the text is written out before the search
            // looks at the file.
            std::ofstream text(broken);
            text << "not a plug-in\n";
        }
        if (c.goodUpOne) places.PlaceCompanion(places.cwd.parent_path());

        CVst2Host host;
        CVst2Plugin* found = nullptr;
        const std::string console = Search(host, places.resources.c_str(), places.bundle.c_str(),
                                           &found, places.FixedRoot().c_str());
        EXPECT_EQ(found != nullptr, c.goodUpOne) << c.name;
        std::string expected = "res path = " + broken.string() + "\r\nbdl path = " +
                               (places.bundle.parent_path() / "NUV_VOZ2.vst").string() + "\r\n" +
                               c.attempts;
        if (found) expected += Hex(found) + "\r\n";
        // Fatal on a mismatch, because the rest is cut out at expected.size() below, and substr
        // throws if the console text is shorter than that.
        ASSERT_EQ(console.substr(0, expected.size()), expected) << c.name;

        // One more line, after the attempts: the place and the library's reason.
        const std::string report = console.substr(expected.size());
        const std::string head = broken.string() + " did not load: ";
        ASSERT_EQ(report.substr(0, head.size()), head) << report;
        // Three characters are the closing line break and at least one character of a reason.
        ASSERT_GE(report.size(), head.size() + 3) << "a reason is given";
        EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
        // The first line break is also the last, so the reason brings none of its own.
        EXPECT_EQ(report.find("\r\n"), report.size() - 2) << "one line";
    }
}

// The application itself searches the machine's own places: with no root given, what lies in
// /Library/Audio/Plug-Ins/VST is attempt 5, whatever a test root holds.
TEST(CompanionSearch, WithoutARootTheMachinesOwnPlacesAreSearched)
{
    SearchPlaces places;
    // The probe would load from here if the test root were searched, so not finding it means
    // something.
    places.PlaceCompanion(places.FixedRoot() + "/Library/Audio/Plug-Ins/VST");
    CVst2Host host;
    CVst2Plugin* found = nullptr;
    const std::string console =
        Search(host, places.resources.c_str(), places.bundle.c_str(), &found, nullptr);
    // A companion installed on this machine may be found by the search, so the checks for an empty
    // result apply only where neither system place has one.
    const bool installed = fs::exists("/Library/Audio/Plug-Ins/VST/NUV_VOZ2.vst") ||
                           fs::exists("/Library/Application Support/Carnwell/Nuv/NUV_VOZ2.vst");
    if (!installed)
    {
        EXPECT_EQ(found, nullptr) << "the test root is not searched";
        EXPECT_NE(console.find("5) 0\r\n"), std::string::npos) << console;
    }
    // Checked on every machine. The printed resources and bundle paths share the temporary root
    // but lie outside its machine folder, so they cannot match here.
    EXPECT_EQ(console.find(places.FixedRoot()), std::string::npos) << console;
}
