// The render engine's listeners: one on each host of its nodes, installed by Prepare and put
// back by the destructor, so that a graph may hold plug-ins of several hosts.
#include "RenderEngineState.h"

#include <algorithm>

namespace nuv
{
// Stands between a host and its earlier listener: callbacks about the engine's nodes are mostly
// answered here, and the others go to the earlier listener, or return false when there was none.
// LinkHosts must run first, since it creates the links and refuses a host held by another engine;
// InstallLinks then saves each host's listener and takes its place, and UninstallLinks puts it
// back. Reported latencies pass through TakeLatency into the node's figures.
bool CRenderHostLink::TakeMidiOutput(CVst2Plugin* plugin)
{
    if (m_state.FindNode(plugin) >= 0) return true;
    return m_previous && m_previous->TakeMidiOutput(plugin);
}

bool CRenderHostLink::IOChanged(CVst2Plugin* plugin, long inputs, long outputs, long latency)
{
    const int index = m_state.FindNode(plugin);
    if (index < 0) return m_previous && m_previous->IOChanged(plugin, inputs, outputs, latency);
    m_state.TakeLatency(index, latency);
    return true;
}

bool CRenderHostLink::SizeWindow(CVst2Plugin* plugin, long width, long height)
{
    return m_previous && m_previous->SizeWindow(plugin, width, height);
}

bool CRenderHostLink::ProcessLevel(CVst2Plugin* plugin, VstIntPtr& level)
{
    if (m_state.FindNode(plugin) < 0) return m_previous && m_previous->ProcessLevel(plugin, level);
    level = kVstProcessLevelOffline;
    return true;
}

bool CRenderHostLink::CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer)
{
    // Unlike the other callbacks, this one falls back to the default answer for a foreign plug-in
    // too when no earlier listener exists.
    if (m_state.FindNode(plugin) < 0 && m_previous)
        return m_previous->CanDo(plugin, capability, answer);
    answer = DefaultCanDo(plugin, capability);
    return true;
}

bool CRenderHostLink::HandlesSizeWindow() const
{
    return m_previous && m_previous->HandlesSizeWindow();
}

// Gestures and the vendor are the program's: what it answered before the render.
bool CRenderHostLink::BeginEdit(CVst2Plugin* plugin, long index)
{
    return m_previous && m_previous->BeginEdit(plugin, index);
}

bool CRenderHostLink::EndEdit(CVst2Plugin* plugin, long index)
{
    return m_previous && m_previous->EndEdit(plugin, index);
}

bool CRenderHostLink::VendorString(CVst2Plugin* plugin, char* vendor, size_t capacity)
{
    return m_previous && m_previous->VendorString(plugin, vendor, capacity);
}

void CRenderEngine::CState::TakeLatency(int index, long latency)
{
    // The channel counts are those of Prepare for the whole render; the latency is taken.
    SRenderNode& node = m_nodes[static_cast<size_t>(index)];
    // A negative report counts as no latency.
    node.latency = std::max(latency, 0L);
    node.figures.latencyLast = node.latency;
    node.figures.latencyMax = std::max(node.figures.latencyMax, node.latency);
    // The flag is sticky: going from 64 to 128 and back to 64 still leaves the latency marked as
    // changed.
    if (m_latencyKnown && node.latency != node.figures.latencyFirst)
        node.figures.latencyChanged = true;
}

CVst2Host* CRenderEngine::CState::FindHost(CVst2Plugin* plugin) const
{
    const auto holds = [plugin](const CVst2Host* host)
    {
        const std::vector<CVst2Plugin*>& hosted = host->m_vctPlugins;
        return std::find(hosted.begin(), hosted.end(), plugin) != hosted.end();
    };
    // The default host wins over the order of the host list. Null makes AddNode refuse the
    // plug-in.
    if (m_defaultHost && holds(m_defaultHost)) return m_defaultHost;
    for (CVst2Host* host : HostList())
        if (holds(host)) return host;
    return nullptr;
}

bool CRenderEngine::CState::LinkHosts()
{
    for (const SRenderNode& node : m_nodes)
    {
        if (!node.host) continue; // an external node calls back into no host of this process
        // Links outlive a Prepare, so a host is looked up by address first: plug-ins of one host
        // share a link, and preparing again adds no second one.
        const bool linked = std::any_of(m_links.begin(), m_links.end(),
                                        [&](const std::unique_ptr<CRenderHostLink>& link)
                                        { return &link->m_host == node.host; });
        if (!linked) m_links.push_back(std::make_unique<CRenderHostLink>(*this, *node.host));
    }
    // A host's transport record and listener serve one engine at a time.
    for (const SRenderNode& node : m_nodes)
    {
        if (!node.host) continue;
        // The cast gives null for no listener or one of another class, and neither is a conflict.
        // This engine's own link, left from an earlier Prepare, passes as well.
        const auto* other = dynamic_cast<const CRenderHostLink*>(node.host->GetExtensions());
        if (other && &other->m_state != this)
        {
            m_error = std::string("another render engine is using the host of plug-in \"") +
                      node.plugin->m_szEffectName + "\"";
            return false;
        }
    }
    m_timeInfos.clear();
    for (const std::unique_ptr<CRenderHostLink>& link : m_links)
        m_timeInfos.push_back(&link->m_host.m_VstTimeInfo);
    // With external nodes alone there are no links, yet RunExternal reads the first entry, so the
    // engine's own time record fills it.
    if (m_timeInfos.empty()) m_timeInfos.push_back(&m_ownTime);
    return true;
}

void CRenderEngine::CState::InstallLinks()
{
    for (const std::unique_ptr<CRenderHostLink>& link : m_links)
    {
        // Installing twice would save the link as its own predecessor, and forwarded callbacks
        // would then call themselves without end.
        if (link->m_installed) continue;
        link->m_previous = link->m_host.GetExtensions();
        link->m_host.SetExtensions(link.get());
        link->m_installed = true;
    }
}

void CRenderEngine::CState::UninstallLinks()
{
    for (auto link = m_links.rbegin(); link != m_links.rend(); ++link)
    {
        CRenderHostLink& l = **link;
        // The earlier listener returns only if this link is still the current one; a listener set
        // since then stays in place.
        if (l.m_installed && l.m_host.GetExtensions() == &l) l.m_host.SetExtensions(l.m_previous);
        l.m_installed = false;
    }
}
} // namespace nuv
