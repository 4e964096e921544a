// Whole-file reads and writes for the state, preset and bank files: every byte or a failure, and
// a save that fails leaves the file it was to replace as it was.
#pragma once

#include <memory>
#include <string>

namespace nuv
{
// The whole content of the file at `path` when the file holds between `minLength` (at least 1)
// and `maxLength` bytes and every one of them could be read; null otherwise. `length` receives the
// number of bytes read, or 0. One zero byte follows the content, not counted in `length`, so
// that a plug-in that reads a text chunk up to its terminator stays within the block. A file
// longer than `maxLength` is refused before anything is allocated, with errno EFBIG.
std::unique_ptr<char[]> ReadFileBytes(const char* path, long minLength, long maxLength,
                                      long& length);

// Replaces the file at `path` with `headSize` bytes from `head` followed by `bodySize` bytes from
// `body`, so that at every moment, across a full disk or a crash too, the path names either the
// old file whole or the new one whole. The bytes go into a new temporary file of a unique name
// in the target's folder; every write is checked, the file is synced to disk, closed and renamed
// over the target, and the folder is synced.
// - A new file gets the mode a plain fopen gives (0666 less the umask), an existing target keeps
//   its permission bits.
// - A symbolic link stays a link: the file it points to is replaced. As the kernel's rule for
//   shared folders has it (protected_symlinks), a link in a sticky, world-writable folder such
//   as /tmp is followed only when it belongs to this process's user or to the folder's owner;
//   another's link there is refused with EACCES.
// - A device or a pipe is not replaced but written into directly, as it has no old content to
//   keep; a folder, and a file that this process may not write, are refused.
// True when the new content is in place. On failure the temporary file is removed, the target
// is left byte for byte as it was (or absent when it was), and errno holds the cause.
bool WriteFileBytes(const char* path, const void* head, long headSize, const void* body = nullptr,
                    long bodySize = 0);

// The replacement WriteFileBytes makes, for a writer that needs a descriptor of its own (an
// audio library that seeks back to complete a header): Begin follows the links by the same rules
// and creates the temporary file beside the file they lead to, the writer writes through
// Descriptor(), and Commit syncs, closes and renames it over the target, or Discard (also the
// destructor's) removes it and leaves the target as it was. A device or a pipe is opened and
// written into directly, as WriteFileBytes does; Commit then only closes it.
class CAtomicFile
{
public:
    CAtomicFile() = default;
    ~CAtomicFile() { Discard(); }
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // False with errno set when `path` may not be replaced (see WriteFileBytes) or no
    // temporary file can be created beside its target.
    bool Begin(const char* path);
    // The descriptor to write into, -1 before Begin and after Commit or Discard.
    int Descriptor() const { return m_iFd; }
    // The temporary file's path, "" when there is none (a device, or nothing begun).
    const std::string& TemporaryPath() const { return m_strTemporary; }
    // True when the new content is in place; false with errno set, the temporary file removed
    // and the target as it was.
    bool Commit();
    void Discard();

private:
    int m_iFd = -1;
    std::string m_strTemporary;
    std::string m_strTarget;
};

// The steps of a replacement by WriteFileBytes, in their order.
enum class EFileStep
{
    CreateTemporary,
    Write, // one call of write(); a save makes one or more
    SyncFile,
    CloseFile,
    Rename,
    SyncFolder, // after the rename: a failure here does not undo the new content
};

// A seam for tests of the file layer. While set, `pFail` is asked before each step with the step
// and its ordinal among the steps of its kind in this save (writes count 0, 1, 2 ...); a non-zero
// answer makes the step fail with that errno value as if the system had refused it. A positive
// `lWriteBlock` caps the bytes handed to one write() call, so that a save takes several.
struct SFileFaults
{
    int (*pFail)(EFileStep step, long ordinal, void* context);
    void* pContext;
    long lWriteBlock;
};

// Sets the seam (null: none). The object must outlive its use; not for concurrent saves.
void SetFileFaults(const SFileFaults* faults);
} // namespace nuv
