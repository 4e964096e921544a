/*
 * Runs a plug-in one block at a time on sample arrays that the driver owns, one vector per
 * channel. A caller writes the input, calls one of the two processing methods, then reads the
 * output or asks for its peak and finiteness. Both methods wipe the input afterwards, so an
 * impulse written once reaches a single block. Both also clear the plug-in's crash flag before the
 * call and work out their return value from it.
 */
#include "DirectDriver.h"

#include "Vst2Host.h"

#include <algorithm>
#include <cmath>

CVst2Plugin* LoadFreshInstance(CVst2Host& host, const std::string& path)
{
    return host.LoadPlugin(path.c_str());
}

CDirectDriver::CDirectDriver(CVst2Plugin& plugin, long blockSize)
    : m_plugin(plugin), m_lBlockSize(blockSize),
      m_vctIn(static_cast<size_t>(std::max(plugin.m_lNumInputs, 0L)),
              std::vector<float>(static_cast<size_t>(blockSize))),
      m_vctOut(static_cast<size_t>(std::max(plugin.m_lNumOutputs, 0L)),
               std::vector<float>(static_cast<size_t>(blockSize)))
{
    // No method resizes a channel later, so these pointers stay good.
    for (auto& channel : m_vctIn)
        m_vctInPointers.push_back(channel.data());
    for (auto& channel : m_vctOut)
        m_vctOutPointers.push_back(channel.data());
}

bool CDirectDriver::Process()
{
    // Without this, a plug-in that writes nothing, or stops midway, would leave the previous
    // block's samples to be measured.
    for (auto& channel : m_vctOut)
        std::fill(channel.begin(), channel.end(), 0.0f);
    m_plugin.m_bCrashed = false;
    m_plugin.Process(m_vctInPointers.data(), m_vctOutPointers.data(), m_lBlockSize);
    for (auto& channel : m_vctIn)
        std::fill(channel.begin(), channel.end(), 0.0f);
    return !m_plugin.m_bCrashed;
}

bool CDirectDriver::ProcessInPlace()
{
    float** buffers = m_plugin.m_ppOutputBuffers;
    const long count = m_plugin.m_lNumOutputBuffers;
    for (long c = 0; buffers && c < count; ++c)
    {
        // With 2 inputs and 4 buffers, buffers 0 and 1 get the input and buffers 2 and 3 get
        // silence.
        if (c < Inputs())
            std::copy(m_vctIn[static_cast<size_t>(c)].begin(),
                      m_vctIn[static_cast<size_t>(c)].end(), buffers[c]);
        else
            std::fill(buffers[c], buffers[c] + m_lBlockSize, 0.0f);
    }
    for (auto& channel : m_vctIn)
        std::fill(channel.begin(), channel.end(), 0.0f);
    m_plugin.m_bCrashed = false;
    long produced = 0;
    float** result = m_plugin.Process(m_lBlockSize, produced);
    for (long c = 0; c < Outputs(); ++c)
    {
        float* out = m_vctOut[static_cast<size_t>(c)].data();
        if (result && c < produced && result[c])
            std::copy(result[c], result[c] + m_lBlockSize, out);
        else
            std::fill(out, out + m_lBlockSize, 0.0f);
    }
    return result && !m_plugin.m_bCrashed;
}

double CDirectDriver::Peak() const
{
    // Non-finite samples are skipped, so a block of nothing but NaN has peak 0; Finite tells it
    // from silence.
    double peak = 0.0;
    for (const auto& channel : m_vctOut)
        for (float sample : channel)
            if (std::isfinite(sample))
                peak = std::max(peak, std::fabs(static_cast<double>(sample)));
    return peak;
}

bool CDirectDriver::Finite() const
{
    for (const auto& channel : m_vctOut)
        for (float sample : channel)
            if (!std::isfinite(sample)) return false;
    return true;
}
