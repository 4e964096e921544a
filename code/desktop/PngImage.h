// Pixels as the bytes of a PNG file (8-bit RGB, zlib's deflate), for editor screenshots.
#pragma once

#include <cstdint>
#include <vector>

// The PNG file of `width` x `height` pixels (0xRRGGBB, row by row) in `png`; false, with `png`
// empty, when the sizes do not match the pixels or the compression fails.
bool EncodePng(int width, int height, const std::vector<uint32_t>& pixels,
               std::vector<unsigned char>& png);
