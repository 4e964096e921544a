// Files for the state, preset and bank tests: a scratch folder, whole-file bytes, big-endian
// fields read and written independently of the library, and a limit that makes writes fall short.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nuvtest
{
using Bytes = std::vector<unsigned char>;

// A folder of its own under /tmp; the files named through Path are removed with it.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/nuv-files-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a scratch folder");
        root = pattern;
    }
    ~TempDir()
    {
        for (const std::string& name : names)
            remove((root + "/" + name).c_str());
        rmdir(root.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // A path in the folder, as the library's char* interfaces take it.
    char* Path(const std::string& name)
    {
        names.push_back(name);
        paths.push_back(root + "/" + name);
        return &paths.back()[0];
    }

    std::string root;

private:
    std::vector<std::string> names;
    std::deque<std::string> paths; // grows without moving its strings: returned paths stay valid
};

inline bool FileExists(const char* path)
{
    return access(path, F_OK) == 0;
}

inline bool IsCharacterDevice(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

inline Bytes ReadBytes(const char* path)
{
    Bytes bytes;
    FILE* file = fopen(path, "rb");
    if (!file) throw std::runtime_error(std::string("cannot read ") + path);
    int c;
    while ((c = fgetc(file)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    fclose(file);
    return bytes;
}

inline void WriteBytes(const char* path, const Bytes& bytes)
{
    FILE* file = fopen(path, "wb");
    if (!file) throw std::runtime_error(std::string("cannot write ") + path);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

inline uint32_t Big32(const Bytes& bytes, size_t at)
{
    return (uint32_t(bytes.at(at)) << 24) | (uint32_t(bytes.at(at + 1)) << 16) |
           (uint32_t(bytes.at(at + 2)) << 8) | uint32_t(bytes.at(at + 3));
}

inline int32_t BigInt(const Bytes& bytes, size_t at)
{
    return static_cast<int32_t>(Big32(bytes, at));
}

inline void PutBig32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<unsigned char>(value >> (24 - 8 * i));
}

inline float BigFloat(const Bytes& bytes, size_t at)
{
    const uint32_t bits = Big32(bytes, at);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

inline void PutBigFloat(Bytes& bytes, size_t at, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    PutBig32(bytes, at, bits);
}

inline std::string Text(const Bytes& bytes, size_t at, size_t length)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()) + at, length);
}

// While it lives, no file of this process may grow past `limit` bytes: writes beyond fall short
// (the signal that would end the process is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("cannot limit files");
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved;
    void (*previous)(int);
};
} // namespace nuvtest
