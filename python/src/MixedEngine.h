// The engine of a render whose chain holds isolated plug-ins, alone or beside in-process ones.
// A whole render (reset=True) gets an engine of its own that goes with it. A stream of calls
// (reset=False) keeps its engine between them in a slot: the slot of the first in-process
// plug-in's host when the chain has one, so that closing that plug-in, or rendering one of the
// chain's in-process plug-ins elsewhere, drops it as it drops in-process engines; else the
// first isolated plug-in's own. A kept engine goes on only while every isolated plug-in of it
// has been prepared by no other engine since (each keeps the serial of its last engine).
//
// Every change to what the in-process hosts' callbacks read (Prepare, the listeners, an
// engine's end) is made with the lifecycle lock held alone, as the in-process renders make
// theirs; the render itself shares it.
#pragma once

#include "IsolatedHandle.h"
#include "PluginHandle.h"
#include "RenderEngine.h"
#include "RenderRequest.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nuvpy
{
// One node of such a chain: an isolated plug-in, or an in-process one.
struct SMixedNode
{
    IsolatedHandle isolated;
    Handle inProcess;
    std::string Name() const;
    // The node's channel counts (inputs, outputs), as its record gives them.
    std::pair<long, long> Counts() const;
};

// The nodes of a list of handles, each open and not lost: ValueError for something that is not
// a plug-in, an empty list or a plug-in that appears twice. With the GIL.
std::vector<SMixedNode> MixedNodes(const pybind11::list& objects);

// The worker of a chain loaded into one (load_chain), when the nodes are its members: all of
// them, in their order, and nothing else, as that worker renders them in one round trip. Null
// when no node is such a member; ValueError for any other arrangement of them. With the GIL.
SSharedWorker* SharedChain(const std::vector<SMixedNode>& nodes);

class CMixedEngine
{
public:
    // Claims the hosts of the in-process nodes for this thread (CBusyError when another render
    // holds one). With the GIL.
    explicit CMixedEngine(const std::vector<SMixedNode>& nodes);
    // A whole render's engine goes, with the lifecycle lock. With the GIL.
    ~CMixedEngine();
    CMixedEngine(const CMixedEngine&) = delete;
    CMixedEngine& operator=(const CMixedEngine&) = delete;

    // The engine for a call: for a streaming call (`stream`) the kept one when it renders these
    // nodes at these settings and its stream has not ended; else a new one, prepared with the
    // key fed (`keyed`) and kept for a streaming call. False with the reason. Without the GIL.
    bool Choose(double rate, long block, bool keyed, bool stream, size_t capacity,
                std::string& error);
    // Whether the engine was made for this call.
    bool Fresh() const { return m_fresh; }
    // Renders with the lifecycle lock shared; false when a plug-in was closed meanwhile.
    // Without the GIL.
    bool Render(SRenderRequest& request, COutputSink& sink, SRenderResult& result);
    nuv::CRenderEngine& Engine() { return *m_use; }
    // The nodes are the members of a chain in one worker: one node of the engine.
    void UseSharedChain(SSharedWorker* shared) { m_shared = shared; }

private:
    SEngineSlot& Slot() const;
    bool Matches(const SEngineSlot& slot, double rate, long block, bool keyed) const;
    std::unique_ptr<nuv::CRenderEngine> Make(double rate, long block, bool keyed, size_t capacity,
                                             std::string& error);
    void Keep(std::unique_ptr<nuv::CRenderEngine> engine, double rate, long block, bool keyed);

    const std::vector<SMixedNode>& m_nodes;
    SSharedWorker* m_shared = nullptr; // the nodes' one worker, or null
    std::vector<std::unique_ptr<CPluginHandle::CProcessingClaim>> m_claims;
    std::unique_ptr<nuv::CRenderEngine> m_whole; // a whole render's own engine
    nuv::CRenderEngine* m_use = nullptr;
    bool m_fresh = false;
};
} // namespace nuvpy
