// Loading one plug-in of a shell: the shell listed, the sub-plug-in chosen by ID or name, and
// the load that answers audioMasterCurrentId with its ID.
#include "Vst2Host.h"

#include "Vst2Plugin.h"

#include <cstdio>
#include <string>

namespace
{
// "'PrS0' Probe Shell Delay, 'PrS1' Probe Shell Chorus": what a refusal lists, bounded.
std::string ListedNames(const std::vector<SShellPlugin>& plugins)
{
    std::string text;
    for (const SShellPlugin& plugin : plugins)
    {
        // DescribeShellId writes the ID as text into this buffer, which each pass starts afresh.
        char id[32];
        nuv::DescribeShellId(plugin.iId, id, sizeof(id));
        if (!text.empty()) text += ", ";
        text += std::string(id) + " \"" + plugin.szName + "\"";
        // Tested after an entry is added, so the text may pass 300 characters by part of one
        // entry, but no entry is cut in the middle here.
        if (text.size() > 300)
        {
            text += ", ...";
            break;
        }
    }
    return text.empty() ? "none" : text;
}
} // namespace

bool CVst2Host::ListShellPlugins(const char* path, std::vector<SShellPlugin>& plugins)
{
    // Emptied before the load, so a caller that reuses its vector finds no entries of an earlier
    // shell when the load fails.
    plugins.clear();
    // LoadWithShellId takes a writable path, hence the copy. A null path stays null and is refused
    // by Load as "no path".
    std::string copy = path ? path : "";
    CVst2Plugin* shell = LoadWithShellId(path ? &copy[0] : nullptr, 0, false);
    if (!shell) return false;
    const bool isShell = shell->GetShellPlugins(plugins);
    // The entries are copies, so they outlive the shell that is destroyed here.
    ClosePlugin(shell);
    if (!isShell)
    {
        snprintf(m_szLoadError, sizeof(m_szLoadError),
                 "not a shell plug-in: the file holds one plug-in, loaded by its path alone");
        return false;
    }
    return true;
}

CVst2Plugin* CVst2Host::LoadListedShellPlugin(const char* path,
                                              const std::vector<SShellPlugin>& plugins,
                                              VstInt32 shellId)
{
    char id[32];
    nuv::DescribeShellId(shellId, id, sizeof(id));
    bool listed = false;
    for (const SShellPlugin& plugin : plugins)
        listed = listed || plugin.iId == shellId;
    if (!listed)
    {
        snprintf(m_szLoadError, sizeof(m_szLoadError),
                 "the shell holds no plug-in with ID %s; it holds %s", id,
                 ListedNames(plugins).c_str());
        return nullptr;
    }
    // The path is not null here: both callers list the shell first, and that fails for a null
    // path.
    std::string copy = path;
    CVst2Plugin* plugin = LoadWithShellId(&copy[0], shellId, true);
    if (!plugin) return nullptr;
    // Load widened the ID through long to unsigned long. Casting back restores the 32-bit value,
    // so an ID of -2 still compares equal to -2.
    const VstInt32 became = static_cast<VstInt32>(plugin->m_ulUniqueID);
    if (became != shellId)
    {
        // `became` was read out beforehand, since the plug-in no longer exists after this call.
        ClosePlugin(plugin);
        char other[32];
        nuv::DescribeShellId(became, other, sizeof(other));
        snprintf(m_szLoadError, sizeof(m_szLoadError),
                 "the shell did not become its plug-in %s: it reports the ID %s", id, other);
        return nullptr;
    }
    return plugin;
}

CVst2Plugin* CVst2Host::LoadPlugin(const char* path, VstInt32 shellId)
{
    std::vector<SShellPlugin> plugins;
    if (!ListShellPlugins(path, plugins)) return nullptr;
    return LoadListedShellPlugin(path, plugins, shellId);
}

CVst2Plugin* CVst2Host::LoadPluginNamed(const char* path, const char* name)
{
    std::vector<SShellPlugin> plugins;
    if (!ListShellPlugins(path, plugins)) return nullptr;
    const std::string wanted = name ? name : "";
    VstInt32 shellId = 0;
    switch (nuv::FindShellPlugin(plugins, wanted.c_str(), shellId))
    {
    case nuv::EShellMatch::Found:
        return LoadListedShellPlugin(path, plugins, shellId);
    case nuv::EShellMatch::Ambiguous:
        snprintf(m_szLoadError, sizeof(m_szLoadError),
                 "the name \"%.100s\" is ambiguous in this shell, which holds %s; give its ID",
                 wanted.c_str(), ListedNames(plugins).c_str());
        return nullptr;
    case nuv::EShellMatch::None:
        break;
    }
    // One text can give two IDs: "1234" is four characters and also a decimal number. They are
    // tried in the order returned, and the first one the shell lists is loaded.
    VstInt32 ids[2] = {};
    const size_t count = nuv::ShellIdCandidates(wanted.c_str(), ids);
    for (size_t i = 0; i < count; ++i)
        for (const SShellPlugin& plugin : plugins)
            if (plugin.iId == ids[i]) return LoadListedShellPlugin(path, plugins, ids[i]);
    // The name is cut at 100 characters so that the list keeps room: of 511 usable characters, the
    // fixed words take 46 and the name up to 100, which leaves at least 365.
    snprintf(m_szLoadError, sizeof(m_szLoadError),
             "the shell holds no plug-in named \"%.100s\"; it holds %s", wanted.c_str(),
             ListedNames(plugins).c_str());
    return nullptr;
}
