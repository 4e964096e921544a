/*
 * Writes pixels out as a PNG file and reserves unused names for such files.
 */
#include "Screenshot.h"

#include "PngImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool SavePng(const std::string& file, int width, int height, const std::vector<uint32_t>& pixels)
{
    std::vector<unsigned char> png;
    if (!EncodePng(width, height, pixels, png)) return false;
    FILE* out = fopen(file.c_str(), "wb");
    if (!out) return false;
    const bool written = fwrite(png.data(), 1, png.size(), out) == png.size();
    // Buffered data may fail only at fclose, so its result counts too; a partly written file is
    // removed.
    if (fclose(out) != 0 || !written)
    {
        unlink(file.c_str());
        return false;
    }
    return true;
}

std::string ClaimFileName(const std::string& dir, const std::string& stem, const char* suffix)
{
    for (int n = 1; n < 1000; ++n)
    {
        std::string name = dir + "/" + stem;
        if (n > 1) name += "-" + std::to_string(n);
        name += suffix;
        // O_EXCL makes checking and creating one step, so two processes cannot claim the same
        // name. Names run "shot.png", "shot-2.png" up to "shot-999.png"; only an existing file
        // leads to the next.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
        {
            close(fd);
            return name;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}
