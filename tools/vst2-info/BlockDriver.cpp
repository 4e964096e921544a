/*
 * Owns the input and output buffers for one plug-in and plays blocks through them. A caller fills
 * the input with Sine or Silence, may send a Note, calls Process and then reads the result with
 * Scan or Output. Frame counts above the maximum are cut to it, so the buffers are never overrun.
 */
#include "BlockDriver.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFrequency = 440.0;
constexpr float kAmplitude = 0.5f;
// A MIDI message packed with the status in the lowest byte, then note 60 and velocity 100:
// 0x643C90.
constexpr unsigned long kNoteOn = 0x90 | (60 << 8) | (100 << 16);
constexpr unsigned long kNoteOff = 0x80 | (60 << 8) | (0 << 16);
} // namespace

CBlockDriver::CBlockDriver(CVst2Plugin& plugin, long maxFrames)
    : m_plugin(plugin), m_lMaxFrames(std::max(maxFrames, 1L)),
      m_vctIn(static_cast<size_t>(std::max(plugin.m_lNumInputs, 0L)),
              std::vector<float>(static_cast<size_t>(m_lMaxFrames))),
      m_vctOut(static_cast<size_t>(std::max(plugin.m_lNumOutputs, 0L)),
               std::vector<float>(static_cast<size_t>(m_lMaxFrames))),
      m_vctNoteOn{{kNoteOn, 0, -1}}, m_vctNoteOff{{kNoteOff, 0, -1}}
{
    // These pointers lead into the channel vectors, which must not be resized afterwards.
    for (auto& channel : m_vctIn)
        m_vctInPointers.push_back(channel.data());
    for (auto& channel : m_vctOut)
        m_vctOutPointers.push_back(channel.data());
}

void CBlockDriver::Sine(long frames, double sampleRate)
{
    frames = std::min(frames, m_lMaxFrames);
    const double step = 2.0 * M_PI * kFrequency / sampleRate;
    for (auto& channel : m_vctIn)
        for (long i = 0; i < frames; ++i)
            channel[static_cast<size_t>(i)] =
                kAmplitude * static_cast<float>(std::sin(m_dPhase + step * static_cast<double>(i)));
    // Carries the phase to the next block, so there is no click at the border. At 44100 Hz 512
    // frames hold about 5.108 periods, and the next block starts 0.108 of a period in.
    m_dPhase = std::fmod(m_dPhase + step * static_cast<double>(frames), 2.0 * M_PI);
}

void CBlockDriver::Silence()
{
    for (auto& channel : m_vctIn)
        std::fill(channel.begin(), channel.end(), 0.0f);
}

bool CBlockDriver::TakesMidi() const
{
    return m_plugin.m_bWantsMidi;
}

void CBlockDriver::Note(bool on)
{
    if (TakesMidi()) m_plugin.ProcessEvents(on ? m_vctNoteOn : m_vctNoteOff);
}

bool CBlockDriver::Process(long frames)
{
    frames = std::min(frames, m_lMaxFrames);
    // Cleared so that a plug-in that writes nothing leaves silence, not the previous block's
    // samples.
    for (auto& channel : m_vctOut)
        std::fill(channel.begin(), channel.begin() + frames, 0.0f);
    // Reset so that the answer concerns this block alone.
    m_plugin.m_bCrashed = false;
    m_plugin.Process(m_vctInPointers.data(), m_vctOutPointers.data(), frames);
    return !m_plugin.m_bCrashed;
}

SBlockScan CBlockDriver::Scan(long frames) const
{
    SBlockScan scan;
    frames = std::min(frames, m_lMaxFrames);
    for (const auto& channel : m_vctOut)
        for (long i = 0; i < frames; ++i)
        {
            const float sample = channel[static_cast<size_t>(i)];
            if (!std::isfinite(sample))
            {
                // Left out of the peak, which stays a finite number.
                ++scan.lNotFinite;
                continue;
            }
            scan.dPeak = std::max(scan.dPeak, std::fabs(static_cast<double>(sample)));
            if (std::fpclassify(sample) != FP_SUBNORMAL) continue;
            if (scan.lSubnormals++ == 0) scan.lFirstSubnormal = i;
        }
    return scan;
}
