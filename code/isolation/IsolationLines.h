// How a block's audio goes to the other side's processor. Each side writes the region and the
// other reads what it wrote; through the caches, each line written must first be taken from the
// other processor's cache (which read or wrote it in the block before), and each line read is
// then fetched from the writer's cache, a line costing the latency between the two processors
// (a quarter of a microsecond between processors that share no cache on the machine measured).
// Large channels are streamed past the cache instead: written to memory without being taken,
// read from memory by the other side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuv
{
namespace iso
{
// Whether a channel of `bytes` bytes is written with CopyStreamed. Measured on a virtual machine
// of AMD processors (docs/performance.md): a block's round trip at 512 frames (2 KB a channel)
// took 1.96 µs streamed against 2.2 µs through the cache, at 256 frames (1 KB) 1.5 µs either
// way; at 64 frames (256 bytes) streaming cost 0.1 to 0.2 µs more. Smaller channels go through
// the cache.
constexpr size_t kStreamedChannelBytes = 1024;
inline bool StreamsChannel(size_t bytes)
{
#if defined(__SSE2__)
    return bytes >= kStreamedChannelBytes;
#else
    return false;
#endif
}

// Copies `count` floats for the other side to read: past memory, not into this processor's
// cache, where the platform has stores that do that (x86's streaming stores), so that the
// lines need not be taken from the other side's cache first, and the other side reads them
// from memory instead of probing this one's. Call FinishStreamed before the other side is told.
inline void CopyStreamed(float* target, const float* source, size_t count)
{
#if defined(__SSE2__)
    size_t i = 0;
    while (i < count && (reinterpret_cast<uintptr_t>(target + i) & 15) != 0)
    {
        target[i] = source[i];
        ++i;
    }
    for (; i + 4 <= count; i += 4)
        _mm_stream_ps(target + i, _mm_loadu_ps(source + i));
    for (; i < count; ++i)
        target[i] = source[i];
#else
    memcpy(target, source, sizeof(float) * count);
#endif
}

// Orders the streamed stores before the stores that follow (the word that tells the other side).
inline void FinishStreamed()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}
} // namespace iso
} // namespace nuv
