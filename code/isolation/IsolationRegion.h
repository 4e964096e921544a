// One mapped shared region, owned: its descriptor, its mapping and where its parts lie for the
// counts it was made for. Both sides use it; each computes the layout from its own counts.
#pragma once

#include "IsolationProtocol.h"

#include <string>

namespace nuv
{
namespace iso
{
class CMappedRegion
{
public:
    CMappedRegion() = default;
    ~CMappedRegion();
    CMappedRegion(const CMappedRegion&) = delete;
    CMappedRegion& operator=(const CMappedRegion&) = delete;

    // A new region for these counts, its header written. False with the reason.
    bool Create(int32_t inputs, int32_t outputs, int32_t blockSize, std::string& error);
    // Maps a region received from the other side, which must be at least as large as these
    // counts need; takes `fd` over. False with the reason.
    bool Attach(int fd, int32_t inputs, int32_t outputs, int32_t blockSize, std::string& error);
    // Closes the descriptor and keeps the mapping (the host's part once the worker has it).
    void CloseDescriptor();
    int Descriptor() const { return m_fd; }

    SRegionHeader& Header() const { return *static_cast<SRegionHeader*>(m_address); }
    SBlockEvent* Events() const { return At<SBlockEvent>(m_layout.events); }
    SBlockChange* Changes() const { return At<SBlockChange>(m_layout.changes); }
    SBlockEvent* MidiOut() const { return At<SBlockEvent>(m_layout.midiOut); }
    // kMaxBlockSysExBytes each: the SysEx bytes of the block's events and of its MIDI output.
    uint8_t* SysExIn() const { return At<uint8_t>(m_layout.sysexIn); }
    uint8_t* SysExOut() const { return At<uint8_t>(m_layout.sysexOut); }
    float* Input(int32_t channel) const;
    float* Output(int32_t channel) const;
    const SRegionLayout& Layout() const { return m_layout; }
    int32_t BlockSize() const { return m_blockSize; }

private:
    template <typename T> T* At(size_t offset) const
    {
        return reinterpret_cast<T*>(static_cast<char*>(m_address) + offset);
    }
    void Release();

    int m_fd = -1;
    void* m_address = nullptr;
    SRegionLayout m_layout;
    int32_t m_blockSize = 0;
};
} // namespace iso
} // namespace nuv
