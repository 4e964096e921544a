// The exit handling registers a bounded number of exit handlers: none more for any number of
// loads, starts, editor openings and closes, into one host or into a new host on the heap each
// time; one more, once, for a host in static storage constructed after the last registration.
#include "AtexitCounter.h"
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <memory>

using nuvtest::AtexitRegistrations;
using nuvtest::ProbeHandle;

namespace
{
constexpr int kCycles = 50;

// A load, a start with some blocks, the editor opened and closed, and the close.
void Cycle(CVst2Host& host)
{
    CVst2Plugin* plugin = nuvtest::LoadProbe(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Initialize(256, 44100.0f));
    for (int b = 0; b < 4; ++b)
        plugin->Process();
    plugin->OpenEditor(nullptr);
    plugin->CloseEditor();
    ASSERT_TRUE(host.ClosePlugin(plugin));
}

CVst2Host& LateStaticHost()
{
    static CVst2Host host;
    return host;
}
} // namespace

TEST(ExitRegistrations, CyclesOfLoadStartEditorAndCloseRegisterNoMoreHandlers)
{
    // The probe's code stays loaded, so that its own registrations (its exit handler and the
    // static of its first processing call) are made once, in the first cycle.
    ProbeHandle probe;
    probe.Reset();
    CVst2Host host;
    Cycle(host);
    const long afterFirst = AtexitRegistrations();
    for (int i = 0; i < kCycles; ++i)
        Cycle(host);
    EXPECT_EQ(AtexitRegistrations(), afterFirst) << "over " << kCycles << " cycles in one host";

    // A host of its own for every plug-in, on the heap, as the Python module and vst2-info make
    // them.
    for (int i = 0; i < kCycles; ++i)
    {
        auto own = std::make_unique<CVst2Host>();
        Cycle(*own);
    }
    EXPECT_EQ(AtexitRegistrations(), afterFirst) << "over " << kCycles << " hosts on the heap";

    // A function-level static constructed now is destroyed by a handler registered after every
    // one of the library's: the library registers once more, at its first load only. The
    // static's own destructor is registered as it is constructed.
    CVst2Host& late = LateStaticHost();
    const long constructed = AtexitRegistrations();
    EXPECT_EQ(constructed, afterFirst + 1);
    for (int i = 0; i < kCycles; ++i)
        Cycle(late);
    EXPECT_EQ(AtexitRegistrations(), constructed + 1) << "over " << kCycles << " cycles";
}
