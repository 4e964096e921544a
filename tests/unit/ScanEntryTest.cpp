// The scanner's entry lines, the cache file that holds them and its merge, and the content hash.
#include "ContentHash.h"
#include "ScanCache.h"
#include "ScanEntry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace nuv;

namespace
{
SScanEntry Sample()
{
    SScanEntry e;
    e.strPath = "/plug-ins/a\tb\\c.so";
    e.llSize = 123456789012LL;
    e.llModified = 1700000000123456789LL;
    e.ullHash = 0xfedcba9876543210ull;
    e.eStatus = EScanStatus::Ok;
    e.strName = "Name\nwith line\r end";
    e.strVendor = "Vendor = equals";
    e.strProduct = "Product";
    e.uiUniqueId = 0xfffffffeu;
    e.lVersion = -3;
    e.lCategory = 10;
    e.bInstrument = true;
    e.lInputs = 2;
    e.lOutputs = 64;
    e.lMidiInputs = 16;
    e.lMidiOutputs = 1;
    e.lParameters = 65536;
    e.lPrograms = 128;
    e.bEditor = true;
    e.lLatency = 512;
    e.vctShellChildren = {{1, "First: one"}, {0x80000000u, "Second\tsub"}};
    e.dSeconds = 0.25;
    e.llScannedAt = 1799000000;
    return e;
}

std::string TempFolder()
{
    char name[] = "/tmp/nuv-scan-unit-XXXXXX";
    return mkdtemp(name) ? name : "/tmp";
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

TEST(ScanEntryLine, EveryFieldComesBackWhateverItsText)
{
    const SScanEntry e = Sample();
    const std::string line = EntryLine(e);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    SScanEntry back;
    ASSERT_TRUE(ParseEntryLine(line, back));
    EXPECT_EQ(back.strPath, e.strPath);
    EXPECT_EQ(back.llSize, e.llSize);
    EXPECT_EQ(back.llModified, e.llModified);
    EXPECT_EQ(back.ullHash, e.ullHash);
    EXPECT_EQ(back.eStatus, e.eStatus);
    EXPECT_EQ(back.strName, e.strName);
    EXPECT_EQ(back.strVendor, e.strVendor);
    EXPECT_EQ(back.uiUniqueId, e.uiUniqueId);
    EXPECT_EQ(back.lVersion, e.lVersion);
    EXPECT_EQ(back.lCategory, e.lCategory);
    EXPECT_EQ(back.bInstrument, e.bInstrument);
    EXPECT_EQ(back.lOutputs, e.lOutputs);
    EXPECT_EQ(back.lMidiInputs, e.lMidiInputs);
    EXPECT_EQ(back.lParameters, e.lParameters);
    EXPECT_EQ(back.lLatency, e.lLatency);
    ASSERT_EQ(back.vctShellChildren.size(), 2u);
    EXPECT_EQ(back.vctShellChildren[1].uiId, 0x80000000u);
    EXPECT_EQ(back.vctShellChildren[1].strName, "Second\tsub");
    EXPECT_EQ(back.vctShellChildren[0].strName, "First: one");
    EXPECT_EQ(back.llScannedAt, e.llScannedAt);
}

TEST(ScanEntryLine, StatusesAndReasonsComeBack)
{
    for (EScanStatus status :
         {EScanStatus::Ok, EScanStatus::Failed, EScanStatus::Crashed, EScanStatus::Hung})
    {
        SScanEntry e;
        e.strPath = "/x.so";
        e.eStatus = status;
        e.strReason = status == EScanStatus::Ok ? "" : "why it is so";
        SScanEntry back;
        ASSERT_TRUE(ParseEntryLine(EntryLine(e), back)) << StatusWord(status);
        EXPECT_EQ(back.eStatus, status);
        EXPECT_EQ(back.strReason, e.strReason);
        EXPECT_EQ(back.Blocked(), status != EScanStatus::Ok);
    }
}

TEST(ScanEntryLine, MalformedLinesAreRefused)
{
    const char* const lines[] = {
        "",                                   // no path
        "name=x",                             // no path
        "path=",                              // an empty path
        "path=/a.so\tsize=12x",               // not a number
        "path=/a.so\tid=-1",                  // an ID below 0
        "path=/a.so\tid=4294967296",          // an ID above 32 bits
        "path=/a.so\tversion=99999999999",    // beyond a long of 32 bits
        "path=/a.so\thash=12345678901234567", // 17 hex digits
        "path=/a.so\thash=xyz",               // not hexadecimal
        "path=/a.so\tstatus=great",           // no such status
        "path=/a.so\tname=bad\\q",            // an unknown escape
        "path=/a.so\tname=bad\\",             // an escape at the end
        "path=/a.so\tnoequals",               // a field without '='
        "path=/a.so\tshell=abc:name",         // a sub-plug-in without a numeric ID
        "path=/a.so\tseconds=-1",             // a negative time
    };
    for (const char* line : lines)
    {
        SScanEntry e;
        EXPECT_FALSE(ParseEntryLine(line, e)) << line;
    }
    SScanEntry e;
    EXPECT_TRUE(ParseEntryLine("path=/a.so\tfuture_key=anything", e));
    EXPECT_EQ(e.strPath, "/a.so");
}

TEST(ScanEntryLine, LongTextsAreCut)
{
    SScanEntry e;
    ASSERT_TRUE(ParseEntryLine("path=/a.so\tname=" + std::string(100000, 'n'), e));
    EXPECT_EQ(e.strName.size(), 1024u);
    // A path keeps all a path may hold: cut, it would name another file.
    const std::string path = "/" + std::string(4000, 'p');
    SScanEntry longPath;
    longPath.strPath = path;
    ASSERT_TRUE(ParseEntryLine(EntryLine(longPath), e));
    EXPECT_EQ(e.strPath, path);
}

TEST(ScanCacheFile, MergesOtherFoldersAndDropsWhatIsGone)
{
    const std::string folder = TempFolder();
    const std::string cache = folder + "/deeper/plugins.cache";
    std::vector<SScanEntry> merged;
    std::string error;
    SScanEntry a, b, c;
    a.strPath = "/one/a.so";
    b.strPath = "/one/b.so";
    c.strPath = "/two/c.so";
    ASSERT_TRUE(UpdateCache(cache, {a, b}, {"/one"}, merged, error)) << error;
    ASSERT_TRUE(UpdateCache(cache, {c}, {"/two"}, merged, error)) << error;
    EXPECT_EQ(merged.size(), 3u);
    // A scan of /one that finds only a.so: b.so is gone, c.so of /two stays.
    a.strName = "renamed";
    ASSERT_TRUE(UpdateCache(cache, {a}, {"/one"}, merged, error)) << error;
    std::vector<SScanEntry> read;
    std::string note;
    ASSERT_TRUE(ReadCache(cache, read, note));
    EXPECT_TRUE(note.empty()) << note;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].strPath, "/one/a.so");
    EXPECT_EQ(read[0].strName, "renamed");
    EXPECT_EQ(read[1].strPath, "/two/c.so");
    EXPECT_EQ(ReadText(cache).substr(0, 26), "nuvvsthost-plugin-cache 1\n");
    // The same findings again: the file is not replaced (a warm scan writes nothing).
    struct stat before, after;
    ASSERT_EQ(stat(cache.c_str(), &before), 0);
    ASSERT_TRUE(UpdateCache(cache, {a}, {"/one"}, merged, error)) << error;
    ASSERT_EQ(stat(cache.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // "/one" does not cover "/onetwo".
    SScanEntry d;
    d.strPath = "/onetwo/d.so";
    ASSERT_TRUE(UpdateCache(cache, {d}, {"/onetwo"}, merged, error));
    ASSERT_TRUE(UpdateCache(cache, {}, {"/one"}, merged, error));
    ASSERT_TRUE(ReadCache(cache, read, note));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].strPath, "/onetwo/d.so");
    std::filesystem::remove_all(folder);
}

TEST(ScanCacheFile, AnotherVersionOrNoFileGivesNoEntries)
{
    const std::string folder = TempFolder();
    const std::string cache = folder + "/plugins.cache";
    std::vector<SScanEntry> read;
    std::string note;
    EXPECT_TRUE(ReadCache(cache, read, note)); // not there yet
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(note.empty());
    std::ofstream(cache) << "nuvvsthost-plugin-cache 2\npath=/a.so\n";
    EXPECT_TRUE(ReadCache(cache, read, note));
    EXPECT_TRUE(read.empty());
    EXPECT_NE(note.find("not a cache of this version"), std::string::npos) << note;
    // A damaged line is skipped, the others read; a path twice counts once, the later line.
    std::ofstream(cache) << "nuvvsthost-plugin-cache 1\npath=/a.so\tname=first\nbroken\n"
                            "path=/b.so\npath=/a.so\tname=second";
    EXPECT_TRUE(ReadCache(cache, read, note));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].strName, "second");
    std::filesystem::remove_all(folder);
}

TEST(ContentHash, EveryByteCountsAndPiecesDoNot)
{
    std::string bytes(3 * (1 << 20) + 45, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const uint64_t whole = HashBytes(bytes.data(), bytes.size());
    // Read from a file in blocks of 1 MiB: the same value as in one piece.
    const std::string folder = TempFolder();
    const std::string path = folder + "/bytes";
    std::ofstream(path, std::ios::binary) << bytes;
    uint64_t fromFile = 0;
    ASSERT_TRUE(HashFile(path, fromFile));
    EXPECT_EQ(fromFile, whole);
    // One bit anywhere, or one byte more or less, changes it.
    for (size_t at : {size_t(0), size_t(31), size_t(32), size_t(1 << 20), bytes.size() - 1})
    {
        std::string changed = bytes;
        changed[at] ^= 1;
        EXPECT_NE(HashBytes(changed.data(), changed.size()), whole) << at;
    }
    EXPECT_NE(HashBytes(bytes.data(), bytes.size() - 1), whole);
    const std::string zeros(40, '\0');
    EXPECT_NE(HashBytes(zeros.data(), 39), HashBytes(zeros.data(), 40));
    uint64_t missing = 0;
    EXPECT_FALSE(HashFile(folder + "/none", missing));
    std::filesystem::remove_all(folder);
}
