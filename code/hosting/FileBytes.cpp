#include "FileBytes.h"

#include <cstdio>
#include <new>

namespace nuv
{

std::unique_ptr<char[]> ReadFileBytes(const char* path, long minLength, long maxLength,
                                      long& length)
{
    length = 0;
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) return nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    // The first byte must be readable before its length is believed: a directory opens and
    // reports a length of many exabytes, but gives no byte.
    const bool readable = size > 0 && fseek(file, 0, SEEK_SET) == 0 && fgetc(file) != EOF &&
                          fseek(file, 0, SEEK_SET) == 0;
    if (!readable || size < minLength || size > maxLength)
    {
        fclose(file);
        return nullptr;
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    const bool complete = bytes && fread(bytes.get(), 1, static_cast<size_t>(size), file) ==
                                       static_cast<size_t>(size);
    fclose(file);
    if (!complete) return nullptr;
    bytes[size] = 0;
    length = size;
    return bytes;
}

namespace
{
bool WriteAll(FILE* file, const void* data, long size)
{
    if (size <= 0) return true;
    if (!data) return false;
    return fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
}
} // namespace

bool WriteFileBytes(const char* path, const void* head, long headSize, const void* body,
                    long bodySize)
{
    FILE* file = path ? fopen(path, "wb") : nullptr;
    if (!file) return false;
    bool complete = WriteAll(file, head, headSize) && WriteAll(file, body, bodySize);
    complete = (fclose(file) == 0) && complete;
    if (!complete)
    {
        // Cut the part back to nothing; the path is only ever opened, never removed or replaced.
        if (FILE* again = fopen(path, "wb")) fclose(again);
    }
    return complete;
}
} // namespace nuv
