/*
 * Shares memory between processes and lets one sleep until another changes a word of it, with the
 * socket and process calls that go with this. A region is a descriptor first: it is created and
 * sized, its size can be read back, then it is mapped. The wait and wake calls take a word inside
 * such a mapping.
 */
#include "IsolationPlatform.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace nuv
{
namespace iso
{
int CreateRegion(size_t size)
{
    const int fd = static_cast<int>(syscall(SYS_memfd_create, "nuv-isolation", MFD_CLOEXEC));
    if (fd < 0) return -1;
    // A new memfd is empty, and touching a mapped page past its end raises SIGBUS, so the size is
    // set before the descriptor is handed out.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

size_t RegionSize(int fd)
{
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return 0;
    return static_cast<size_t>(info.st_size);
}

void* MapRegion(int fd, size_t size)
{
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void UnmapRegion(void* address, size_t size)
{
    if (address) munmap(address, size);
}

void WakeWord(uint32_t* word)
{
    // Not FUTEX_PRIVATE_FLAG: the waiter is another process.
    syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void WaitOnWord(uint32_t* word, uint32_t expected, long microseconds)
{
    if (microseconds < 1) microseconds = 1;
    timespec timeout = {};
    timeout.tv_sec = microseconds / 1000000;
    // The remainder keeps tv_nsec below one second, as the kernel demands: 1500000 microseconds
    // become 1 s and 500000000 ns.
    timeout.tv_nsec = (microseconds % 1000000) * 1000;
    // The kernel compares the word with `expected` before it sleeps, so a change made just before
    // this call is not slept through.
    syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

bool MakeSocketPair(int ends[2])
{
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}

int SendFlags()
{
    return MSG_NOSIGNAL;
}

void PrepareSocket(int) {}

int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return CPU_COUNT(&set);
}

bool OnMainThread()
{
    return syscall(SYS_gettid) == getpid();
}

bool DieWithParent()
{
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

void CloseDescriptorsFrom(int first)
{
#ifdef SYS_close_range
    // Where the kernel refuses this call, the loop below closes the descriptors one at a time.
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0) == 0) return;
#endif
    rlimit limit = {};
    long highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest = static_cast<long>(limit.rlim_cur);
    for (long fd = first; fd < highest; ++fd)
        close(static_cast<int>(fd));
}
} // namespace iso
} // namespace nuv
