#include "Examine.h"

#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuv
{
namespace
{
constexpr int kMaxShellChildren = 4096;

// A dispatcher call made here, outside the library's own calls: the examination asks what the
// library does not keep. An exception from the plug-in stays inside.
VstIntPtr Ask(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, void* ptr = nullptr)
{
    if (!effect || !effect->dispatcher) return 0;
    try
    {
        return effect->dispatcher(effect, opcode, index, 0, ptr, 0.0f);
    }
    catch (...)
    {
        return 0;
    }
}

// A capability the plug-in claims (effCanDo answers 1).
bool CanDo(AEffect* effect, const char* what)
{
    char text[64] = {};
    strncpy(text, what, sizeof(text) - 1);
    return Ask(effect, effCanDo, 0, text) > 0;
}

// A channel count a plug-in may answer: 0 to 16, anything else is taken as none.
long Channels(VstIntPtr answer)
{
    return answer > 0 && answer <= 16 ? static_cast<long>(answer) : 0;
}

// The sub-plug-ins of a shell, in the order it gives them, until it answers 0.
void ListShell(AEffect* effect, SScanEntry& entry)
{
    for (int i = 0; i < kMaxShellChildren; ++i)
    {
        // Larger than the 64 bytes VST2 gives, and terminated here whatever the plug-in wrote.
        char name[256] = {};
        const VstIntPtr id = Ask(effect, effShellGetNextPlugin, 0, name);
        if (id == 0) return;
        name[sizeof(name) - 1] = 0;
        SShellChild child;
        child.uiId = static_cast<uint32_t>(id);
        child.strName = name;
        entry.vctShellChildren.push_back(child);
    }
}

void Gather(CVst2Plugin& plugin, SScanEntry& entry)
{
    AEffect* effect = plugin.m_pEffect;
    entry.eStatus = EScanStatus::Ok;
    entry.strName = plugin.GetName();
    entry.strVendor = plugin.m_szVendor;
    entry.strProduct = plugin.m_szProduct;
    entry.uiUniqueId = static_cast<uint32_t>(plugin.m_ulUniqueID & 0xffffffffUL);
    entry.lVersion = static_cast<long>(plugin.m_ulVersion);
    entry.lInputs = plugin.m_lNumInputs;
    entry.lOutputs = plugin.m_lNumOutputs;
    entry.lParameters = plugin.m_lNumParams;
    entry.lPrograms = plugin.m_lNumPrograms;
    entry.bEditor = plugin.HasEditor();
    entry.lLatency = plugin.GetLatency();
    const VstIntPtr category = Ask(effect, effGetPlugCategory);
    entry.lCategory = category >= 0 && category < 1000 ? static_cast<long>(category) : 0;
    entry.bInstrument =
        (effect && (effect->flags & effFlagsIsSynth)) || category == kPlugCategSynth;
    entry.lMidiInputs = Channels(Ask(effect, effGetNumMidiInputChannels));
    if (entry.lMidiInputs == 0 && (plugin.m_bWantsMidi || CanDo(effect, "receiveVstMidiEvent")))
        entry.lMidiInputs = 1;
    entry.lMidiOutputs = Channels(Ask(effect, effGetNumMidiOutputChannels));
    if (entry.lMidiOutputs == 0 && CanDo(effect, "sendVstMidiEvent")) entry.lMidiOutputs = 1;
    if (category == kPlugCategShell) ListShell(effect, entry);
}
// Loads and asks the plug-in; `plugin` is left open for the caller to close (null when the
// file did not load).
SScanEntry Examine(CVst2Host& host, const std::string& path, CVst2Plugin*& plugin)
{
    SScanEntry entry;
    entry.strPath = path;
    plugin = host.LoadPlugin(path.c_str());
    if (!plugin)
    {
        const std::string cause = host.GetLoadError();
        entry.eStatus = EScanStatus::Failed;
        entry.strReason = "not a loadable VST2 plug-in" + (cause.empty() ? "" : ": " + cause);
        return entry;
    }
    Gather(*plugin, entry);
    return entry;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

SScanEntry ExaminePlugin(const std::string& path)
{
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
    const SScanEntry entry = Examine(host, path, plugin);
    if (plugin) host.ClosePlugin(plugin);
    return entry;
}

int ExamineToDescriptor(const std::string& path, int fd)
{
    CVst2Host host;
    CVst2Plugin* plugin = nullptr;
    // The line is written while the plug-in is still open: the scan takes it as soon as it is
    // complete and does not wait for the plug-in to close (some take a tenth of a second).
    const bool written = WriteAll(fd, EntryLine(Examine(host, path, plugin)) + "\n");
    if (plugin) host.ClosePlugin(plugin);
    return written ? 0 : 1;
}
} // namespace nuv
