// Debian's VST2 plug-ins (dpf-plugins-vst, amsynth), loaded through the host and compared with
// what a bare query of the same plug-in's AEffect and dispatcher gives.
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const char kPluginFolder[] = "/usr/lib/vst";

// The installed plug-ins: shared objects and bundle folders in /usr/lib/vst.
std::vector<std::string> InstalledPlugins()
{
    std::vector<std::string> paths;
    DIR* folder = opendir(kPluginFolder);
    if (!folder) return paths;
    while (dirent* entry = readdir(folder))
    {
        const std::string name = entry->d_name;
        auto endsWith = [&name](const std::string& end)
        {
            return name.size() > end.size() &&
                   name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        if (endsWith(".so") || endsWith(".vst"))
            paths.push_back(std::string(kPluginFolder) + "/" + name);
    }
    closedir(folder);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What a host that answers nothing but the version learns from a plug-in.
struct BareQuery
{
    bool loaded = false;
    AEffect effect{};
    std::string name, vendor, product;
};

VstIntPtr BareCallback(AEffect*, int opcode, int, long long, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The shared object behind a path, as the bundle layer finds it.
std::string CodeOf(const std::string& path)
{
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".vst") != 0) return path;
    const std::string name = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5);
    const std::string nested = path + "/Contents/x86_64-linux/" + name + ".so";
    return access(nested.c_str(), F_OK) == 0 ? nested : path + "/" + name + ".so";
}

bool CodeIsMapped(const std::string& code)
{
    void* handle = dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Records the opcodes a host sends, in front of the plug-in's own dispatcher.
struct DispatchLog
{
    AEffect* effect = nullptr;
    AEffectDispatcherProc original = nullptr;
    std::vector<std::pair<VstInt32, VstIntPtr>> calls; // opcode, value
};
DispatchLog gLog;

VstIntPtr RecordingDispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt)
{
    if (effect == gLog.effect) gLog.calls.push_back({opcode, value});
    return gLog.original(effect, opcode, index, value, ptr, opt);
}

BareQuery Query(const std::string& path)
{
    BareQuery q;
    void* handle = dlopen(CodeOf(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return q;
    void* entry = dlsym(handle, "VSTPluginMain");
    if (!entry) entry = dlsym(handle, "main");
    AEffect* effect = entry ? reinterpret_cast<VstPluginMainProc>(entry)(&BareCallback) : nullptr;
    if (effect && effect->magic == kEffectMagic)
    {
        q.loaded = true;
        // Field by field: some plug-ins allocate an AEffect shorter than the full record.
        q.effect.numPrograms = effect->numPrograms;
        q.effect.numParams = effect->numParams;
        q.effect.numInputs = effect->numInputs;
        q.effect.numOutputs = effect->numOutputs;
        q.effect.flags = effect->flags;
        q.effect.uniqueID = effect->uniqueID;
        q.effect.version = effect->version;
        char text[1024];
        auto ask = [&](VstInt32 opcode)
        {
            text[0] = 0;
            effect->dispatcher(effect, opcode, 0, 0, text, 0.0f);
            text[sizeof(text) - 1] = 0;
            return std::string(text);
        };
        q.name = ask(effGetEffectName);
        q.vendor = ask(effGetVendorString);
        q.product = ask(effGetProductString);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(handle);
    return q;
}

class RealPlugin : public ::testing::TestWithParam<std::string>
{
};
} // namespace

TEST(RealPlugins, DpfPluginsAreInstalled)
{
    int dpf = 0;
    for (const std::string& path : InstalledPlugins())
        if (path.find("-vst.so") != std::string::npos) ++dpf;
    EXPECT_GE(dpf, 10) << "the tests expect Debian's dpf-plugins-vst in " << kPluginFolder
                       << " (tools/setup-debian.sh installs it)";
}

TEST_P(RealPlugin, LoadsAsABareQuerySeesItAndClosesCleanly)
{
    const std::string path = GetParam();
    const BareQuery bare = Query(path);
    ASSERT_TRUE(bare.loaded) << path << " does not load even with a bare host";

    CVst2Host host;
    std::string mutablePath = path;
    CVst2Plugin* plugin = host.LoadPlugin(&mutablePath[0]);
    ASSERT_NE(plugin, nullptr) << path;
    EXPECT_EQ(plugin->GetState(), 1);
    EXPECT_EQ(bare.name.empty() ? std::string("scroob_the_doob") : bare.name, plugin->GetName());
    EXPECT_EQ(bare.vendor, plugin->m_szVendor);
    EXPECT_EQ(bare.product, plugin->m_szProduct);
    EXPECT_EQ(plugin->m_lNumInputs, bare.effect.numInputs);
    EXPECT_EQ(plugin->m_lNumOutputs, bare.effect.numOutputs);
    EXPECT_EQ(plugin->m_lNumParams, bare.effect.numParams);
    EXPECT_EQ(plugin->m_lNumPrograms, bare.effect.numPrograms);
    EXPECT_EQ(static_cast<VstInt32>(plugin->m_ulUniqueID), bare.effect.uniqueID);
    EXPECT_EQ(static_cast<VstInt32>(plugin->m_ulVersion), bare.effect.version);
    EXPECT_EQ(plugin->IsInstrument(), (bare.effect.flags & effFlagsIsSynth) != 0);
    EXPECT_EQ(plugin->HasEditor(), (bare.effect.flags & effFlagsHasEditor) != 0);
    long in = -1, out = -1;
    EXPECT_TRUE(plugin->GetChannels(in, out));
    EXPECT_EQ(in, bare.effect.numInputs);
    EXPECT_EQ(out, bare.effect.numOutputs);
    for (const SIOPortDef& port : plugin->m_vctInputPorts)
        EXPECT_GE(port.lChannels, 1);

    // A second instance in another host, then both closed: the one the host destroys first
    // must leave the other working.
    CVst2Host other;
    CVst2Plugin* second = other.LoadPlugin(&mutablePath[0]);
    ASSERT_NE(second, nullptr);
    gLog = DispatchLog{};
    gLog.effect = plugin->m_pEffect;
    gLog.original = plugin->m_pEffect->dispatcher;
    plugin->m_pEffect->dispatcher = &RecordingDispatcher;
    EXPECT_TRUE(host.ClosePlugin(plugin));
    EXPECT_TRUE(host.m_vctPlugins.empty());
    // Never switched on, so only closed: DPF asserts ("fIsActive") on switching off what is
    // not on.
    const std::vector<std::pair<VstInt32, VstIntPtr>> closing = {{effClose, 0}};
    EXPECT_EQ(gLog.calls, closing) << "destruction closes a plug-in never switched on";
    EXPECT_STREQ(second->GetName(), bare.name.empty() ? "scroob_the_doob" : bare.name.c_str());
    other.Reset();
    EXPECT_TRUE(other.m_vctPlugins.empty());
    // Unmapping plug-in code is not safe (toolkits and libraries keep pointers into it): it
    // stays mapped after its last release.
    EXPECT_TRUE(CodeIsMapped(CodeOf(path))) << path;
}

INSTANTIATE_TEST_SUITE_P(Installed, RealPlugin, ::testing::ValuesIn(InstalledPlugins()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealPlugin);

namespace
{
// DPF's plug-ins answer canDo "receiveVstMidiEvent" only once they are open (effOpen builds
// their processing object): the load opens them before it asks, so a synth wants MIDI as soon
// as it is loaded, before any Initialize.
class RealMidiPlugin : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RealMidiPlugin, WantsMidiRightAfterTheLoad)
{
    std::string path = std::string(kPluginFolder) + "/" + GetParam();
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not installed";
    CVst2Host host;
    CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    EXPECT_TRUE(plugin->m_bWantsMidi) << path;
    EXPECT_TRUE(host.ClosePlugin(plugin));
}

INSTANTIATE_TEST_SUITE_P(Dpf, RealMidiPlugin,
                         ::testing::Values("Nekobi-vst.so", "Kars-vst.so", "ZynAddSubFX.so"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         {
                             std::string name;
                             for (const char* c = info.param; *c && *c != '-' && *c != '.'; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });
} // namespace
