// Hosts in static storage: a global host and a function-level static one, both constructed
// before main and before the library's own static data is initialised (this file is linked
// ahead of the library), and both destroyed at exit, one of them with a plug-in still loaded.
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using nuvtest::ProbeHandle;

namespace
{
CVst2Host gGlobalHost;

CVst2Host& FunctionHost()
{
    static CVst2Host host;
    return host;
}

// Constructs the function-level host before main as well.
CVst2Host* const gEarlyFunctionHost = &FunctionHost();

bool Listed(const CVst2Host* host)
{
    return std::find(gVctHosts.begin(), gVctHosts.end(), host) != gVctHosts.end();
}
} // namespace

TEST(StaticHost, HostsConstructedBeforeMainAreListedInOrder)
{
    ASSERT_EQ(&gVctHosts, &nuv::HostList());
    ASSERT_GE(gVctHosts.size(), 2u);
    EXPECT_EQ(gVctHosts[0], &gGlobalHost);
    EXPECT_EQ(gVctHosts[1], gEarlyFunctionHost);
    EXPECT_EQ(pVst2Host, &gGlobalHost);
}

TEST(StaticHost, PluginsLoadedIntoStaticHostsFindTheirHost)
{
    // A plug-in that asks for the host's version from its entry point refuses to load without
    // an answer; each static host must give it.
    for (CVst2Host* host : {&gGlobalHost, &FunctionHost()})
    {
        ProbeHandle probe;
        probe.AddTrigger(-1, audioMasterVersion);
        probe.AddTrigger(effGetVstVersion, audioMasterVersion);
        std::string path = NUV_PROBE_PATH;
        CVst2Plugin* plugin = host->LoadPlugin(&path[0]);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(probe.Script().triggers[0].result, 2400);
        EXPECT_EQ(probe.Script().triggers[1].result, 2400);
        EXPECT_EQ(host->GetEffectIndex(plugin->m_pEffect), 0);
        if (host == &FunctionHost())
        {
            EXPECT_TRUE(host->ClosePlugin(plugin));
        }
    }
    // The global host keeps its plug-in: the library's exit handling closes it at exit, before
    // the host's destruction, which must still find the list and sends it nothing more.
    EXPECT_EQ(gGlobalHost.m_vctPlugins.size(), 1u);
}

TEST(StaticHost, ALocalHostBesideThemJoinsAndLeavesTheList)
{
    const size_t before = gVctHosts.size();
    {
        CVst2Host local;
        EXPECT_TRUE(Listed(&local));
        EXPECT_EQ(gVctHosts.size(), before + 1);
    }
    EXPECT_EQ(gVctHosts.size(), before);
    EXPECT_TRUE(Listed(&gGlobalHost));
    EXPECT_TRUE(Listed(gEarlyFunctionHost));
}
