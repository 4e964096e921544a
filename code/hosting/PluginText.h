// Bounded text copies shared by the plug-in wrapper's files: a plug-in's text is copied and
// terminated within the buffer it lands in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace nuv
{
// Copies at most `capacity` - 1 characters of `text`, stopping at its terminator, and
// terminates the copy.
inline void CopyBounded(char* target, size_t capacity, const char* text, size_t textCapacity)
{
    if (capacity == 0) return;
    const size_t length = std::min(strnlen(text, textCapacity), capacity - 1);
    memmove(target, text, length);
    target[length] = 0;
}
} // namespace nuv
