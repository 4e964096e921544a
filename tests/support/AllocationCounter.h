// Counts the program's allocations through operator new, for tests that show a code path
// allocates nothing. Linked into a test binary, it replaces the global operator new there.
#pragma once

#include <cstdint>

namespace nuvtest
{
// The allocations made so far on any thread.
uint64_t AllocationCount();
} // namespace nuvtest
