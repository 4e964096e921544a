// Drives an initialised plug-in block by block for the checks that measure its output: the
// direct form with input and output in separate arrays (the form that every plug-in processes
// as it is meant to), or the in-place form, where the output arrays hold the input.
#pragma once

#include "Vst2Plugin.h"

#include <string>
#include <vector>

class CVst2Host;

// One more instance of the plug-in under check, loaded from its path: a check that measures
// sound starts from one that nothing was played through. It stays with the host until the host
// is destroyed, so that a plug-in that fails when it is closed shows it at the unload step.
// Null when it did not load.
CVst2Plugin* LoadFreshInstance(CVst2Host& host, const std::string& path);

class CDirectDriver
{
public:
    CDirectDriver(CVst2Plugin& plugin, long blockSize);

    long Inputs() const { return static_cast<long>(m_vctIn.size()); }
    long Outputs() const { return static_cast<long>(m_vctOut.size()); }
    long BlockSize() const { return m_lBlockSize; }

    // The next block's input, silence unless written; cleared after every block.
    float* Input(long channel) { return m_vctIn[static_cast<size_t>(channel)].data(); }
    // The last block's output.
    const float* Output(long channel) const
    {
        return m_vctOut[static_cast<size_t>(channel)].data();
    }

    // One block in the direct form; false when the plug-in threw.
    bool Process();
    // One block in the in-place form; false when the plug-in threw or gave no output.
    bool ProcessInPlace();

    // The largest magnitude in the last block's output, and whether every sample was finite.
    double Peak() const;
    bool Finite() const;

private:
    CVst2Plugin& m_plugin;
    long m_lBlockSize;
    std::vector<std::vector<float>> m_vctIn, m_vctOut;
    std::vector<float*> m_vctInPointers, m_vctOutPointers;
};
