// Counts the allocations made through operator new, per thread. Linked into one test binary,
// where its operator new and delete stand in for the library's.
#pragma once

namespace nuvtest
{
// How many allocations this thread has made through operator new so far.
long AllocationsOnThisThread();
} // namespace nuvtest
