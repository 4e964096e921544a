// Loads that fail, each with the reason the host keeps for it, and AEffect records that are
// refused before any call reaches the plug-in.
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using nuvtest::ProbeHandle;

namespace
{
// The path comes by value so that the call gets a writable, terminated buffer of its own. With an
// empty path, &path[0] still points at the terminating zero, so the host sees an empty C string.
CVst2Plugin* LoadInto(CVst2Host& host, std::string path)
{
    return host.LoadPlugin(&path[0]);
}
} // namespace

TEST(LoadRefusal, EveryFailureKeepsItsReason)
{
    struct Case
    {
        const char* what;
        std::function<void(ProbeScript&)> script;
        const char* path;
        std::string reason; // empty: the load succeeds
    } cases[] = {
        {"numInputs negative", [](ProbeScript& s) { s.numInputs = -3; }, NUV_PROBE_PATH,
         "numInputs out of range: -3"},
        {"numInputs huge", [](ProbeScript& s) { s.numInputs = 0x7fffffff; }, NUV_PROBE_PATH,
         "numInputs out of range: 2147483647"},
        {"numOutputs above the bound", [](ProbeScript& s) { s.numOutputs = 1025; }, NUV_PROBE_PATH,
         "numOutputs out of range: 1025"},
        {"numParams negative", [](ProbeScript& s) { s.numParams = -1; }, NUV_PROBE_PATH,
         "numParams out of range: -1"},
        {"numParams above the bound", [](ProbeScript& s) { s.numParams = 65537; }, NUV_PROBE_PATH,
         "numParams out of range: 65537"},
        {"numPrograms negative", [](ProbeScript& s) { s.numPrograms = -7; }, NUV_PROBE_PATH,
         "numPrograms out of range: -7"},
        {"numPrograms above the bound", [](ProbeScript& s) { s.numPrograms = 65537; },
         NUV_PROBE_PATH, "numPrograms out of range: 65537"},
        {"no dispatcher", [](ProbeScript& s) { s.entryMode = kProbeEntryNoDispatcher; },
         NUV_PROBE_PATH, "no dispatcher"},
        {"wrong magic", [](ProbeScript& s) { s.entryMode = kProbeEntryWrongMagic; }, NUV_PROBE_PATH,
         "wrong magic"},
        {"entry point returns null", [](ProbeScript& s) { s.entryMode = kProbeEntryNull; },
         NUV_PROBE_PATH, "entry point returned no plug-in"},
        {"entry point throws", [](ProbeScript& s) { s.entryMode = kProbeEntryThrows; },
         NUV_PROBE_PATH, "entry point threw"},
        {"no entry point", [](ProbeScript&) {}, NUV_PROBE_NOENTRY_PATH, "no entry point"},
        {"nothing at the path", [](ProbeScript&) {}, "/nonexistent/Thing.vst",
         "no plug-in file or bundle at this path"},
        {"an empty bundle folder", [](ProbeScript&) {}, NUV_PROBE_BUNDLES "/Empty.vst",
         "no plug-in file or bundle at this path"},
        // The bounds themselves are served.
        {"counts at the bounds",
         [](ProbeScript& s)
         {
             // This row takes the highest input and parameter counts that load and the lowest
             // output and program counts. Together with the rows above it pins both edges: 65536
             // parameters pass and 65537 are refused, 1024 inputs pass and 1025 outputs are
             // refused.
             s.numInputs = 1024;
             s.numOutputs = 0;
             s.numParams = 65536;
             s.numPrograms = 0;
         },
         NUV_PROBE_PATH, ""},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        c.script(probe.Script());
        // A record in static storage with no instance behind it: a call would reach freed memory.
        probe.Script().staticRecord = !c.reason.empty();
        CVst2Host host;
        CVst2Plugin* plugin = LoadInto(host, c.path);
        // Both sides are compared as text, and the one successful row expects an empty reason, so
        // this check covers success and failure alike.
        EXPECT_EQ(std::string(host.GetLoadError()), c.reason) << c.what;
        if (!c.reason.empty())
        {
            EXPECT_EQ(plugin, nullptr) << c.what;
            EXPECT_TRUE(host.m_vctPlugins.empty()) << c.what << ": no plug-in left behind";
            // Not even effClose may be sent: a record that was refused gets no dispatcher call,
            // neither while it is examined nor while the failed load is cleaned up.
            EXPECT_TRUE(probe.Opcodes().empty()) << c.what << ": the plug-in was called";
            EXPECT_TRUE(probe.CallsOf(kProbeSetParameter).empty()) << c.what;
            EXPECT_TRUE(probe.CallsOf(kProbeGetParameter).empty()) << c.what;
        }
        else
        {
            // An assertion rather than an expectation, because the next lines read through the
            // pointer.
            ASSERT_NE(plugin, nullptr) << c.what;
            // The expected counts are fixed numbers because a single row has an empty reason. A
            // second row that loads would need its own expected values in Case.
            EXPECT_EQ(plugin->m_lNumInputs, 1024);
            EXPECT_EQ(plugin->m_lNumParams, 65536);
        }
    }
}

TEST(LoadRefusal, CodeThatDoesNotLoadGivesTheLoadersText)
{
    CVst2Host host;
    const std::string notCode = NUV_SOURCE_DIR "/README.md";
    EXPECT_EQ(LoadInto(host, notCode), nullptr);
    const std::string reason = host.GetLoadError();
    // The wording after the path belongs to the system's loader and differs between platforms, so
    // the test asks just for the path and for some text beyond it.
    EXPECT_NE(reason.find(notCode), std::string::npos) << reason;
    EXPECT_GT(reason.size(), notCode.size()) << "the loader's own words follow the path";
}

TEST(LoadRefusal, ASuccessfulLoadClearsTheReason)
{
    // Declared before the host, so it is destroyed after it: the test's hold on the probe outlasts
    // the plug-in the host still owns at the end.
    ProbeHandle probe;
    CVst2Host host;
    // The failure comes first so that there is a text for the later success to clear.
    EXPECT_EQ(LoadInto(host, "/nonexistent/Thing.vst"), nullptr);
    EXPECT_STRNE(host.GetLoadError(), "");
    EXPECT_NE(LoadInto(host, NUV_PROBE_PATH), nullptr);
    EXPECT_STREQ(host.GetLoadError(), "");
    CVst2Host fresh;
    EXPECT_STREQ(fresh.GetLoadError(), "") << "before any load";
}

TEST(LoadRefusal, AReasonLongerThanItsBufferIsCutAndTerminated)
{
    // A path of more than 512 characters to a file that is not code: the loader's text names
    // the path and is longer than the buffer.
    CVst2Host host;
    std::string longPath;
    // Each "/." names the directory it stands in, so 300 of them add 600 characters and the path
    // still leads to the same README.
    for (int i = 0; i < 300; ++i)
        longPath += "/.";
    longPath += NUV_SOURCE_DIR "/README.md";
    EXPECT_EQ(LoadInto(host, longPath), nullptr);
    const std::string reason = host.GetLoadError();
    // The length must be exactly one less than the buffer, the last byte being the terminator. A
    // text cut earlier, or one without its terminator, would give another length.
    EXPECT_EQ(reason.size(), sizeof(host.m_szLoadError) - 1) << reason;
}
