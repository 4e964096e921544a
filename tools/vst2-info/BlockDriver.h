// Drives an initialised plug-in in the direct form with blocks of any size up to a maximum, for
// the steps that play it as a host does at run time: a 440 Hz sine at half scale on every input
// (a phase that runs on from block to block), a note for a plug-in that takes MIDI, and what
// each block's output holds.
#pragma once

#include "Vst2Plugin.h"

#include <vector>

struct SBlockScan
{
    double dPeak = 0.0;        // the largest finite magnitude
    long lNotFinite = 0;       // NaN and infinite samples
    long lSubnormals = 0;      // samples below the smallest normal float, not zero
    long lFirstSubnormal = -1; // its frame in the block
};

class CBlockDriver
{
public:
    CBlockDriver(CVst2Plugin& plugin, long maxFrames);

    // The input of the next `frames` frames: the sine at `sampleRate`, or silence.
    void Sine(long frames, double sampleRate);
    void Silence();
    // A note on or off before the next block, for a plug-in that takes MIDI; nothing otherwise.
    // The host allocates nothing for it.
    void Note(bool on);
    // One block of `frames` (at most the maximum) in the direct form; false when it threw.
    bool Process(long frames);
    // What the last block's output holds in its first `frames` frames.
    SBlockScan Scan(long frames) const;
    bool TakesMidi() const;
    // The last block's output of `channel`, at least as long as that block.
    const float* Output(long channel) const
    {
        return m_vctOut[static_cast<size_t>(channel)].data();
    }

private:
    CVst2Plugin& m_plugin;
    long m_lMaxFrames;
    double m_dPhase = 0.0;
    std::vector<std::vector<float>> m_vctIn, m_vctOut;
    // Built once, so that sending a note allocates nothing in the host.
    std::vector<SMidiMsg> m_vctNoteOn, m_vctNoteOff;
    std::vector<float*> m_vctInPointers, m_vctOutPointers;
};
