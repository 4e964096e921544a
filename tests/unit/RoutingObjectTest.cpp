// The routing object's name and sample buffers, and the IPlugin defaults, on a plug-in object
// that has no plug-in loaded.
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <string>

TEST(RoutingObjectName, KeepsAtMost254Characters)
{
    // The limit is tried from both sides: 300 characters are cut to 254, while exactly 254 are
    // kept whole.
    struct Case
    {
        size_t length;
        size_t kept;
    } cases[] = {{300, 254}, {254, 254}, {10, 10}, {0, 0}};
    for (const Case& c : cases)
    {
        CVst2Plugin plugin;
        EXPECT_STREQ(plugin.GetRoutingObjectName(), "");
        std::string name(c.length, 'n');
        // Gives a writable pointer for the empty name too, where it points at the terminator.
        plugin.SetRoutingObjectName(&name[0]);
        EXPECT_EQ(std::string(plugin.GetRoutingObjectName()), name.substr(0, c.kept));
    }
}

// The buffer count is the larger of the two channel counts, here 6 of 2 and 6, while the input
// volumes and values are checked for the 2 inputs only.
TEST(RoutingObjectBuffers, CreateMakesTheLargerCountOfZeroBuffersAndUnitVolumes)
{
    CVst2Plugin plugin;
    // Before the first create the block size is -1, not 0.
    EXPECT_EQ(plugin.m_lBlockSize, -1);
    plugin.m_lInputChannels = 2;
    plugin.m_lOutputChannels = 6;
    plugin.CreateMyOutputs(512);
    ASSERT_NE(plugin.m_ppOutputBuffers, nullptr);
    EXPECT_EQ(plugin.m_lNumOutputBuffers, 6);
    EXPECT_EQ(plugin.m_lBlockSize, 512);
    for (long b = 0; b < 6; ++b)
    {
        for (long i = 0; i < 512; ++i)
            ASSERT_EQ(plugin.m_ppOutputBuffers[b][i], 0.0f);
        EXPECT_FALSE(plugin.m_pbBufferFlags[b]);
        EXPECT_EQ(plugin.m_pfOutputVolumes[b], 1.0f);
        EXPECT_EQ(plugin.m_pfOutputValues[b], 0.0f);
    }
    for (long c = 0; c < 2; ++c)
    {
        EXPECT_EQ(plugin.m_pfInputVolumes[c], 1.0f);
        EXPECT_EQ(plugin.m_pfInputValues[c], 0.0f);
    }
}

TEST(RoutingObjectBuffers, NoChannelsGiveAnEmptyArrayAndTheBlockSize)
{
    CVst2Plugin plugin;
    plugin.CreateMyOutputs(256);
    // Zero channels still give an array that isn't null, which keeps "created but empty" apart
    // from "deleted", where the pointer is null.
    EXPECT_NE(plugin.m_ppOutputBuffers, nullptr);
    EXPECT_EQ(plugin.m_lNumOutputBuffers, 0);
    EXPECT_EQ(plugin.m_lBlockSize, 256);
}

TEST(RoutingObjectBuffers, ASecondCreateReplacesBuffersAndResetsVolumes)
{
    CVst2Plugin plugin;
    plugin.m_lInputChannels = 2;
    plugin.m_lOutputChannels = 2;
    plugin.CreateMyOutputs(64);
    // Sample 3 lies inside both the old block of 64 and the new one of 128, so a buffer carried
    // over with its content would show here.
    plugin.m_ppOutputBuffers[0][3] = 0.25f;
    plugin.m_pfInputVolumes[1] = 0.5f;
    plugin.CreateMyOutputs(128);
    EXPECT_EQ(plugin.m_lBlockSize, 128);
    EXPECT_EQ(plugin.m_ppOutputBuffers[0][3], 0.0f);
    EXPECT_EQ(plugin.m_pfInputVolumes[1], 1.0f);
}

TEST(RoutingObjectBuffers, DeleteTwiceReleasesOnceAndKeepsCounts)
{
    CVst2Plugin plugin;
    plugin.m_lOutputChannels = 3;
    plugin.CreateMyOutputs(32);
    plugin.DeleteMyOutputs();
    EXPECT_EQ(plugin.m_ppOutputBuffers, nullptr);
    EXPECT_EQ(plugin.m_pfOutputVolumes, nullptr);
    EXPECT_EQ(plugin.m_pbBufferFlags, nullptr);
    // The counts outlive the buffers. Code that uses a buffer has to test the pointer, as a count
    // of 3 doesn't mean that there is anything to read.
    EXPECT_EQ(plugin.m_lNumOutputBuffers, 3);
    EXPECT_EQ(plugin.m_lBlockSize, 32);
    plugin.DeleteMyOutputs(); // nothing left to release: must not double free
    EXPECT_EQ(plugin.m_ppOutputBuffers, nullptr);
}

TEST(PluginDefaults, AnswersOfTheInterfaceItself)
{
    CVst2Plugin plugin;
    EXPECT_EQ(plugin.GetBridgeHostIndex(), -1);
    EXPECT_EQ(plugin.GetInterfaceType(), 0);
    char path[] = "/nonexistent/should-not-be-created";
    EXPECT_FALSE(plugin.SaveToFile(path));
    EXPECT_FALSE(plugin.LoadFromFile(path));
    EXPECT_FALSE(plugin.IsInstrument());
    EXPECT_EQ(plugin.GetState(), 0);
    // Starting at -5 shows that GetChannels writes both zeros itself, even with no plug-in loaded.
    long in = -5, out = -5;
    EXPECT_TRUE(plugin.GetChannels(in, out));
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(plugin.m_bSwap) << "x86-64 and arm64 are little-endian";
    EXPECT_EQ(plugin.m_VstEvents.numEvents, 0);
    // Each slot of the pool already points at a zeroed record while numEvents is 0, so a slot
    // being filled in says nothing about an event waiting.
    for (int i = 0; i < CVst2Plugin::kEventPoolSize; ++i)
    {
        const VstMidiEvent* record = reinterpret_cast<VstMidiEvent*>(plugin.m_VstEvents.events[i]);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->type, 0);
        ASSERT_EQ(record->byteSize, 0);
    }
}
