// A plug-in that changes its channel counts after its load (audioMasterIOChanged from inside
// processing, or as it is switched on): every processing form hands it only as many channels
// as its arrays hold, and calls nothing while its record asks for more. On the probe, which
// fills as many output channels as its record says; run under AddressSanitizer, a call with
// too small an array is a heap overflow.
#include "ProbeFixture.h"
#include "RenderEngine.h"
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nuvtest::LoadedProbe;
using nuvtest::ProbeHandle;

namespace
{
constexpr long kBlock = 64;

enum class EForm
{
    InPlace,       // Process(frames, numOutputs): the library's buffers
    Direct,        // Process(inputs, outputs, frames): arrays of the load's counts
    DirectBounded, // Process(inputs, numInputs, outputs, numOutputs, frames)
    Indexed,       // Process(channels, frames, indices...)
};

// Room for `channels` channels of one block, filled with `value`.
struct Arrays
{
    Arrays(long channels, float value)
        : data(static_cast<size_t>(channels), std::vector<float>(kBlock, value))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers; // exactly `channels` entries
};

// One block in `form`, with arrays of `room` channels for the forms that take the caller's.
// The first output channel's first sample, or -1 when there is none to read.
float ProcessBlock(CVst2Plugin& plugin, EForm form, long room)
{
    Arrays in(room, 0.5f), out(room, 9.0f);
    switch (form)
    {
    case EForm::InPlace:
    {
        long outputs = 0;
        for (long c = 0; c < plugin.m_lNumOutputBuffers; ++c)
            std::fill(plugin.m_ppOutputBuffers[c], plugin.m_ppOutputBuffers[c] + kBlock, 0.5f);
        float** result = plugin.Process(kBlock, outputs);
        return result ? result[0][0] : -1.0f;
    }
    case EForm::Direct:
        plugin.Process(in.pointers.data(), out.pointers.data(), kBlock);
        return out.data[0][0];
    case EForm::DirectBounded:
        plugin.Process(in.pointers.data(), room, out.pointers.data(), room, kBlock);
        return out.data[0][0];
    case EForm::Indexed:
    {
        // Inputs on channels 0.., outputs after them, in one list of the load's counts.
        Arrays channels(plugin.m_lNumInputs + plugin.m_lNumOutputs, 0.5f);
        std::vector<long> inputs, outputs;
        for (long c = 0; c < plugin.m_lNumInputs; ++c)
            inputs.push_back(c);
        for (long c = 0; c < plugin.m_lNumOutputs; ++c)
            outputs.push_back(plugin.m_lNumInputs + c);
        plugin.Process(channels.pointers.data(), kBlock, static_cast<long>(inputs.size()),
                       inputs.data(), static_cast<long>(outputs.size()), outputs.data());
        return channels.data[static_cast<size_t>(plugin.m_lNumInputs)][0];
    }
    }
    return -1.0f;
}
} // namespace

TEST(ChannelChange, ProcessingNeverHandsAPluginFewerChannelsThanItsRecordSays)
{
    struct Case
    {
        const char* what;
        EForm form;
        VstInt32 changeOn;   // kProbeOnProcess: from inside the first block; else an opcode
        int silently;        // no audioMasterIOChanged
        long room;           // the caller's arrays, for the forms that take them
        bool processedAfter; // whether the blocks after the change reach the plug-in
    } cases[] = {
        {"in place, grown in a block", EForm::InPlace, kProbeOnProcess, 0, 2, false},
        {"direct, grown in a block", EForm::Direct, kProbeOnProcess, 0, 2, false},
        {"direct, grown without telling", EForm::Direct, kProbeOnProcess, 1, 2, false},
        {"bounded, grown in a block", EForm::DirectBounded, kProbeOnProcess, 0, 2, false},
        {"bounded, with room for the growth", EForm::DirectBounded, kProbeOnProcess, 0, 8, true},
        {"indexed, grown in a block", EForm::Indexed, kProbeOnProcess, 0, 2, false},
        // Grown as Initialize switches it on: the library's own buffers are made for the new
        // counts; the caller's arrays of the load's counts are still too small.
        {"in place, grown at switch-on", EForm::InPlace, effMainsChanged, 0, 2, true},
        {"direct, grown at switch-on", EForm::Direct, effMainsChanged, 0, 2, false},
        {"bounded, grown at switch-on, with room", EForm::DirectBounded, effMainsChanged, 0, 8,
         true},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        ProbeScript& s = probe.Script();
        s.ioChangeOn = c.changeOn;
        s.ioChangeAfter = 1;
        s.ioChangeInputs = 8;
        s.ioChangeOutputs = 8;
        s.ioChangeSilently = c.silently;
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr) << c.what;
        CVst2Plugin& plugin = *loaded.plugin;
        ASSERT_TRUE(plugin.Initialize(kBlock, 48000.0f)) << c.what;

        // The first block runs at the load's counts, whatever it changes for the next ones.
        const bool changesInBlock = c.changeOn == kProbeOnProcess;
        if (changesInBlock)
        {
            EXPECT_FLOAT_EQ(ProcessBlock(plugin, c.form, c.room), 0.5f) << c.what;
        }
        const size_t before = probe.CallsOf(kProbeProcessReplacing).size();
        const float after = ProcessBlock(plugin, c.form, c.room);
        ProcessBlock(plugin, c.form, c.room);
        const size_t calls = probe.CallsOf(kProbeProcessReplacing).size() - before;
        long inputs = 0, outputs = 0;
        const long refusals = plugin.GetChannelRefusals(inputs, outputs);
        if (c.processedAfter)
        {
            EXPECT_EQ(calls, 2u) << c.what;
            EXPECT_FLOAT_EQ(after, 0.5f) << c.what;
            EXPECT_EQ(refusals, 0) << c.what;
        }
        else
        {
            EXPECT_EQ(calls, 0u) << c.what;
            EXPECT_FLOAT_EQ(after, 0.0f) << c.what << ": a refused block is silent";
            EXPECT_EQ(refusals, 2) << c.what;
            EXPECT_EQ(inputs, 8) << c.what;
            EXPECT_EQ(outputs, 8) << c.what;
        }
        EXPECT_EQ(plugin.m_pEffect->numOutputs, 8) << c.what << ": the change was made";
    }
}

TEST(ChannelChange, ARecordWithNegativeOrHugeCountsIsNeverProcessed)
{
    for (VstInt32 count : {-1, 1 << 20})
    {
        ProbeHandle probe;
        probe.Script().ioChangeOn = kProbeOnProcess;
        probe.Script().ioChangeAfter = 1;
        probe.Script().ioChangeInputs = 2;
        probe.Script().ioChangeOutputs = count;
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);
        ASSERT_TRUE(loaded.plugin->Initialize(kBlock, 48000.0f));
        ProcessBlock(*loaded.plugin, EForm::InPlace, 2);
        const size_t before = probe.CallsOf(kProbeProcessReplacing).size();
        ProcessBlock(*loaded.plugin, EForm::InPlace, 2);
        EXPECT_EQ(probe.CallsOf(kProbeProcessReplacing).size(), before) << count;
        long inputs = 0, outputs = 0;
        EXPECT_EQ(loaded.plugin->GetChannelRefusals(inputs, outputs), 1) << count;
    }
}

TEST(ChannelChange, TheRenderEngineSilencesAndReportsANodeThatOutgrowsItsArrays)
{
    ProbeHandle probe;
    ProbeScript& s = probe.Script();
    s.ioChangeOn = kProbeOnProcess;
    s.ioChangeAfter = 2; // inside the second block: from the third on, 8 channels
    s.ioChangeInputs = 8;
    s.ioChangeOutputs = 8;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    nuv::CRenderEngine engine(loaded.host);
    ASSERT_EQ(engine.AddNode(loaded.plugin), 0);
    ASSERT_TRUE(engine.Prepare(48000.0, kBlock)) << engine.GetError();
    const nuvtest::Audio input(2, std::vector<float>(kBlock * 4, 0.5f));
    const nuvtest::Audio out = nuvtest::RenderWhole(engine, input);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_GE(out[0].size(), static_cast<size_t>(kBlock * 4));
    EXPECT_FLOAT_EQ(out[0][kBlock + 1], 0.5f) << "the block of the change is still processed";
    EXPECT_FLOAT_EQ(out[0][2 * kBlock + 1], 0.0f) << "the blocks after it are silent";
    const nuv::SNodeFigures& figures = engine.GetNodeFigures(0);
    long inputs = 0, outputs = 0;
    EXPECT_GE(loaded.plugin->GetChannelRefusals(inputs, outputs), 2);
    EXPECT_NE(figures.failure.find("8 in, 8 out"), std::string::npos) << figures.failure;
}

TEST(ChannelChange, TheRenderEngineMakesRoomForCountsTakenAtSwitchOn)
{
    // Grown as Initialize switches it on, before the engine makes its arrays: it renders.
    ProbeHandle probe;
    ProbeScript& s = probe.Script();
    s.ioChangeOn = effMainsChanged;
    s.ioChangeAfter = 1;
    s.ioChangeInputs = 4;
    s.ioChangeOutputs = 4;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    nuv::CRenderEngine engine(loaded.host);
    ASSERT_EQ(engine.AddNode(loaded.plugin), 0);
    ASSERT_TRUE(engine.Prepare(48000.0, kBlock)) << engine.GetError();
    const nuvtest::Audio input(2, std::vector<float>(kBlock * 3, 0.5f));
    const nuvtest::Audio out = nuvtest::RenderWhole(engine, input);
    ASSERT_FALSE(out.empty());
    EXPECT_FLOAT_EQ(out[0][2 * kBlock + 1], 0.5f);
    long inputs = 0, outputs = 0;
    EXPECT_EQ(loaded.plugin->GetChannelRefusals(inputs, outputs), 0);
    EXPECT_EQ(engine.GetNodeFigures(0).failure, "");
}
