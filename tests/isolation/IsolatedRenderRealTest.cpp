// Debian's plug-ins as isolated nodes of the render engine against the same chain in this
// process: effects with parameter changes, and an instrument with MIDI notes (DPF's Nekobi,
// which reads the sample rate at effOpen), sample for sample; and whole chains in one worker
// against the same chains in this process. Skipped where a plug-in is not installed.
#include "IsolatedRenderSupport.h"
#include "RealPlugins.h"

#include <ostream>
#include <string>
#include <vector>

namespace
{
struct SRealChain
{
    const char* name;
    std::vector<const char*> files;
    std::vector<bool> isolated;
    long block;
    bool instrument; // no audio input: the notes make the sound
};

// Its name in gtest's output.
void PrintTo(const SRealChain& test, std::ostream* out)
{
    *out << test.name;
}

class IsolatedRenderReal : public ::testing::TestWithParam<SRealChain>
{
};

TEST_P(IsolatedRenderReal, EqualsTheInProcessRender)
{
    const SRealChain& test = GetParam();
    std::vector<nuvtest::SChainPlugin> inProcess, mixed;
    for (size_t i = 0; i < test.files.size(); ++i)
    {
        const std::string path = nuvtest::RealPluginPath(test.files[i]);
        if (path.empty()) GTEST_SKIP() << test.files[i] << " is not installed";
        inProcess.push_back({path, false});
        mixed.push_back({path, test.isolated[i]});
    }
    std::vector<nuv::SRenderParameterChange> changes;
    for (int node = 0; node < static_cast<int>(test.files.size()); ++node)
        changes.push_back({24001, node, 0, 0.3f});
    const nuvtest::Audio input = test.instrument ? nuvtest::Audio{} : nuvtest::TestInput(96000);
    const nuvtest::SChainRender here = nuvtest::RenderChain(inProcess, test.block, input, changes);
    const nuvtest::SChainRender there = nuvtest::RenderChain(mixed, test.block, input, changes);
    ASSERT_TRUE(here.prepared) << here.error;
    ASSERT_TRUE(there.prepared) << there.error;
    const nuvtest::SComparison comparison = nuvtest::Compare(there.output, here.output);
    EXPECT_EQ(comparison.differing, 0u) << "first at " << comparison.first;
    EXPECT_GT(comparison.energy, 1.0) << "the chain gave silence";
    ASSERT_EQ(there.figures.size(), here.figures.size());
    for (size_t node = 0; node < here.figures.size(); ++node)
    {
        EXPECT_FALSE(there.figures[node].crashed) << there.figures[node].failure;
        EXPECT_EQ(there.figures[node].latencyFirst, here.figures[node].latencyFirst);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, IsolatedRenderReal,
    ::testing::Values(
        SRealChain{"ThreeBandEq512", {"3BandEQ-vst.so"}, {true}, 512, false},
        SRealChain{"ThreeBandEq64", {"3BandEQ-vst.so"}, {true}, 64, false},
        SRealChain{"LspCompressor", {"lsp-plugins/compressor-stereo.so"}, {true}, 512, false},
        SRealChain{"EqIntoIsolatedCompressor",
                   {"3BandEQ-vst.so", "lsp-plugins/compressor-stereo.so"},
                   {false, true},
                   256,
                   false},
        SRealChain{"NekobiIsolated", {"Nekobi-vst.so"}, {true}, 512, true},
        SRealChain{
            "NekobiIsolatedIntoEq", {"Nekobi-vst.so", "3BandEQ-vst.so"}, {true, false}, 128, true}),
    [](const ::testing::TestParamInfo<SRealChain>& info) { return std::string(info.param.name); });
} // namespace

namespace
{
struct SOneWorkerChain
{
    const char* name;
    std::vector<const char*> files;
    long block;
    bool instrument;
};

void PrintTo(const SOneWorkerChain& test, std::ostream* out)
{
    *out << test.name;
}

class OneWorkerChainReal : public ::testing::TestWithParam<SOneWorkerChain>
{
};

TEST_P(OneWorkerChainReal, EqualsTheInProcessChain)
{
    const SOneWorkerChain& test = GetParam();
    std::vector<nuvtest::SChainPlugin> inProcess;
    std::vector<std::string> paths;
    for (const char* file : test.files)
    {
        const std::string path = nuvtest::RealPluginPath(file);
        if (path.empty()) GTEST_SKIP() << file << " is not installed";
        inProcess.push_back({path, false});
        paths.push_back(path);
    }
    // A change for each plug-in, each at a frame of its own, and a second one for the first.
    std::vector<nuv::SRenderParameterChange> changes;
    for (int node = 0; node < static_cast<int>(paths.size()); ++node)
        changes.push_back({12000 + 5001 * node, node, 0, 0.3f});
    changes.push_back({50000, 0, 1, 0.8f});
    const nuvtest::Audio input = test.instrument ? nuvtest::Audio{} : nuvtest::TestInput(96000);
    const nuvtest::SChainRender here = nuvtest::RenderChain(inProcess, test.block, input, changes);
    const nuvtest::SChainRender there = nuvtest::RenderOneWorker(paths, test.block, input, changes);
    ASSERT_TRUE(here.prepared) << here.error;
    ASSERT_TRUE(there.prepared) << there.error;
    const nuvtest::SComparison comparison = nuvtest::Compare(there.output, here.output);
    EXPECT_EQ(comparison.differing, 0u) << "first at " << comparison.first;
    EXPECT_GT(comparison.energy, 1.0) << "the chain gave silence";
    ASSERT_EQ(there.figures.size(), 1u);
    EXPECT_FALSE(there.figures[0].crashed) << there.figures[0].failure;
    // The chain's latency is its members' sum.
    long latency = 0;
    for (const nuv::SNodeFigures& figures : here.figures)
        latency += figures.latencyFirst;
    EXPECT_EQ(there.figures[0].latencyFirst, latency);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, OneWorkerChainReal,
    ::testing::Values(
        SOneWorkerChain{"EqCompressorMVerb512",
                        {"3BandEQ-vst.so", "lsp-plugins/compressor-stereo.so", "MVerb-vst.so"},
                        512,
                        false},
        SOneWorkerChain{"EqCompressorMVerb64",
                        {"3BandEQ-vst.so", "lsp-plugins/compressor-stereo.so", "MVerb-vst.so"},
                        64,
                        false},
        SOneWorkerChain{
            "MVerbDragonflyRoomCompressor",
            {"MVerb-vst.so", "DragonflyRoomReverb-vst.so", "lsp-plugins/compressor-stereo.so"},
            256,
            false},
        SOneWorkerChain{"NekobiIntoEq", {"Nekobi-vst.so", "3BandEQ-vst.so"}, 128, true}),
    [](const ::testing::TestParamInfo<SOneWorkerChain>& info)
    { return std::string(info.param.name); });
} // namespace

// A member of a chain in one worker answers for its own pins, not for the chain's ends: DPF's
// 3-band equaliser after Nekobi (no inputs) has the two input pins it has in this process.
TEST(OneWorkerChainPins, AMemberAnswersForItsOwnPins)
{
    const std::string synth = nuvtest::RealPluginPath("Nekobi-vst.so");
    const std::string eq = nuvtest::RealPluginPath("3BandEQ-vst.so");
    if (synth.empty() || eq.empty()) GTEST_SKIP() << "Nekobi or 3BandEQ is not installed";
    CVst2Host host;
    CVst2Plugin* alone = host.LoadPlugin(eq.c_str());
    ASSERT_NE(alone, nullptr);
    nuvtest::UseBuiltWorker();
    nuv::CIsolatedPlugin chain;
    ASSERT_TRUE(chain.LoadChain({synth, eq})) << chain.GetError();
    ASSERT_EQ(chain.GetNodeInputs(), 0);
    ASSERT_TRUE(chain.SelectMember(1)) << chain.GetError();
    ASSERT_EQ(alone->m_lNumInputs, 2);
    for (long pin = 0; pin < alone->m_lNumInputs; ++pin)
    {
        SPinProperties here, there;
        alone->GetPinProperties(true, pin, here);
        // The worker's call succeeds whether or not the plug-in answers (bAnswered says which).
        EXPECT_TRUE(chain.GetPinProperties(true, pin, there))
            << "pin " << pin << ": " << chain.GetError();
        EXPECT_EQ(there.bAnswered, here.bAnswered) << "pin " << pin;
        EXPECT_STREQ(there.szLabel, here.szLabel) << "pin " << pin;
    }
    EXPECT_FALSE(chain.NodeFailed()) << chain.GetError();
    host.ClosePlugin(alone);
}
