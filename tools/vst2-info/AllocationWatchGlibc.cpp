// The allocator of the process, replaced in the executable: each function counts for the
// watch open on the calling thread, if any, and then hands over to glibc's own allocator
// (its __libc_ entry points), so memory from either side can be freed by the other.
#include "AllocationWatch.h"

#include <cerrno>
#include <cstddef>

extern "C"
{
    void* __libc_malloc(size_t size);
    void __libc_free(void* memory);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* memory, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void* __libc_valloc(size_t size);
    void* __libc_pvalloc(size_t size);
}

namespace
{
// Initial-exec thread storage of the executable: reading it allocates nothing.
__thread SAllocationCounts* tCounts = nullptr;

inline void CountAllocation()
{
    if (tCounts) ++tCounts->lAllocations;
}

inline void CountFree(void* memory)
{
    if (tCounts && memory) ++tCounts->lFrees;
}
} // namespace

bool AllocationWatchAvailable()
{
    return true;
}

CAllocationWatch::CAllocationWatch(SAllocationCounts& counts) : m_pOuter(tCounts)
{
    tCounts = &counts;
}

CAllocationWatch::~CAllocationWatch()
{
    tCounts = m_pOuter;
}

extern "C"
{
    __attribute__((visibility("default"))) void* malloc(size_t size)
    {
        CountAllocation();
        return __libc_malloc(size);
    }

    __attribute__((visibility("default"))) void free(void* memory)
    {
        CountFree(memory);
        __libc_free(memory);
    }

    __attribute__((visibility("default"))) void* calloc(size_t count, size_t size)
    {
        CountAllocation();
        return __libc_calloc(count, size);
    }

    __attribute__((visibility("default"))) void* realloc(void* memory, size_t size)
    {
        CountAllocation();
        return __libc_realloc(memory, size);
    }

    __attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size)
    {
        CountAllocation();
        return __libc_memalign(alignment, size);
    }

    __attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size)
    {
        CountAllocation();
        return __libc_memalign(alignment, size);
    }

    __attribute__((visibility("default"))) int posix_memalign(void** memory, size_t alignment,
                                                              size_t size)
    {
        if (!memory || alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        CountAllocation();
        void* block = __libc_memalign(alignment, size);
        if (!block) return ENOMEM;
        *memory = block;
        return 0;
    }

    __attribute__((visibility("default"))) void* valloc(size_t size)
    {
        CountAllocation();
        return __libc_valloc(size);
    }

    __attribute__((visibility("default"))) void* pvalloc(size_t size)
    {
        CountAllocation();
        return __libc_pvalloc(size);
    }
}
