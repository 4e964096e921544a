// A real plug-in's bank saved onto a file system that is full: the save fails, and the bank it
// was to replace still loads into the plug-in as it was.
#include "FileFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nuvtest::Bytes;
using nuvtest::TempDir;

namespace
{
const char kWithChunks[] = "/usr/lib/vst/amsynth_vst.so";

// Runs a command of this test's own words with its output discarded; its exit status, or -1.
int Run(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
        {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A small tmpfs mounted for the test (mount -t tmpfs -o size=64k) and taken away with it.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const std::string& at) : root(at), status(-1)
    {
        if (mkdir(root.c_str(), 0755) == 0)
            status = Run({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", root});
    }
    ~SmallFileSystem()
    {
        if (status == 0) Run({"umount", root});
        rmdir(root.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Fills the file system with one file until no byte more fits; its length.
    long Fill(const std::string& name) const
    {
        const int file = open((root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) return -1;
        const std::vector<char> block(4096, 'f');
        long length = 0;
        for (;;)
        {
            const ssize_t written = write(file, block.data(), block.size());
            if (written <= 0) break;
            length += written;
        }
        close(file);
        return length;
    }

    long FreeBytes() const
    {
        struct statvfs status;
        if (statvfs(root.c_str(), &status) != 0) return -1;
        return static_cast<long>(status.f_bavail * status.f_frsize);
    }

    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        if (DIR* handle = opendir(root.c_str()))
        {
            while (dirent* entry = readdir(handle))
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    names.insert(entry->d_name); // a temporary file left behind too
            closedir(handle);
        }
        return names;
    }

    const std::string root;
    int status; // of the mount command: 0 when mounted
};

CVst2Plugin* LoadReal(CVst2Host& host, const char* path)
{
    std::string copy = path;
    return host.LoadPlugin(&copy[0]);
}

Bytes BankChunk(CVst2Plugin* plugin)
{
    const unsigned char* chunk = static_cast<const unsigned char*>(plugin->GetChunk());
    return chunk ? Bytes(chunk, chunk + plugin->m_lChunkSize) : Bytes{};
}
} // namespace

TEST(RealPluginFullDisk, BankLargerThanTheFreeSpaceLeavesTheOldBank)
{
    if (!nuvtest::FileExists(kWithChunks)) GTEST_SKIP() << "amsynth is not installed";
    if (geteuid() != 0)
        GTEST_SKIP() << "not run as root, so no small tmpfs can be mounted to fill up";
    TempDir dir;
    const SmallFileSystem disk(dir.root + "/small");
    if (disk.status != 0)
        GTEST_SKIP() << "mount -t tmpfs is not allowed here (mount exited with " << disk.status
                     << ")";

    CVst2Host host;
    CVst2Plugin* source = LoadReal(host, kWithChunks);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->GotChunk());
    source->SetProgram(5);
    const Bytes oldChunk = BankChunk(source);
    ASSERT_FALSE(oldChunk.empty());
    std::string target = disk.root + "/amsynth.fxb";
    ASSERT_TRUE(source->WriteBank(&target[0]));
    const Bytes old = nuvtest::ReadBytes(target.c_str());

    // Another bank, and a file system with less room than it needs.
    for (long i = 0; i < source->GetNumParameters(); ++i)
        source->SetParameter(i, 0.3f + 0.01f * static_cast<float>(i % 40));
    const Bytes newChunk = BankChunk(source);
    ASSERT_NE(newChunk, oldChunk);
    ASSERT_GT(disk.Fill("filler"), 0);
    ASSERT_LT(disk.FreeBytes(), 160 + static_cast<long>(newChunk.size()));

    EXPECT_FALSE(source->WriteBank(&target[0]));
    EXPECT_EQ(nuvtest::ReadBytes(target.c_str()), old);
    EXPECT_EQ(disk.Listing(), (std::set<std::string>{"amsynth.fxb", "filler"}));

    CVst2Plugin* reader = LoadReal(host, kWithChunks);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->ReadBank(&target[0]));
    EXPECT_EQ(BankChunk(reader), oldChunk);
}
