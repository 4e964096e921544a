#include "IsolationPlatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

// The kernel's wait on an address, which libc++'s std::atomic wait is built on; the shared
// form works across processes that map the same memory.
extern "C" int __ulock_wait(uint32_t operation, void* address, uint64_t value, uint32_t timeout);
extern "C" int __ulock_wake(uint32_t operation, void* address, uint64_t value);

namespace nuv
{
namespace iso
{
namespace
{
constexpr uint32_t kCompareAndWaitShared = 3;
constexpr uint32_t kWakeAll = 0x00000100;
std::atomic<unsigned> gRegionCount{0};
} // namespace

int CreateRegion(size_t size)
{
    // A name of this process, taken away again at once: the region lives on its descriptors.
    char name[64];
    snprintf(name, sizeof(name), "/nuvI.%d.%u", static_cast<int>(getpid()), gRegionCount++);
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return -1;
    shm_unlink(name);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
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
    if (fstat(fd, &info) != 0 || info.st_size < 0) return 0;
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
    __ulock_wake(kCompareAndWaitShared | kWakeAll, word, 0);
}

void WaitOnWord(uint32_t* word, uint32_t expected, long microseconds)
{
    if (microseconds < 1) microseconds = 1;
    __ulock_wait(kCompareAndWaitShared, word, expected, static_cast<uint32_t>(microseconds));
}

bool MakeSocketPair(int ends[2])
{
    // No SOCK_CLOEXEC here: the flag is set at once, before this thread could start anything.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return true;
}

int SendFlags()
{
    return 0;
}

void PrepareSocket(int fd)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
}

int UsableProcessors()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

bool OnMainThread()
{
    return pthread_main_np() != 0;
}

bool DieWithParent()
{
    return false;
}

void CloseDescriptorsFrom(int first)
{
    rlimit limit = {};
    long highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest = static_cast<long>(limit.rlim_cur);
    for (long fd = first; fd < highest; ++fd)
        close(static_cast<int>(fd));
}
} // namespace iso
} // namespace nuv
