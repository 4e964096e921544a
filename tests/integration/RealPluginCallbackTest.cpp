// What Debian's LSP plug-ins tell a host through a listener: the MIDI events the trigger sends
// when it hears sound, the limiter's latency once it processes, and an editor's size request.
#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using nuvtest::RealPluginPath;

namespace
{
constexpr long kBlock = 512;
constexpr float kRate = 44100.0f; // the limiter reports 5 ms of lookahead: 220 frames here

// Takes MIDI output and records what the plug-ins tell.
class CListener : public IHostExtensions
{
public:
    // Accepts the MIDI output, which the trigger test then reads with GetMidiOutput after each
    // block.
    bool TakeMidiOutput(CVst2Plugin*) override { return true; }
    // Keeps a count of the calls but only the values of the latest one.
    bool IOChanged(CVst2Plugin*, long in, long out, long delay) override
    {
        ++ioChanges;
        inputs = in;
        outputs = out;
        latency = delay;
        return true;
    }
    bool SizeWindow(CVst2Plugin*, long w, long h) override
    {
        ++sizeRequests;
        width = w;
        height = h;
        return true;
    }
    bool HandlesSizeWindow() const override { return true; }

    int ioChanges = 0, sizeRequests = 0;
    // The -1 means that nothing was reported, so a check for a real value also fails when the call
    // never came.
    long inputs = -1, outputs = -1, latency = -1, width = -1, height = -1;
};

// The plug-in loaded into `host` and started at kBlock frames and kRate.
CVst2Plugin* LoadAndStart(CVst2Host& host, const std::string& file, std::string& path)
{
    path = RealPluginPath(file);
    // A null result has two meanings that callers tell apart by `path`: empty means not installed
    // and skips the test, while a filled path means that loading or starting failed. They must
    // therefore check `path` before the pointer.
    if (path.empty()) return nullptr;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    if (plugin && !plugin->Initialize(kBlock, kRate)) return nullptr;
    return plugin;
}

// One block of the in-place form, its input a 1 kHz tone at half scale while `sounding`.
void ProcessBlock(CVst2Plugin& plugin, long block, bool sounding)
{
    // Every buffer is rewritten, silent blocks included, because the buffers still hold the output
    // of the previous block.
    for (long c = 0; c < plugin.m_lNumOutputBuffers; ++c)
        for (long i = 0; i < kBlock; ++i)
        {
            // Time comes from the block's number, so the tone runs on without a jump as long as
            // callers number their blocks in sequence. Frame 0 of block 1 is at 512 / 44100, about
            // 11.6 ms.
            const double t = static_cast<double>(block * kBlock + i) / kRate;
            plugin.m_ppOutputBuffers[c][i] =
                sounding ? static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * t)) : 0.0f;
        }
    long outputs = 0;
    plugin.Process(kBlock, outputs);
}
} // namespace

TEST(RealPluginCallbacks, TheTriggerSendsMidiWhenItHearsSound)
{
    // Declared before the host, so it is destroyed after it: the host holds a pointer to the
    // listener.
    CListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    std::string path;
    CVst2Plugin* plugin = LoadAndStart(host, "lsp-plugins/trigger-midi-stereo.so", path);
    if (path.empty()) GTEST_SKIP() << "LSP's trigger-midi-stereo is not installed";
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();

    // Half a second of silence, then 50 ms bursts every 200 ms.
    const long silentBlocks = static_cast<long>(kRate / 2 / kBlock);
    // In frames, the period is 8820 and the burst 2205. The silence before them is 43 whole
    // blocks, so the first burst starts at frame 22016.
    const long period = static_cast<long>(0.2 * kRate);
    const long burst = static_cast<long>(0.05 * kRate);
    long firstBurstFrame = -1, firstNoteOnFrame = -1, noteOns = 0, noteOffs = 0, blocks = 0,
         bursts = 0;
    for (long b = 0; b < silentBlocks + 200; ++b)
    {
        const long start = b * kBlock;
        const long sinceSilence = start - silentBlocks * kBlock;
        // Decided once per block, by its first frame, so a burst lasts whole blocks. The first one
        // has block starts at 0, 512, 1024, 1536 and 2048, all below 2205, and so sounds for five
        // blocks.
        const bool sounding = sinceSilence >= 0 && sinceSilence % period < burst;
        if (sounding && firstBurstFrame < 0) firstBurstFrame = start;
        // Block starts are 512 frames apart, so exactly one falls into the first 512 frames of a
        // period, which counts each burst once. The 200 blocks after the silence cover 102400
        // frames and give 12 bursts.
        if (sounding && sinceSilence % period < kBlock) ++bursts;
        ProcessBlock(*plugin, b, sounding);
        const SMidiOutEvent* events = nullptr;
        const long count = plugin->GetMidiOutput(events);
        if (count > 0) ++blocks;
        for (long e = 0; e < count; ++e)
        {
            ASSERT_GE(events[e].deltaFrames, 0);
            ASSERT_LT(events[e].deltaFrames, kBlock);
            // Drops the channel from the status byte. A note-on with velocity 0 is a note-off by
            // the MIDI convention and is counted as one below.
            const unsigned char kind = events[e].data[0] & 0xf0;
            if (kind == 0x90 && events[e].data[2] > 0)
            {
                // Event offsets count from the start of their block; adding the block's start
                // makes the frame comparable with firstBurstFrame.
                if (firstNoteOnFrame < 0) firstNoteOnFrame = start + events[e].deltaFrames;
                ++noteOns;
            }
            if (kind == 0x80 || (kind == 0x90 && events[e].data[2] == 0)) ++noteOffs;
        }
        // A dropped event would make the note counts below meaningless.
        EXPECT_EQ(plugin->GetMidiOutputDropped(), 0);
        // As long as firstBurstFrame is -1 the plug-in has been fed nothing but silence, so it has
        // no reason to send a note.
        if (start < firstBurstFrame || firstBurstFrame < 0)
        {
            EXPECT_EQ(count, 0) << "MIDI out of silence, block " << b;
        }
    }
    std::cout << "trigger: " << noteOns << " note-ons, " << noteOffs << " note-offs in " << blocks
              << " blocks; first note-on " << firstNoteOnFrame - firstBurstFrame
              << " frames after the first burst\n";
    // Each burst starts a note and ends it (the last one may still sound).
    EXPECT_EQ(noteOns, bursts);
    EXPECT_GE(noteOffs, bursts - 1);
    // Also fails when no note-on came at all, since firstNoteOnFrame is then still -1.
    EXPECT_GE(firstNoteOnFrame, firstBurstFrame);
    EXPECT_LT(firstNoteOnFrame, firstBurstFrame + burst) << "the note starts within the burst";
    EXPECT_FALSE(plugin->m_bCrashed);
}

TEST(RealPluginCallbacks, TheLimitersLatencyOnceItProcesses)
{
    CListener listener;
    CVst2Host host;
    host.SetExtensions(&listener);
    std::string path;
    CVst2Plugin* plugin = LoadAndStart(host, "lsp-plugins/limiter-stereo.so", path);
    if (path.empty()) GTEST_SKIP() << "LSP's limiter-stereo is not installed";
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    EXPECT_EQ(plugin->GetLatency(), 0) << "reported only once processing has started";

    // Twenty blocks, about 232 ms of tone, give the plug-in time to report its delay through the
    // listener.
    for (long b = 0; b < 20; ++b)
        ProcessBlock(*plugin, b, true);
    // The plug-in object and the listener must agree on the new value, so both are checked.
    EXPECT_EQ(plugin->GetLatency(), 220);
    EXPECT_GE(listener.ioChanges, 1);
    EXPECT_EQ(listener.latency, 220);
    EXPECT_EQ(listener.inputs, 2);
    EXPECT_EQ(listener.outputs, 2);
}

TEST(RealPluginCallbacks, AnEditorsSizeRequestReachesTheListener)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: run under xvfb-run";
    const std::string path = RealPluginPath("lsp-plugins/compressor-stereo.so");
    if (path.empty()) GTEST_SKIP() << "LSP's compressor-stereo is not installed";
    nuvtest::X11TestWindow window;
    ASSERT_TRUE(window.Open(640, 480));
    CListener listener;
    {
        // The inner block destroys the host while the window and the listener still exist, since
        // the editor lives in the one and the host points to the other.
        CVst2Host host;
        host.SetExtensions(&listener);
        // LoadPlugin takes a writable buffer and `path` is const, so it gets a copy.
        std::string loadPath = path;
        CVst2Plugin* plugin = host.LoadPlugin(&loadPath[0]);
        ASSERT_NE(plugin, nullptr) << host.GetLoadError();
        // Nothing was asked for during the load, so the request counted below comes from opening
        // the editor.
        EXPECT_EQ(listener.sizeRequests, 0);
        ASSERT_TRUE(plugin->OpenEditor(window.Parent()));
        EXPECT_GE(listener.sizeRequests, 1) << "asked at effEditOpen";
        long x = 0, y = 0, width = 0, height = 0;
        plugin->GetEditorSize(x, y, width, height);
        EXPECT_GT(listener.width, 0);
        EXPECT_GT(listener.height, 0);
        std::cout << "size request " << listener.width << "x" << listener.height << ", rect "
                  << width << "x" << height << "\n";
        // The size asked for through the listener must match the one the editor reports when
        // queried, or a window fitted to either would be wrong for the other.
        EXPECT_EQ(listener.width, width);
        EXPECT_EQ(listener.height, height);
        plugin->Idle();
        window.Pump();
        // The editor closes before its parent window goes, and the pump after it handles the
        // events that closing leaves behind.
        plugin->CloseEditor();
        window.Pump();
    }
}
