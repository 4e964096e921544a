// Where the allocator is not replaced (a sanitizer's build): nothing is counted.
#include "AllocationWatch.h"

bool AllocationWatchAvailable()
{
    return false;
}

CAllocationWatch::CAllocationWatch(SAllocationCounts&) : m_pOuter(nullptr) {}

CAllocationWatch::~CAllocationWatch() = default;
