// The render engine's channel routing: connections into a range of a node's inputs, the
// render's input channels fed to ranges of the nodes' inputs (a main signal and a key signal),
// and the channel counts a node runs with.
#include "RenderEngineState.h"

#include <algorithm>

namespace nuv
{
long CRenderEngine::CState::RouteInput(int from, int to) const
{
    for (const SChannelRoute& route : m_routes)
        if (route.from == from && route.to == to) return route.firstInput;
    return 0;
}

void CRenderEngine::CState::TakeFeeds()
{
    for (SRenderNode& node : m_nodes)
        node.feeds.clear();
    for (const SInputFeed& feed : m_feeds)
    {
        // The render reads the channels named, whether or not the node has the inputs.
        m_inputChannels = std::max(m_inputChannels, feed.firstChannel + feed.count);
        SRenderNode& node = m_nodes[static_cast<size_t>(feed.node)];
        if (feed.firstInput >= node.inputs) continue;
        SInputFeed kept = feed;
        kept.count = std::min(feed.count, node.inputs - feed.firstInput);
        node.feeds.push_back(kept);
    }
}

bool CRenderEngine::CState::HasFeed(int node) const
{
    return std::any_of(m_feeds.begin(), m_feeds.end(),
                       [node](const SInputFeed& feed) { return feed.node == node; });
}

bool CRenderEngine::Connect(int from, int to, long firstInput)
{
    CState& s = *m_pState;
    const int count = static_cast<int>(s.m_nodes.size());
    if (from < 0 || to < 0 || from >= count || to >= count || firstInput < 0 ||
        firstInput > kMaxFeedChannels)
        return false;
    s.m_prepared = false;
    const SRenderNode& source = s.m_nodes[static_cast<size_t>(from)];
    const SRenderNode& target = s.m_nodes[static_cast<size_t>(to)];
    // A connection to or from an isolated node is the engine's own; the others the routing
    // objects hold, which refuse a cycle.
    const bool linked = source.external || target.external
                            ? s.LinkExternal(from, to)
                            : source.plugin->SetOutput(target.plugin, 1.0f, nullptr);
    if (!linked) return false;
    auto route = std::find_if(s.m_routes.begin(), s.m_routes.end(),
                              [&](const SChannelRoute& r) { return r.from == from && r.to == to; });
    if (route == s.m_routes.end())
        s.m_routes.push_back(SChannelRoute{from, to, firstInput});
    else
        route->firstInput = firstInput;
    return true;
}

bool CRenderEngine::FeedInput(int node, long firstChannel, long count, long firstInput)
{
    CState& s = *m_pState;
    if (node < 0 || node >= static_cast<int>(s.m_nodes.size()) || firstChannel < 0 ||
        firstInput < 0 || count < 1 || firstChannel > kMaxFeedChannels - count ||
        firstInput > kMaxFeedChannels - count)
        return false;
    s.m_feeds.push_back(SInputFeed{node, firstChannel, count, firstInput});
    s.m_prepared = false;
    return true;
}

bool CRenderEngine::SetNodeChannels(int node, long inputs, long outputs)
{
    CState& s = *m_pState;
    if (node < 0 || node >= static_cast<int>(s.m_nodes.size()) || inputs < 0 || outputs < 0 ||
        inputs > CVst2Plugin::kMaxChannels || outputs > CVst2Plugin::kMaxChannels)
        return false;
    SRenderNode& target = s.m_nodes[static_cast<size_t>(node)];
    target.channelsSet[0] = inputs;
    target.channelsSet[1] = outputs;
    s.m_prepared = false;
    return true;
}

bool CRenderEngine::NodeLayoutAccepted(int node) const
{
    const CState& s = *m_pState;
    return s.m_prepared && node >= 0 && node < static_cast<int>(s.m_nodes.size()) &&
           s.m_nodes[static_cast<size_t>(node)].layoutAccepted;
}

void CRenderEngine::ClearInputFeeds()
{
    m_pState->m_feeds.clear();
    m_pState->m_prepared = false;
}
} // namespace nuv
