// Debian's plug-ins isolated against the same plug-ins in this process: the same input, block
// size and parameter changes give the same output, sample for sample. Skipped where a plug-in
// is not installed.
#include "InProcessNode.h"
#include "IsolationSupport.h"
#include "RealPlugins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
struct SRealCase
{
    const char* file;
    long block;
};

// Renders `seconds` of a stereo test signal through `node` in blocks, with a parameter change
// to 0.3 of parameter 0 halfway; the output channel after channel.
std::vector<float> Render(nuv::IPluginNode& node, long block, double seconds)
{
    const double rate = 48000.0;
    const long frames = static_cast<long>(rate * seconds);
    const size_t size = static_cast<size_t>(block);
    std::vector<float> left(size), right(size), outLeft(size), outRight(size);
    std::vector<float> rendered;
    // The seed is fixed and local, so each call makes the very same noise and two renders can be
    // compared. The unsigned arithmetic below wraps at 2^32 by definition.
    uint32_t noise = 12345;
    for (long start = 0; start < frames; start += block)
    {
        // The last block may be short: 96000 frames in blocks of 512 are 187 full blocks and one
        // of 256.
        const long count = std::min(block, frames - start);
        for (long i = 0; i < count; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const double t = double(start + i) / rate;
            left[size_t(i)] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * t));
            // The upper 24 bits divided by 2^24 lie in [0, 1), so the noise lies in [-0.5, 0.5).
            right[size_t(i)] = static_cast<float>(double(noise >> 8) / double(1 << 24) - 0.5);
        }
        const nuv::SNodeParameterChange change = {0, 0.3f};
        const float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        nuv::SNodeBlock node_block;
        node_block.inputs = inputs;
        node_block.numInputs = 2;
        node_block.outputs = outputs;
        node_block.numOutputs = 2;
        node_block.frames = count;
        // True for the one block that holds the middle frame: with frame 48000 and blocks of 512,
        // the block starting at 47616.
        const bool halfway = start <= frames / 2 && frames / 2 < start + block;
        node_block.changes = halfway ? &change : nullptr;
        node_block.numChanges = halfway ? 1 : 0;
        if (!node.ProcessNode(node_block))
        {
            // ASSERT macros need a void function, so the failure is recorded and the samples
            // rendered so far are returned.
            ADD_FAILURE() << node.GetNodeError();
            return rendered;
        }
        // Only count samples are taken, since after a short block the rest of the buffer is left
        // from the block before. Each block adds its left samples, then its right ones.
        rendered.insert(rendered.end(), outLeft.begin(), outLeft.begin() + count);
        rendered.insert(rendered.end(), outRight.begin(), outRight.begin() + count);
    }
    return rendered;
}

class IsolationReal : public ::testing::TestWithParam<SRealCase>
{
};

TEST_P(IsolationReal, IsolatedOutputEqualsInProcessOutput)
{
    const std::string path = nuvtest::RealPluginPath(GetParam().file);
    if (path.empty()) GTEST_SKIP() << GetParam().file << " is not installed";
    const long block = GetParam().block;
    nuvtest::UseBuiltWorker();

    nuv::CIsolatedPlugin isolated;
    ASSERT_TRUE(isolated.Load(path.c_str())) << isolated.GetError();
    ASSERT_TRUE(isolated.Initialize(48000.0, block)) << isolated.GetError();
    const std::vector<float> fromWorker = Render(isolated, block, 2.0);

    // Declared before inProcess, which is built on it, so that it is destroyed after it.
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(path.c_str());
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    nuv::CInProcessNode inProcess(host, *plugin);
    ASSERT_TRUE(inProcess.InitializeNode(48000.0, block)) << inProcess.GetNodeError();
    const std::vector<float> here = Render(inProcess, block, 2.0);

    EXPECT_STREQ(isolated.GetName(), plugin->m_szEffectName);
    // Must stop the test on a mismatch, because the loop below indexes both vectors up to
    // here.size().
    ASSERT_EQ(fromWorker.size(), here.size());
    ASSERT_FALSE(here.empty());
    size_t differing = 0, first = here.size();
    double energy = 0.0;
    for (size_t i = 0; i < here.size(); ++i)
    {
        energy += double(here[i]) * double(here[i]);
        // Compared exactly, without a tolerance; a NaN counts as differing even if both sides have
        // one.
        if (fromWorker[i] != here[i])
        {
            ++differing;
            if (first == here.size()) first = i;
        }
    }
    EXPECT_EQ(differing, 0u) << "first at " << first;
    // Two silent renders would compare equal, so the output must carry a signal. The limit is low:
    // the input sine alone has a mean square of 0.125, which over 96000 frames sums to 12000.
    EXPECT_GT(energy, 1.0) << "the plug-in gave silence";
}

INSTANTIATE_TEST_SUITE_P(Isolation, IsolationReal,
                         ::testing::Values(SRealCase{"3BandEQ-vst.so", 512},
                                           SRealCase{"3BandEQ-vst.so", 64},
                                           SRealCase{"lsp-plugins/compressor-stereo.so", 512},
                                           SRealCase{"MVerb-vst.so", 256}),
                         [](const ::testing::TestParamInfo<SRealCase>& info)
                         {
                             // GoogleTest takes only letters, digits and underscores here and
                             // wants each name once. "3BandEQ-vst.so" at 512 becomes
                             // "3BandEQ_vst_so_512"; the block size keeps it apart from the same
                             // plug-in at 64.
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(info.param.block);
                         });
} // namespace
