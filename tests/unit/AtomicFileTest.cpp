// The library's atomic save for a writer that needs a descriptor of its own (an audio library
// that seeks back to complete its header): the same link, mode and clean-up rules as the
// whole-file save.
#include "FileBytes.h"
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using nuvtest::Bytes;
using nuvtest::TempDir;

namespace
{
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    DIR* handle = opendir(folder.c_str());
    if (!handle) return names;
    while (const dirent* entry = readdir(handle))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.insert(entry->d_name);
    closedir(handle);
    return names;
}
} // namespace

namespace
{
// A writer with a descriptor of its own (an audio library) through the same save: the
// temporary file beside the file the link names, the link kept, the mode kept, and nothing
// left behind by a discarded or failed save.
TEST(AtomicFiles, AWriterWithADescriptorSavesByTheSameRules)
{
    TempDir dir;
    const std::string real = dir.root + "/real.wav", link = dir.root + "/link.wav";
    nuvtest::WriteBytes(real.c_str(), Bytes(5, 1));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.wav", link.c_str()), 0);
    {
        nuv::CAtomicFile file;
        ASSERT_TRUE(file.Begin(link.c_str()));
        ASSERT_GE(file.Descriptor(), 0);
        EXPECT_EQ(file.TemporaryPath().rfind(dir.root + "/.real.wav.", 0), 0u)
            << file.TemporaryPath();
        ASSERT_EQ(write(file.Descriptor(), "abc", 3), 3);
        // A writer seeks back to complete its header.
        ASSERT_EQ(pwrite(file.Descriptor(), "A", 1, 0), 1);
        EXPECT_EQ(nuvtest::ReadBytes(real.c_str()), Bytes(5, 1)); // not yet in place
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(file.Descriptor(), -1);
    }
    EXPECT_EQ(nuvtest::ReadBytes(real.c_str()), (Bytes{'A', 'b', 'c'}));
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(real.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(Listing(dir.root), (std::set<std::string>{"link.wav", "real.wav"}));

    // Discarded, or dropped without Commit: the target as it was, no temporary file.
    for (const bool discard : {true, false})
    {
        nuv::CAtomicFile file;
        ASSERT_TRUE(file.Begin(real.c_str()));
        ASSERT_EQ(write(file.Descriptor(), "xyz!", 4), 4);
        if (discard)
        {
            file.Discard();
            EXPECT_FALSE(file.Commit());
        }
    }
    EXPECT_EQ(nuvtest::ReadBytes(real.c_str()), (Bytes{'A', 'b', 'c'}));
    EXPECT_EQ(Listing(dir.root), (std::set<std::string>{"link.wav", "real.wav"}));
    // A folder is refused before anything is created.
    nuv::CAtomicFile folder;
    errno = 0;
    EXPECT_FALSE(folder.Begin(dir.root.c_str()));
    EXPECT_EQ(errno, EISDIR);
}
} // namespace
