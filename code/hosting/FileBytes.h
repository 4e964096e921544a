// Whole-file reads and writes for the state, preset and bank files: every byte or a failure.
#pragma once

#include <memory>

namespace nuv
{

// The whole content of the file at `path` when the file holds between `minLength` (at least 1)
// and `maxLength` bytes and every one of them could be read; null otherwise. `length` receives the
// number of bytes read, or 0. One zero byte follows the content, not counted in `length`, so
// that a plug-in that reads a text chunk up to its terminator stays within the block.
std::unique_ptr<char[]> ReadFileBytes(const char* path, long minLength, long maxLength,
                                      long& length);

// Creates or truncates the file at `path` and writes `headSize` bytes from `head`, then
// `bodySize` bytes from `body`. True when the file was opened, every byte written and the file
// closed. A file that was written only in part is cut back to nothing, so that no reader takes
// the part for a whole.
bool WriteFileBytes(const char* path, const void* head, long headSize, const void* body = nullptr,
                    long bodySize = 0);
} // namespace nuv
