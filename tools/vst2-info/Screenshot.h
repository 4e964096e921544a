// Screenshots of editors as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes the pixels (0xRRGGBB, row by row) as a PNG file; false when it cannot.
bool SavePng(const std::string& file, int width, int height, const std::vector<uint32_t>& pixels);

// A file name for `stem` in `dir` that no other file has yet, created empty and so taken;
// empty when none can be made.
std::string ClaimFileName(const std::string& dir, const std::string& stem, const char* suffix);
