/*
 * Computes the layout from the caller's counts and maps that much shared memory. Create makes the
 * memory and fills in the header; Attach maps a descriptor it is handed and leaves the header
 * alone. Both let go of an earlier region first and set the members only when nothing more can
 * fail. The accessors add the layout's offsets to the mapped address, so they need a successful
 * Create or Attach before them.
 */
#include "IsolationRegion.h"

#include "IsolationPlatform.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuv
{
namespace iso
{
CMappedRegion::~CMappedRegion()
{
    Release();
}

void CMappedRegion::Release()
{
    // Unmapping needs the size, so the layout is cleared last.
    UnmapRegion(m_address, m_layout.size);
    m_address = nullptr;
    CloseDescriptor();
    m_layout = SRegionLayout();
}

void CMappedRegion::CloseDescriptor()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool CMappedRegion::Create(int32_t inputs, int32_t outputs, int32_t blockSize, std::string& error)
{
    Release();
    SRegionLayout layout;
    if (!ComputeLayout(inputs, outputs, blockSize, layout))
    {
        error = "channel counts or block size beyond what a shared region holds";
        return false;
    }
    const int fd = CreateRegion(layout.size);
    if (fd < 0)
    {
        error = std::string("no shared region: ") + strerror(errno);
        return false;
    }
    void* address = MapRegion(fd, layout.size);
    if (!address)
    {
        error = std::string("the shared region could not be mapped: ") + strerror(errno);
        close(fd);
        return false;
    }
    m_fd = fd;
    m_address = address;
    m_layout = layout;
    m_blockSize = blockSize;
    SRegionHeader& header = Header();
    header.magic = kRegionMagic;
    header.version = kProtocolVersion;
    header.inputs = inputs;
    header.outputs = outputs;
    header.blockSize = blockSize;
    return true;
}

bool CMappedRegion::Attach(int fd, int32_t inputs, int32_t outputs, int32_t blockSize,
                           std::string& error)
{
    Release();
    SRegionLayout layout;
    if (!ComputeLayout(inputs, outputs, blockSize, layout))
    {
        // The descriptor is this call's from the start: each failure path closes it, and the
        // caller must not.
        close(fd);
        error = "channel counts or block size beyond what a shared region holds";
        return false;
    }
    // Mapping past the end of the memory can succeed, but touching it there raises SIGBUS.
    if (RegionSize(fd) < layout.size)
    {
        close(fd);
        error = "the shared region is smaller than its counts need";
        return false;
    }
    void* address = MapRegion(fd, layout.size);
    if (!address)
    {
        error = std::string("the shared region could not be mapped: ") + strerror(errno);
        close(fd);
        return false;
    }
    m_fd = fd;
    m_address = address;
    m_layout = layout;
    m_blockSize = blockSize;
    return true;
}

float* CMappedRegion::Input(int32_t channel) const
{
    // Channels lie a full block size apart: at 512 frames, channel 2 starts 1024 floats after
    // audioIn.
    return At<float>(m_layout.audioIn) + size_t(channel) * size_t(m_blockSize);
}

float* CMappedRegion::Output(int32_t channel) const
{
    return At<float>(m_layout.audioOut) + size_t(channel) * size_t(m_blockSize);
}
} // namespace iso
} // namespace nuv
