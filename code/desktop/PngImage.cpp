/*
 * Turns a row-by-row pixel array into a complete PNG file in memory. EncodePng builds the raw
 * rows, deflates them with zlib as one stream, and only then writes the signature and the header,
 * data and end chunks, so a refused size or a failed compression leaves the output empty.
 */
#include "PngImage.h"

#include <zlib.h>

namespace
{
// Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
void PutBig32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// One PNG chunk: length, type, data and the CRC of type and data.
void PutChunk(std::vector<unsigned char>& out, const char type[4],
              const std::vector<unsigned char>& data)
{
    PutBig32(out, static_cast<uint32_t>(data.size()));
    // The CRC starts here, behind the length, which PNG leaves out of it.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutBig32(out, static_cast<uint32_t>(crc));
}
} // namespace

bool EncodePng(int width, int height, const std::vector<uint32_t>& pixels,
               std::vector<unsigned char>& png)
{
    png.clear();
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    // Rows of 8-bit RGB, each behind filter type 0 (none).
    std::vector<unsigned char> rows;
    // A 2 x 2 image takes 2 * (1 + 6) = 14 bytes.
    rows.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y)
    {
        rows.push_back(0);
        for (int x = 0; x < width; ++x)
        {
            const uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
            rows.push_back(static_cast<unsigned char>(pixel >> 16));
            rows.push_back(static_cast<unsigned char>(pixel >> 8));
            rows.push_back(static_cast<unsigned char>(pixel));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<unsigned char> packed(packedSize);
    // packedSize goes in as the room available and comes back as the bytes used, to which the
    // buffer is then cut.
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 6) !=
        Z_OK)
        return false;
    packed.resize(packedSize);

    png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header, static_cast<uint32_t>(height));
    header.insert(header.end(),
                  {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter set, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return true;
}
