// The thread contract with real plug-ins: one thread processes audio with MIDI and a moving
// transport (the plug-ins ask audioMasterGetTime from inside processing), while the host
// thread sets parameters and opens, idles and closes the editor. Built with
// NUV_SANITIZE=thread, ThreadSanitizer checks the library's side of it.
#include "RealEditorFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using nuvtest::IdleFor;
using nuvtest::RealPluginPath;
using nuvtest::X11TestWindow;

namespace
{
constexpr long kBlock = 512;
constexpr float kRate = 44100.0f;

// Waits for `done` with a generous limit; false when the limit passed first.
template <typename Condition> bool WaitFor(Condition done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The audio thread: blocks in place, a note on or off before each, the transport moved on
// after each, at about the pace of a real audio period until it is stopped.
class AudioThread
{
public:
    AudioThread(CVst2Host& host, CVst2Plugin& plugin) : m_host(host), m_plugin(plugin)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~AudioThread() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    std::atomic<long> blocks{0};
    std::atomic<bool> allFinite{true};

private:
    void Run()
    {
        const double step = 2.0 * M_PI * 440.0 / kRate;
        long frame = 0;
        std::vector<SMidiMsg> note(1);
        note[0].lTarget = -1;
        while (!m_stop)
        {
            const bool on = blocks % 2 == 0;
            note[0].ulMsg = (on ? 0x90u : 0x80u) | (60u << 8) | ((on ? 100u : 0u) << 16);
            m_plugin.ProcessEvents(note);
            for (long c = 0; c < m_plugin.m_lNumInputs; ++c)
                for (long i = 0; i < kBlock; ++i)
                    m_plugin.m_ppOutputBuffers[c][i] =
                        static_cast<float>(0.25 * std::sin(step * static_cast<double>(frame + i)));
            long outputs = 0;
            float** buffers = m_plugin.Process(kBlock, outputs);
            for (long c = 0; buffers && c < outputs; ++c)
                for (long i = 0; i < kBlock; ++i)
                    if (!std::isfinite(buffers[c][i])) allFinite = false;
            frame += kBlock;
            m_host.m_VstTimeInfo.samplePos = static_cast<double>(frame);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    CVst2Host& m_host;
    CVst2Plugin& m_plugin;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class RealThreads : public testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P(RealThreads, ProcessingRunsWhileParametersAndTheEditorChange)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set: editors need an X server (run under xvfb-run)";
    std::string path = RealPluginPath(GetParam());
    if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
    X11TestWindow window; // outlives the host: the editor closes before its parent goes
    ASSERT_TRUE(window.Open(640, 480));
    CVst2Host host;
    host.SetTempo(128.0f);
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    ASSERT_NE(plugin, nullptr) << path;
    ASSERT_TRUE(plugin->HasEditor()) << path;
    // Set up on the host thread before processing starts, as the contract asks.
    ASSERT_TRUE(plugin->Initialize(kBlock, kRate)) << path;
    const long numParams = std::min(plugin->GetNumParameters(), 8L);
    std::vector<float> original(static_cast<size_t>(std::max(numParams, 0L)));
    for (long p = 0; p < numParams; ++p)
        original[static_cast<size_t>(p)] = plugin->GetParameter(p);

    AudioThread audio(host, *plugin);
    ASSERT_TRUE(WaitFor([&] { return audio.blocks >= 3; })) << "the audio thread runs";
    for (int round = 0; round < 3; ++round)
    {
        for (long p = 0; p < numParams; ++p)
        {
            const float value = original[static_cast<size_t>(p)];
            plugin->SetParameter(p, round % 2 ? value : std::min(1.0f, value + 0.1f));
        }
        ASSERT_TRUE(plugin->OpenEditor(window.Parent())) << path << ", round " << round;
        IdleFor(*plugin, window, 0.2);
        plugin->CloseEditor();
        window.Pump();
    }
    const long seen = audio.blocks;
    ASSERT_TRUE(WaitFor([&] { return audio.blocks > seen + 2; })) << "still processing";
    audio.Stop();
    EXPECT_TRUE(audio.allFinite) << path;
    EXPECT_FALSE(plugin->m_bCrashed) << path;
    EXPECT_TRUE(host.ClosePlugin(plugin));
}

// LSP's sampler (an effect with a MIDI input and an X11 editor of its own toolkit; it asks for
// the time in every block), a DPF-built delay that asks for the time in every block, and a
// DPF-built synth; the DPF ones with pugl editors.
INSTANTIATE_TEST_SUITE_P(Debian, RealThreads,
                         testing::Values("lsp-plugins/sampler-stereo.so", "ZamDelay-vst.so",
                                         "Nekobi-vst.so"),
                         [](const testing::TestParamInfo<const char*>& info)
                         {
                             std::string name;
                             const std::string file = info.param;
                             for (char c : file.substr(file.rfind('/') + 1,
                                                       file.rfind('.') - file.rfind('/') - 1))
                                 if (isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });
