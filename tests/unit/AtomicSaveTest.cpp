// Saving presets, banks and state files over what is there: a failure at any step leaves the old
// file whole, a crash in the middle of a save leaves one whole file, and the file's mode, its
// links and its folder's rights are kept.
#include "FileBytes.h"
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <iostream>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nuv::EFileStep;
using nuvtest::Bytes;
using nuvtest::TempDir;

namespace
{
enum class EKind
{
    Preset,
    Bank,
    State
};

const char* KindName(EKind kind)
{
    return kind == EKind::Preset ? "preset" : kind == EKind::Bank ? "bank" : "state file";
}

// The names in a folder, other than . and ..
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* handle = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(handle))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(handle);
    }
    return names;
}

// Removes what a save left in a folder besides `keep` (the temporary files of a killed save).
size_t RemoveAllBut(const std::string& folder, const std::string& keep)
{
    size_t removed = 0;
    for (const std::string& name : Listing(folder))
        if (name != keep) removed += unlink((folder + "/" + name).c_str()) == 0 ? 1 : 0;
    return removed;
}

mode_t ModeOf(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Sets the file layer's seam for as long as it lives.
class FaultsSet
{
public:
    explicit FaultsSet(const nuv::SFileFaults& faults) : faults(faults)
    {
        nuv::SetFileFaults(&this->faults);
    }
    ~FaultsSet() { nuv::SetFileFaults(nullptr); }
    FaultsSet(const FaultsSet&) = delete;
    FaultsSet& operator=(const FaultsSet&) = delete;

private:
    const nuv::SFileFaults faults; // the seam keeps its address
};

// Fails one step, chosen by kind and ordinal, and remembers whether the save reached it.
struct SOneFault
{
    EFileStep step;
    long ordinal;
    bool reached;
    long writes; // write calls seen
};

int FailOne(EFileStep step, long ordinal, void* context)
{
    SOneFault& fault = *static_cast<SOneFault*>(context);
    if (step == EFileStep::Write) ++fault.writes;
    if (step != fault.step || ordinal != fault.ordinal) return 0;
    fault.reached = true;
    return step == EFileStep::Write ? ENOSPC : EIO;
}

// Runs `body` in a child process, as a user other than root when the test runs as root (root may
// create files in any folder), and gives back its exit code, or -1.
template <typename Body> int InChildAsOtherUser(Body body)
{
    const passwd* nobody = getpwnam("nobody");
    const pid_t child = fork();
    if (child == 0)
    {
        if (geteuid() == 0 &&
            (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class AtomicSaves : public nuvtest::StateFixture
{
protected:
    // A plug-in without chunks: 4 programs of 10 parameters, each program with values of its
    // own, `base` telling one set of values from another.
    CVst2Plugin* LoadValues()
    {
        Script().numPrograms = 4;
        Script().numParams = 10;
        CVst2Plugin* plugin = Load();
        SetAllPrograms(plugin, 0.0f);
        return plugin;
    }

    static void SetAllPrograms(CVst2Plugin* plugin, float base)
    {
        for (long p = 0; p < plugin->GetNumPrograms(); ++p)
        {
            plugin->SetProgram(p);
            SetDistinctValues(plugin, base + 0.1f * static_cast<float>(p));
        }
        plugin->SetProgram(0);
    }

    // What a save of the plug-in as it is now writes, saved into a folder of its own.
    static Bytes Saved(CVst2Plugin* plugin, EKind kind)
    {
        TempDir folder;
        char* path = folder.Path("saved");
        EXPECT_TRUE(Save(plugin, kind, path)) << KindName(kind);
        return nuvtest::FileExists(path) ? nuvtest::ReadBytes(path) : Bytes{};
    }

    static bool Save(CVst2Plugin* plugin, EKind kind, char* path)
    {
        switch (kind)
        {
        case EKind::Preset:
            return plugin->SavePreset(path, nullptr) == plugin->GetPresetSize();
        case EKind::Bank:
            return plugin->WriteBank(path);
        case EKind::State:
            return plugin->StateToFile(path);
        }
        return false;
    }
};
} // namespace

TEST_F(AtomicSaves, FailureAtEachStepLeavesTheTargetAsItWas)
{
    CVst2Plugin* plugin = LoadValues();
    const long kBlock = 16; // preset 96 bytes: 6 writes; bank 540: 34; state 1 + 40: 4
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
    {
        // How many writes one save of this kind makes.
        long writes = 0;
        {
            TempDir count;
            SOneFault none{EFileStep::CreateTemporary, -1, false, 0};
            FaultsSet faults({FailOne, &none, kBlock});
            ASSERT_TRUE(Save(plugin, kind, count.Path("count"))) << KindName(kind);
            writes = none.writes;
        }
        ASSERT_GE(writes, 3) << KindName(kind);

        struct Step
        {
            const char* what;
            EFileStep step;
            long ordinal;
        } steps[] = {
            {"creating the temporary file", EFileStep::CreateTemporary, 0},
            {"the first write", EFileStep::Write, 0},
            {"a middle write", EFileStep::Write, writes / 2},
            {"the last write", EFileStep::Write, writes - 1},
            {"fsync", EFileStep::SyncFile, 0},
            {"close", EFileStep::CloseFile, 0},
            {"rename", EFileStep::Rename, 0},
        };
        for (const Step& s : steps)
            for (const bool existing : {true, false})
            {
                const std::string what = std::string(KindName(kind)) + ", failure at " + s.what +
                                         (existing ? ", over a file" : ", no file before");
                TempDir folder;
                char* target = folder.Path("target");
                SetAllPrograms(plugin, 0.0f);
                Bytes before;
                if (existing)
                {
                    ASSERT_TRUE(Save(plugin, kind, target)) << what;
                    before = nuvtest::ReadBytes(target);
                }
                SetAllPrograms(plugin, 0.5f); // what the failing save would have written
                SOneFault fault{s.step, s.ordinal, false, 0};
                bool saved;
                int error;
                {
                    FaultsSet faults({FailOne, &fault, kBlock});
                    errno = 0;
                    saved = Save(plugin, kind, target);
                    error = errno;
                }
                EXPECT_TRUE(fault.reached) << what;
                EXPECT_FALSE(saved) << what;
                EXPECT_EQ(error, s.step == EFileStep::Write ? ENOSPC : EIO) << what; // the cause
                if (existing)
                {
                    EXPECT_EQ(nuvtest::ReadBytes(target), before) << what;
                    EXPECT_EQ(Listing(folder.root), std::set<std::string>{"target"}) << what;
                }
                else
                {
                    EXPECT_TRUE(Listing(folder.root).empty()) << what; // no target, no temporary
                }
            }
    }
}

TEST_F(AtomicSaves, FolderThatCannotBeSyncedKeepsTheNewContent)
{
    CVst2Plugin* plugin = LoadValues();
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
    {
        TempDir folder;
        char* target = folder.Path("target");
        ASSERT_TRUE(Save(plugin, kind, target));
        SetAllPrograms(plugin, 0.5f);
        const Bytes wanted = Saved(plugin, kind);
        SOneFault fault{EFileStep::SyncFolder, 0, false, 0};
        {
            FaultsSet faults({FailOne, &fault, 0});
            // The rename has put the whole new file in place: that is what the result says.
            EXPECT_TRUE(Save(plugin, kind, target)) << KindName(kind);
        }
        EXPECT_TRUE(fault.reached) << KindName(kind);
        EXPECT_EQ(nuvtest::ReadBytes(target), wanted) << KindName(kind);
        EXPECT_EQ(Listing(folder.root), std::set<std::string>{"target"}) << KindName(kind);
        SetAllPrograms(plugin, 0.0f);
    }
}

TEST_F(AtomicSaves, ModeBitsOfANewFileAndOfAReplacedOne)
{
    CVst2Plugin* plugin = LoadValues();
    struct Case
    {
        const char* what;
        mode_t umaskBits;
        mode_t existingMode; // 0: no file before
        mode_t expected;
    } cases[] = {
        {"new file, umask 022", 022, 0, 0644},
        {"new file, umask 077", 077, 0, 0600},
        {"new file, umask 002", 002, 0, 0664},
        {"over a 0600 file, umask 022", 022, 0600, 0600},
        {"over a 0640 file, umask 077", 077, 0640, 0640},
        {"over a 0666 file, umask 022", 022, 0666, 0666},
    };
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
        for (const Case& c : cases)
        {
            TempDir folder;
            char* target = folder.Path("target");
            if (c.existingMode)
            {
                nuvtest::WriteBytes(target, Bytes(10, 1));
                ASSERT_EQ(chmod(target, c.existingMode), 0);
            }
            const mode_t saved = umask(c.umaskBits);
            const bool written = Save(plugin, kind, target);
            umask(saved);
            EXPECT_TRUE(written) << KindName(kind) << ", " << c.what;
            EXPECT_EQ(ModeOf(target), c.expected) << KindName(kind) << ", " << c.what;
        }
}

TEST_F(AtomicSaves, SymbolicLinksStayAndTheFileTheyNameIsReplaced)
{
    CVst2Plugin* plugin = LoadValues();
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
    {
        TempDir real, links;
        char* file = real.Path("file");
        const Bytes wanted = Saved(plugin, kind);
        nuvtest::WriteBytes(file, Bytes(7, 9));
        ASSERT_EQ(chmod(file, 0640), 0);

        struct Case
        {
            const char* what;
            std::string name, pointsTo;
        } cases[] = {
            {"absolute link", "absolute", real.root + "/file"},
            {"relative link", "relative", "../" + real.root.substr(5) + "/file"},
            {"link to a link", "second", links.root + "/absolute"},
        };
        for (const Case& c : cases)
        {
            char* link = links.Path(c.name);
            ASSERT_EQ(symlink(c.pointsTo.c_str(), link), 0) << c.what;
        }
        for (const Case& c : cases)
        {
            const std::string what = std::string(KindName(kind)) + ", " + c.what;
            nuvtest::WriteBytes(file, Bytes(7, 9));
            std::string link = links.root + "/" + c.name;
            EXPECT_TRUE(Save(plugin, kind, &link[0])) << what;
            struct stat status;
            ASSERT_EQ(lstat(link.c_str(), &status), 0) << what;
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << what;
            char pointsTo[512] = {};
            ASSERT_GT(readlink(link.c_str(), pointsTo, sizeof(pointsTo) - 1), 0) << what;
            EXPECT_EQ(std::string(pointsTo), c.pointsTo) << what;
            EXPECT_EQ(nuvtest::ReadBytes(file), wanted) << what;
            EXPECT_EQ(ModeOf(file), 0640u) << what;
            EXPECT_EQ(Listing(real.root), std::set<std::string>{"file"}) << what;
        }

        // A link to no file yet: the file it names is created, and the link stays.
        char* dangling = links.Path("dangling");
        char* named = real.Path("named");
        ASSERT_EQ(symlink(named, dangling), 0);
        EXPECT_TRUE(Save(plugin, kind, dangling)) << KindName(kind);
        EXPECT_EQ(nuvtest::ReadBytes(named), wanted) << KindName(kind);
        struct stat status;
        ASSERT_EQ(lstat(dangling, &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << KindName(kind);

        // Links that go round in a circle name no file: nothing is written.
        char* loopA = links.Path("loop-a");
        char* loopB = links.Path("loop-b");
        ASSERT_EQ(symlink(loopB, loopA), 0);
        ASSERT_EQ(symlink(loopA, loopB), 0);
        EXPECT_FALSE(Save(plugin, kind, loopA)) << KindName(kind);
    }
}

// A link in a shared folder (sticky and world-writable, as /tmp) is followed only when it
// belongs to the saving user or to the folder's owner; a link another user planted there to a
// file of the saving user is refused with EACCES, and that file is kept.
TEST_F(AtomicSaves, LinksOtherUsersPlantInSharedFoldersAreNotFollowed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant the links as the user nobody";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    CVst2Plugin* plugin = LoadValues();
    enum EOwner
    {
        kSaver,
        kOther
    };
    struct Case
    {
        const char* what;
        mode_t folderMode;
        EOwner folderOwner, linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in the saver's shared folder", 01777, kSaver, kOther, false},
        {"the saver's own link in a shared folder", 01777, kSaver, kSaver, true},
        {"the saver's own link in another's shared folder", 01777, kOther, kSaver, true},
        {"the folder owner's link in the folder owner's shared folder", 01777, kOther, kOther,
         true},
        {"another user's link in a folder that is not sticky", 0777, kSaver, kOther, true},
    };
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
        for (const Case& c : cases)
        {
            const std::string what = std::string(KindName(kind)) + ", " + c.what;
            TempDir dir, victimDir;
            ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0); // the other user may enter
            const std::string shared = dir.root + "/shared";
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            if (c.folderOwner == kOther)
            {
                ASSERT_EQ(chown(shared.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            }
            ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
            const std::string victim = victimDir.root + "/victim";
            nuvtest::WriteBytes(victim.c_str(), Bytes(21, 6));
            const std::string link = shared + "/preset.fxp";
            const auto plant = [&] { return symlink(victim.c_str(), link.c_str()) == 0 ? 0 : 1; };
            ASSERT_EQ(c.linkOwner == kOther ? InChildAsOtherUser(plant) : plant(), 0) << what;

            std::string path = link;
            const bool saved = Save(plugin, kind, &path[0]);
            EXPECT_EQ(saved, c.followed) << what;
            const Bytes content = nuvtest::ReadBytes(victim.c_str());
            EXPECT_EQ(content != Bytes(21, 6), c.followed) << what;
            EXPECT_EQ(Listing(victimDir.root), std::set<std::string>{"victim"}) << what;
            EXPECT_EQ(Listing(shared), std::set<std::string>{"preset.fxp"}) << what;
            struct stat status;
            ASSERT_EQ(lstat(link.c_str(), &status), 0) << what;
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << what;
            if (!c.followed)
            {
                errno = 0;
                EXPECT_FALSE(nuv::WriteFileBytes(link.c_str(), "x", 1)) << what;
                EXPECT_EQ(errno, EACCES) << what;
                EXPECT_EQ(nuvtest::ReadBytes(victim.c_str()), Bytes(21, 6)) << what;
            }
            unlink(link.c_str());
            rmdir(shared.c_str());
            unlink(victim.c_str());
        }
}

TEST_F(AtomicSaves, FolderWhereNoFileCanBeCreatedChangesNothing)
{
    CVst2Plugin* plugin = LoadValues();
    TempDir dir;
    ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0); // the other user may enter, not write
    const std::string folder = dir.root + "/closed";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    nuvtest::WriteBytes((folder + "/existing").c_str(), Bytes(33, 4));
    ASSERT_EQ(chmod((folder + "/existing").c_str(), 0666), 0); // the file itself may be written
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // Also a file that may not be written, in a folder that may be: it is not replaced.
    const std::string open = dir.root + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    nuvtest::WriteBytes((open + "/readonly").c_str(), Bytes(33, 4));
    ASSERT_EQ(chmod((open + "/readonly").c_str(), 0444), 0);

    const std::string targets[] = {folder + "/existing", folder + "/absent", open + "/readonly"};
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
        for (const std::string& target : targets)
        {
            const int saved = InChildAsOtherUser(
                [&]
                {
                    std::string path = target;
                    return Save(plugin, kind, &path[0]) ? 1 : 0;
                });
            EXPECT_EQ(saved, 0) << KindName(kind) << ", " << target;
        }
    EXPECT_EQ(nuvtest::ReadBytes((folder + "/existing").c_str()), Bytes(33, 4));
    EXPECT_EQ(Listing(folder), std::set<std::string>{"existing"});
    EXPECT_EQ(nuvtest::ReadBytes((open + "/readonly").c_str()), Bytes(33, 4));
    EXPECT_EQ(Listing(open), std::set<std::string>{"readonly"});

    // A folder as the target is refused, and stays a folder.
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
    {
        std::string path = open;
        EXPECT_FALSE(Save(plugin, kind, &path[0])) << KindName(kind);
        EXPECT_EQ(Listing(open), std::set<std::string>{"readonly"}) << KindName(kind);
    }

    chmod(folder.c_str(), 0755);
    unlink((folder + "/existing").c_str());
    rmdir(folder.c_str());
    chmod((open + "/readonly").c_str(), 0644);
    unlink((open + "/readonly").c_str());
    rmdir(open.c_str());
}

TEST_F(AtomicSaves, DevicesAndPipesAreWrittenIntoNeverReplaced)
{
    CVst2Plugin* plugin = LoadValues();
    for (const EKind kind : {EKind::Preset, EKind::Bank, EKind::State})
    {
        const Bytes bytes = Saved(plugin, kind);

        char null[] = "/dev/null";
        EXPECT_TRUE(Save(plugin, kind, null)) << KindName(kind);
        EXPECT_TRUE(nuvtest::IsCharacterDevice(null)) << KindName(kind);

        // A pipe reached through a link of /dev/fd, as a shell's /dev/stdout is.
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::string path = "/dev/fd/" + std::to_string(ends[1]);
        EXPECT_TRUE(Save(plugin, kind, &path[0])) << KindName(kind);
        close(ends[1]);
        Bytes received(bytes.size() + 1);
        const ssize_t length = read(ends[0], received.data(), received.size());
        close(ends[0]);
        ASSERT_GE(length, 0) << KindName(kind);
        received.resize(static_cast<size_t>(length));
        EXPECT_EQ(received, bytes) << KindName(kind);
    }
}

TEST_F(AtomicSaves, KilledInTheMiddleOfASaveLeavesOneWholeBank)
{
    // Two banks of the same plug-in with distinct contents, alternately saved by a child.
    UseChunks(64, 8000);
    CVst2Plugin* plugin = Load();
    TempDir folder;
    char* target = folder.Path("bank.fxb");
    auto SetBank = [&](int which)
    {
        for (size_t i = 0; i < 8000; ++i)
            Script().bankChunk[i] = static_cast<char>(which == 0 ? i * 13 + 5 : i * 7 + 1);
    };
    Bytes contents[2];
    for (int which = 0; which < 2; ++which)
    {
        SetBank(which);
        ASSERT_TRUE(plugin->WriteBank(target));
        contents[which] = nuvtest::ReadBytes(target);
    }
    ASSERT_NE(contents[0], contents[1]);

    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
    int killed = 0, leftovers = 0;
    for (int round = 0; round < 200; ++round)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(ready[0]);
            // Many small writes, so that a kill often lands between two of them.
            const nuv::SFileFaults blocks{nullptr, nullptr, 256};
            nuv::SetFileFaults(&blocks);
            const char started = 1;
            if (write(ready[1], &started, 1) != 1) _exit(2);
            for (long i = 0; i < 1000000; ++i)
            {
                SetBank(static_cast<int>(i % 2));
                if (!plugin->WriteBank(target)) _exit(3);
            }
            _exit(0);
        }
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 30000), 1) << "the child did not start saving";
        char started = 0;
        ASSERT_EQ(read(ready[0], &started, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delayMicroseconds(random))); // the moment of the kill
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;
        ++killed;

        const Bytes now = nuvtest::ReadBytes(target);
        EXPECT_TRUE(now == contents[0] || now == contents[1])
            << "round " << round << ": " << now.size() << " bytes, neither bank";
        EXPECT_TRUE(plugin->ReadBank(target)) << "round " << round;
        leftovers += static_cast<int>(RemoveAllBut(folder.root, "bank.fxb"));
    }
    EXPECT_EQ(killed, 200);
    // How many kills landed while a temporary file existed, for the record.
    RecordProperty("KillsDuringAWrite", leftovers);
    std::cout << "kills that left a temporary file: " << leftovers << " of " << killed << "\n";
}
