// Whole-file reads, and the replacement of a file through a temporary file beside it, with the
// seam through which tests make its steps fail.
#include "FileBytes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nuv
{
namespace
{
// The `size` bytes of the regular file open as `descriptor`, which is closed in every case; null
// when the size is outside the bounds or the file ends before it.
std::unique_ptr<char[]> ReadRegularFile(int descriptor, off_t size, long minLength, long maxLength,
                                        long& length)
{
    std::unique_ptr<char[]> bytes;
    if (size > maxLength)
    {
        close(descriptor);
        errno = EFBIG;
        return nullptr;
    }
    if (size > 0 && size >= minLength)
        bytes.reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    size_t done = 0;
    const size_t wanted = bytes ? static_cast<size_t>(size) : 0;
    while (done < wanted)
    {
        const ssize_t got = read(descriptor, bytes.get() + done, wanted - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // an error, or the file ended early
        done += static_cast<size_t>(got);
    }
    close(descriptor);
    if (!bytes || done != wanted) return nullptr;
    bytes[size] = 0;
    length = static_cast<long>(size);
    return bytes;
}
} // namespace

std::unique_ptr<char[]> ReadFileBytes(const char* path, long minLength, long maxLength,
                                      long& length)
{
    length = 0;
    // Opened without waiting: a named pipe that nobody writes into would block the open for
    // good, and is then refused below as it has no length. Regular files are read as ever.
    const int descriptor = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (descriptor < 0) return nullptr;
    // A regular file tells its length at once and is read straight into the buffer.
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        return ReadRegularFile(descriptor, status.st_size, minLength, maxLength, length);
    FILE* file = fdopen(descriptor, "rb");
    if (!file)
    {
        close(descriptor);
        return nullptr;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    // The first byte must be readable before its length is believed: a directory opens and
    // reports a length of many exabytes, but gives no byte.
    const bool readable = size > 0 && fseek(file, 0, SEEK_SET) == 0 && fgetc(file) != EOF &&
                          fseek(file, 0, SEEK_SET) == 0;
    if (!readable || size < minLength || size > maxLength)
    {
        fclose(file);
        if (readable && size > maxLength) errno = EFBIG;
        return nullptr;
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    const bool complete = bytes && fread(bytes.get(), 1, static_cast<size_t>(size), file) ==
                                       static_cast<size_t>(size);
    fclose(file);
    if (!complete) return nullptr;
    bytes[size] = 0;
    length = size;
    return bytes;
}

namespace
{
const SFileFaults* gFaults = nullptr;

// The test seam's answer for this step: true when the step is to fail (errno then set).
bool Injected(EFileStep step, long ordinal)
{
    if (!gFaults || !gFaults->pFail) return false;
    const int error = gFaults->pFail(step, ordinal, gFaults->pContext);
    if (error == 0) return false;
    errno = error;
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the link `link` (its own status in `status`) may be followed by this process. The
// save follows links itself and renames onto the file they name, so the kernel's rule for links
// in shared folders (protected_symlinks) would never be asked: it is applied here. A link in a
// sticky, world-writable folder such as /tmp is followed only when its owner is this process's
// user or the folder's owner; otherwise another user could plant "/tmp/x.fxp -> ~/.bashrc" and
// have a save replace the victim's file.
bool MayFollow(const std::string& link, const struct stat& status)
{
    struct stat folder;
    if (stat(FolderOf(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || status.st_uid == geteuid() || status.st_uid == folder.st_uid) return true;
    errno = EACCES;
    return false;
}

// The file that `path` finally names, following symbolic links as the system would (at most
// 40 of them, each by the rule of MayFollow); it need not exist. False, with errno set, when
// the links cannot or may not be followed.
bool FollowLinks(const char* path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0) return errno == ENOENT;
        if (!S_ISLNK(status.st_mode)) return true;
        if (!MayFollow(target, status)) return false;
        char link[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), link, sizeof(link));
        if (length < 0) return false;
        if (static_cast<size_t>(length) >= sizeof(link))
        {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string next(link, static_cast<size_t>(length));
        target = next[0] == '/' ? next : FolderOf(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// Twelve hex digits that differ between the calls of this process and between processes.
std::string UniqueSuffix()
{
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    uint64_t mixed = (static_cast<uint64_t>(getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15u) ^
                     static_cast<uint64_t>(now);
    mixed ^= mixed >> 31;
    mixed *= 0xBF58476D1CE4E5B9u;
    mixed ^= mixed >> 27;
    char digits[13];
    snprintf(digits, sizeof(digits), "%012llx",
             static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull));
    return digits;
}

// Creates a new file of a unique name beside `target`, hidden and marked as temporary, with the
// mode a plain fopen gives; its descriptor, or -1 with errno set.
int CreateTemporary(const std::string& target, std::string& temporary)
{
    if (Injected(EFileStep::CreateTemporary, 0)) return -1;
    // Short enough that the name stays within the system's limit whatever the target's length.
    const std::string name = NameOf(target).substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = FolderOf(target) + "/." + name + "." + UniqueSuffix() + ".tmp";
        const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file >= 0 || errno != EEXIST) return file;
    }
    return -1;
}

// Writes all `size` bytes, checking every write; `writes` counts the calls made so far.
bool WriteAll(int file, const void* data, long size, long& writes)
{
    if (size <= 0) return true;
    if (!data)
    {
        errno = EINVAL;
        return false;
    }
    const char* at = static_cast<const char*>(data);
    size_t left = static_cast<size_t>(size);
    while (left > 0)
    {
        size_t part = left;
        if (gFaults && gFaults->lWriteBlock > 0)
            part = std::min(part, static_cast<size_t>(gFaults->lWriteBlock));
        if (Injected(EFileStep::Write, writes++)) return false;
        const ssize_t written = write(file, at, part);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0)
        {
            errno = EIO; // no progress: never loop forever
            return false;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

int SyncRetrying(int file)
{
    int result;
    do
        result = fsync(file);
    while (result != 0 && errno == EINTR);
    return result;
}

// Closes `file` after steps that ended with `error` (0: all went well): true when they and the
// close went well, else false with errno holding the first cause.
bool CloseAfter(int file, int error)
{
    if (error == 0 && Injected(EFileStep::CloseFile, 0)) error = errno;
    if (close(file) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
}

// Asks for the folder's entry of the renamed file to be on disk too. Some file systems cannot
// sync a folder; the new content is in place all the same.
void SyncFolder(const std::string& folder)
{
    if (Injected(EFileStep::SyncFolder, 0)) return;
    const int handle = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return;
    SyncRetrying(handle);
    close(handle);
}
} // namespace

void SetFileFaults(const SFileFaults* faults)
{
    gFaults = faults;
}

bool CAtomicFile::Begin(const char* path)
{
    Discard();
    if (!path || !*path)
    {
        errno = EINVAL;
        return false;
    }
    // The file to replace is the one the links lead to; the links stay. A link that may not be
    // followed refuses the save before anything is opened.
    std::string target;
    if (!FollowLinks(path, target)) return false;
    // What the path names, through all its links: a device or a pipe is written into as it is
    // reached (also through a link such as /dev/stdout), a folder is refused.
    struct stat status;
    const bool exists = stat(path, &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
    {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(status.st_mode))
    {
        // Opened without creating or truncating anything.
        m_iFd = open(path, O_WRONLY | O_CLOEXEC);
        return m_iFd >= 0;
    }
    // A file that may not be written is not replaced either, as a plain fopen would refuse it.
    if (exists && access(target.c_str(), W_OK) != 0) return false;
    std::string temporary;
    const int file = CreateTemporary(target, temporary);
    if (file < 0) return false;
    m_iFd = file;
    m_strTemporary = temporary;
    m_strTarget = target;
    // An existing target keeps its permission bits.
    if (exists && fchmod(file, status.st_mode & 07777) != 0)
    {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    return true;
}

bool CAtomicFile::Commit()
{
    if (m_iFd < 0)
    {
        errno = EBADF;
        return false;
    }
    const int file = m_iFd;
    m_iFd = -1;
    if (m_strTemporary.empty()) return CloseAfter(file, 0); // a device or a pipe
    const bool synced = !Injected(EFileStep::SyncFile, 0) && SyncRetrying(file) == 0;
    if (!CloseAfter(file, synced ? 0 : errno) || Injected(EFileStep::Rename, 0) ||
        rename(m_strTemporary.c_str(), m_strTarget.c_str()) != 0)
    {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    m_strTemporary.clear();
    SyncFolder(FolderOf(m_strTarget));
    return true;
}

void CAtomicFile::Discard()
{
    const int error = errno;
    if (m_iFd >= 0) close(m_iFd);
    m_iFd = -1;
    if (!m_strTemporary.empty()) unlink(m_strTemporary.c_str());
    m_strTemporary.clear();
    errno = error;
}

bool WriteFileBytes(const char* path, const void* head, long headSize, const void* body,
                    long bodySize)
{
    CAtomicFile file;
    if (!file.Begin(path)) return false;
    long writes = 0;
    if (!WriteAll(file.Descriptor(), head, headSize, writes) ||
        !WriteAll(file.Descriptor(), body, bodySize, writes))
    {
        const int error = errno;
        file.Discard();
        errno = error;
        return false;
    }
    return file.Commit();
}
} // namespace nuv
