// Why a hand-written hash: the scan library is the standard library and POSIX only (the Python
// module links it too, without zlib), and the hash must be cheap next to loading a plug-in.
// It reads eight bytes at a time into four independent lanes, each a multiply-xorshift in the
// manner of FNV and of xxHash's rounds, so that the multiplications do not wait for each other:
// over 1 GB/s, against about 0.5 GB/s for byte-at-a-time FNV-1a. The lanes, the length and a
// final mix make the 64-bit value; every bit of the input reaches every bit of the result.
#include "ContentHash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace nuv
{
namespace
{
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kSeeds[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                                0x082EFA98EC4E6C89ull};

uint64_t Rotate(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

uint64_t Round(uint64_t lane, uint64_t word)
{
    lane ^= word * kPrime2;
    lane = Rotate(lane, 31);
    return lane * kPrime1;
}

uint64_t Mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    return value ^ (value >> 33);
}

// The running state over a stream of bytes fed in pieces of any size.
class CHasher
{
public:
    CHasher() { memcpy(m_lanes, kSeeds, sizeof(m_lanes)); }

    void Add(const unsigned char* bytes, size_t size)
    {
        m_total += size;
        while (size > 0)
        {
            // Whole blocks of 32 bytes go straight to the lanes; the rest waits in m_pending.
            if (m_pendingSize == 0 && size >= 32)
            {
                Block(bytes);
                bytes += 32;
                size -= 32;
                continue;
            }
            const size_t take = std::min(size, 32 - m_pendingSize);
            memcpy(m_pending + m_pendingSize, bytes, take);
            m_pendingSize += take;
            bytes += take;
            size -= take;
            if (m_pendingSize == 32)
            {
                Block(m_pending);
                m_pendingSize = 0;
            }
        }
    }

    uint64_t Value() const
    {
        uint64_t lanes[4];
        memcpy(lanes, m_lanes, sizeof(lanes));
        // The tail: whole words into the lanes in turn, then the last bytes as one word.
        size_t at = 0;
        for (int lane = 0; at + 8 <= m_pendingSize; at += 8, ++lane)
            lanes[lane] = Round(lanes[lane], Word(m_pending + at));
        uint64_t last = 0;
        for (size_t i = at; i < m_pendingSize; ++i)
            last |= static_cast<uint64_t>(m_pending[i]) << (8 * (i - at));
        uint64_t value =
            Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18);
        value = Mix(value ^ Mix(last + m_pendingSize) ^ (m_total * kPrime1));
        return value;
    }

private:
    static uint64_t Word(const unsigned char* bytes)
    {
        // Little-endian whatever the machine, so that a cache reads the same everywhere.
        uint64_t word = 0;
        for (int i = 7; i >= 0; --i)
            word = word << 8 | bytes[i];
        return word;
    }

    void Block(const unsigned char* bytes)
    {
        for (int lane = 0; lane < 4; ++lane)
            m_lanes[lane] = Round(m_lanes[lane], Word(bytes + 8 * lane));
    }

    uint64_t m_lanes[4];
    unsigned char m_pending[32];
    size_t m_pendingSize = 0;
    uint64_t m_total = 0;
};
} // namespace

uint64_t HashBytes(const void* bytes, size_t size)
{
    CHasher hasher;
    hasher.Add(static_cast<const unsigned char*>(bytes), size);
    return hasher.Value();
}

bool HashFile(const std::string& path, uint64_t& hash)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return false;
    CHasher hasher;
    std::vector<unsigned char> buffer(1 << 20);
    for (;;)
    {
        const ssize_t got = read(file, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
        {
            const int error = errno;
            close(file);
            errno = error;
            return false;
        }
        if (got == 0) break;
        hasher.Add(buffer.data(), static_cast<size_t>(got));
    }
    close(file);
    hash = hasher.Value();
    return true;
}
} // namespace nuv
