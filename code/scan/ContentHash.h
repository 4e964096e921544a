// A 64-bit hash of a file's bytes, by which the scan's cache tells a file whose content changed
// from one that was only touched, or copied with its times.
#pragma once

#include <cstdint>
#include <string>

namespace nuv
{
// The hash of the whole content of the regular file at `path`; false, with errno set, when it
// cannot be read to its end. Not a cryptographic hash: it detects changes, it does not resist
// someone who wants two files to collide (whoever can write the plug-in can change its code).
bool HashFile(const std::string& path, uint64_t& hash);

// The same hash of `size` bytes in memory.
uint64_t HashBytes(const void* bytes, size_t size);
} // namespace nuv
