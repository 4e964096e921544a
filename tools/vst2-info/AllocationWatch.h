// Counts the allocations and frees that the calling thread makes while a watch is open on it,
// whoever makes them: the plug-in's code, the C++ runtime it links, or the C library for it.
// On glibc the tool's executable replaces malloc and its family, which every module loaded into
// the process then calls; the watch itself allocates nothing and takes no lock. Where the
// allocator cannot be replaced (a sanitizer's build replaces it itself), nothing is counted and
// Available() says so.
#pragma once

struct SAllocationCounts
{
    long lAllocations = 0; // malloc, calloc, realloc and the aligned forms
    long lFrees = 0;       // free of a pointer that is not null
};

// Whether allocations are counted in this build.
bool AllocationWatchAvailable();

// While one lives, the calling thread's allocations and frees are counted into `counts`.
class CAllocationWatch
{
public:
    explicit CAllocationWatch(SAllocationCounts& counts);
    ~CAllocationWatch();
    CAllocationWatch(const CAllocationWatch&) = delete;
    CAllocationWatch& operator=(const CAllocationWatch&) = delete;

private:
    SAllocationCounts* m_pOuter;
};
