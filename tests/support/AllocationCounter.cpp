#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local long tAllocations = 0;
} // namespace

long nuvtest::AllocationsOnThisThread()
{
    return tAllocations;
}

void* operator new(std::size_t size)
{
    ++tAllocations;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
