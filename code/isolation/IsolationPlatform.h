// What the isolation needs of the platform, in one small layer: the shared region, the wake-up
// of a process that sleeps on a word of it, and the worker's ties to its host. Linux: a memfd
// and a futex (IsolationPlatformLinux.cpp); macOS: shm_open and the kernel's ulock, the wait on
// an address that its C++ library's atomic waits use (IsolationPlatformMac.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv
{
namespace iso
{
// A new shared region of `size` bytes, as a descriptor that is closed across exec and has no
// name left in any file system; -1 (errno set) when none could be made.
int CreateRegion(size_t size);
// The region's size, or 0 when `fd` is not one that can be mapped.
size_t RegionSize(int fd);
// Maps the region read and write, shared; null (errno set) on failure.
void* MapRegion(int fd, size_t size);
void UnmapRegion(void* address, size_t size);

// Wakes every process that waits on `word`.
void WakeWord(uint32_t* word);
// Sleeps while `word` holds `expected`, at most `microseconds` (at least 1): returns when woken,
// when the time is up, when the word changed or for no reason; the caller looks at the word.
void WaitOnWord(uint32_t* word, uint32_t expected, long microseconds);

// A socket pair whose ends are closed across exec; false (errno set) when none could be made.
bool MakeSocketPair(int ends[2]);
// The flags of a send that must not raise SIGPIPE when the other end has gone, and what a
// socket needs for it (SO_NOSIGPIPE where there is no such flag).
int SendFlags();
void PrepareSocket(int fd);

// How many processors this process may run on: with one, a side that looks at the word before
// it sleeps only keeps the other side from running.
int UsableProcessors();
// Whether the calling thread is the process's main thread, which lives as long as the process.
bool OnMainThread();
// In the worker: asks the kernel to kill this process when the thread that started it ends,
// where the platform offers it (PR_SET_PDEATHSIG on Linux); false where it does not.
bool DieWithParent();
// In the child, before exec: closes every descriptor from `first` on (signal-safe).
void CloseDescriptorsFrom(int first);
} // namespace iso
} // namespace nuv
