// The render of a chain that holds isolated plug-ins for Python: render_isolated(), alone or
// with in-process plug-ins in the chain, on an engine made for the one render. Every call that
// reaches a worker is made without the GIL and with the plug-in's own lock held.
#include "Bindings.h"
#include "FigureDict.h"
#include "Errors.h"
#include "GilRelease.h"
#include "IsolatedHandle.h"
#include "PluginHandle.h"
#include "RenderEngine.h"
#include "RenderFeed.h"
#include "RenderReport.h"
#include "RenderRequest.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace nuvpy
{
namespace
{

// The request of render(), taken apart as RenderRequest.cpp does for in-process nodes.
SRenderRequest IsolatedRequest(size_t nodes, std::optional<InputArray>& input, double sampleRate,
                               long blockSize,
                               const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                               const std::optional<std::string>& midiFile,
                               const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                               int64_t contentFrames, const std::string& tailMode,
                               double tailSeconds, double maxTail, bool mixDown, double maxLength)
{
    if (!(sampleRate > 0.0 && sampleRate <= 1.0e7) || blockSize < 2 || blockSize > 65536)
        throw py::value_error("a sample rate above 0 and a buffer size from 2 to 65536");
    if (!(maxLength > 0.0)) throw py::value_error("max_length must be more than 0 seconds");
    SRenderRequest request;
    request.dSampleRate = sampleRate;
    request.lBlockSize = blockSize;
    request.bReset = true;
    request.bMixDown = mixDown;
    request.lContentFrames = std::max<int64_t>(contentFrames, 0);
    request.Tail.maxSeconds = maxTail;
    if (tailMode == "none")
        request.Tail.mode = nuv::ETailMode::kNone;
    else if (tailMode == "fixed")
    {
        request.Tail.mode = nuv::ETailMode::kFixed;
        request.Tail.seconds = tailSeconds;
    }
    else if (tailMode != "auto")
        throw py::value_error("tail mode is none, fixed or auto, not " + tailMode);
    request.dMaxLength = maxLength;
    request.lMaxFrames =
        std::clamp<int64_t>(nuv::FrameAt(maxLength, sampleRate), 1, nuv::kMaxRenderFrames);
    if (input)
    {
        if (input->ndim() != 2)
            throw py::value_error("the input must have the shape (channels, frames)");
        request.lChannels = static_cast<long>(input->shape(0));
        request.lFrames = static_cast<long>(input->shape(1));
        request.pInput = input->data();
    }
    for (const auto& [frame, bytes] : midi)
    {
        const std::string data = bytes;
        if (data.empty() || data.size() > 4 || frame < 0)
            throw py::value_error("a MIDI message has 1 to 4 bytes and a time from 0 on");
        nuv::SRenderMidiEvent event{frame, nuv::kSourceNodes, {0, 0, 0, 0}};
        std::memcpy(event.data, data.data(), data.size());
        request.vctEvents.push_back(event);
    }
    for (const auto& [frame, node, index, value] : changes)
    {
        if (node < 0 || node >= static_cast<int>(nodes) || frame < 0 || !(value >= 0.0f) ||
            !(value <= 1.0f))
            throw py::value_error("an automation point names a node of the chain, a time from "
                                  "0 on and a value from 0 to 1");
        request.vctChanges.push_back({frame, node, index, value});
    }
    if (midiFile)
    {
        std::string error;
        if (!nuv::ReadMidiFile(*midiFile, request.MidiFile, error))
            throw py::value_error(*midiFile + ": not a MIDI file that can be played: " + error);
        request.bHasMidiFile = true;
        request.lContentFrames =
            std::max(request.lContentFrames, nuv::MidiFileFrames(request.MidiFile, sampleRate));
    }
    return request;
}

// One node of a chain that holds isolated plug-ins: one of them, or an in-process plug-in.
struct SMixedNode
{
    IsolatedHandle isolated;
    Handle inProcess;
    std::string Name() const
    {
        // A member of a chain in one worker by its own name, whichever member is selected.
        if (isolated && isolated->Shared())
            return isolated->Plugin().GetMemberInfo(isolated->Member()).name;
        return isolated ? std::string(isolated->Plugin().GetName()) : inProcess->Name();
    }
};

std::vector<SMixedNode> MixedNodes(const py::list& objects)
{
    std::vector<SMixedNode> nodes;
    for (const py::handle object : objects)
    {
        SMixedNode node;
        if (py::isinstance<CIsolatedHandle>(object))
            node.isolated = object.cast<IsolatedHandle>();
        else if (py::isinstance<CPluginHandle>(object))
            node.inProcess = object.cast<Handle>();
        else
            throw py::value_error("a plug-in of the chain is not a plug-in");
        if (!node.isolated && !node.inProcess)
            throw py::value_error("a plug-in of the chain is None");
        for (const SMixedNode& other : nodes)
            if ((node.isolated && other.isolated == node.isolated) ||
                (node.inProcess && other.inProcess == node.inProcess))
                throw py::value_error("a plug-in appears twice in the chain");
        if (node.isolated)
            node.isolated->Check("process");
        else
            node.inProcess->Use("process");
        nodes.push_back(std::move(node));
    }
    if (nodes.empty()) throw py::value_error("nothing to render: no plug-ins");
    return nodes;
}

// The worker of a chain loaded into one (load_chain), when the nodes are its members: all of
// them, in their order, and nothing else, as that worker renders them in one round trip. Null
// when no node is such a member; ValueError for any other arrangement of them.
SSharedWorker* SharedChain(const std::vector<SMixedNode>& nodes)
{
    const SharedWorker* shared = nullptr;
    for (const SMixedNode& node : nodes)
        if (node.isolated && node.isolated->Shared()) shared = &node.isolated->Shared();
    if (!shared) return nullptr;
    bool whole = static_cast<long>(nodes.size()) == (*shared)->plugin.GetMemberCount();
    for (size_t i = 0; whole && i < nodes.size(); ++i)
        whole = nodes[i].isolated && nodes[i].isolated->Shared() == *shared &&
                nodes[i].isolated->Member() == static_cast<long>(i);
    if (!whole)
        throw py::value_error("the plug-ins of a chain loaded into one worker (load_chain with "
                              "isolated=True) render together: all of them, in their order, "
                              "and nothing else in the chain");
    return shared->get();
}

// The engine of a chain that holds isolated plug-ins, made for one render and gone after it:
// its in-process nodes' hosts claimed for this thread, any engine kept on them dropped (a host
// serves one engine at a time), and every change to what the hosts' callbacks read (Prepare,
// the listeners, the engine's end) made with the lifecycle lock held alone, as the in-process
// renders make theirs.
class CMixedEngine
{
public:
    explicit CMixedEngine(const std::vector<SMixedNode>& nodes) : m_nodes(nodes)
    {
        std::vector<const CHostGroup*> claimed;
        for (const SMixedNode& node : nodes)
        {
            if (!node.inProcess) continue;
            if (std::find(claimed.begin(), claimed.end(), node.inProcess->Group()) != claimed.end())
                continue;
            m_claims.push_back(std::make_unique<CPluginHandle::CProcessingClaim>(*node.inProcess));
            claimed.push_back(node.inProcess->Group());
        }
    }
    ~CMixedEngine()
    {
        CGilRelease released;
        std::unique_lock<std::shared_mutex> lock(LifecycleLock());
        m_engine.reset();
    }

    // Builds and prepares the engine; false with the reason. Without the GIL.
    bool Prepare(double rate, long block, size_t capacity, std::string& error)
    {
        std::unique_lock<std::shared_mutex> lock(LifecycleLock());
        std::vector<CVst2Plugin*> plugins(m_nodes.size(), nullptr);
        for (size_t i = 0; i < m_nodes.size(); ++i)
        {
            const SMixedNode& node = m_nodes[i];
            if (node.inProcess && node.inProcess->IsClosed())
            {
                error = "the plug-in '" + node.inProcess->Name() + "' was closed by another thread";
                return false;
            }
            if (!node.inProcess) continue;
            CHostGroup* group = node.inProcess->Group();
            group->DropEngine();
            if (group->m_pEngineOwner) group->m_pEngineOwner->DropEngine();
            plugins[i] = &node.inProcess->Use("process");
        }
        m_engine = std::make_unique<nuv::CRenderEngine>();
        bool chained = true;
        // A chain in one worker is one node, its members' parameters one after another.
        if (m_shared) chained = m_engine->AddPluginNode(&m_shared->plugin) == 0;
        for (size_t i = 0; i < m_nodes.size() && chained && !m_shared; ++i)
        {
            const int index = plugins[i] ? m_engine->AddNode(plugins[i])
                                         : m_engine->AddPluginNode(&m_nodes[i].isolated->Plugin());
            chained =
                index == static_cast<int>(i) && (i == 0 || m_engine->Connect(index - 1, index));
        }
        const bool prepared = chained && m_engine->Prepare(rate, block, capacity);
        error = chained ? m_engine->GetError() : "the plug-ins cannot be chained in this order";
        // The connections live on in the engine's graph; the plug-ins keep none of them.
        for (size_t i = 0; i + 1 < plugins.size(); ++i)
            if (plugins[i] && plugins[i + 1]) plugins[i]->SetOutput(plugins[i + 1], -1.0f, nullptr);
        return prepared;
    }

    // Renders with the lifecycle lock shared; false when a plug-in was closed meanwhile.
    bool Render(SRenderRequest& request, COutputSink& sink, SRenderResult& result)
    {
        std::shared_lock<std::shared_mutex> lock(LifecycleLock());
        for (const SMixedNode& node : m_nodes)
            if (node.inProcess && node.inProcess->IsClosed()) return false;
        RenderLocked(request, *m_engine, true, sink, result);
        return true;
    }

    nuv::CRenderEngine& Engine() { return *m_engine; }
    void UseSharedChain(SSharedWorker* shared) { m_shared = shared; }

private:
    const std::vector<SMixedNode>& m_nodes;
    SSharedWorker* m_shared = nullptr; // the nodes' one worker, or null
    std::vector<std::unique_ptr<CPluginHandle::CProcessingClaim>> m_claims;
    std::unique_ptr<nuv::CRenderEngine> m_engine;
};

// The figures of a render as last_render gives them.
py::dict FiguresDict(const std::vector<SMixedNode>& nodes, const SRenderResult& result)
{
    py::dict figures;
    CDictFigures render(figures);
    nuv::VisitRenderFigures(result.Figures, render);
    py::list perNode;
    for (size_t i = 0; i < result.vctNodeFigures.size() && i < nodes.size(); ++i)
    {
        py::dict node;
        node["name"] = nodes[i].Name();
        node["isolated"] = static_cast<bool>(nodes[i].isolated);
        CDictFigures visitor(node);
        nuv::VisitNodeFigures(result.vctNodeFigures[i], visitor);
        node["failure"] = result.vctNodeFigures[i].failure;
        perNode.append(node);
    }
    figures["nodes"] = perNode;
    return figures;
}

// An input of more channels than the first plug-in's inputs, folded with mix_down or refused.
void FoldInput(SRenderRequest& request, long inputs, std::vector<float>& mixed)
{
    if (!request.pInput || request.lChannels <= inputs) return;
    if (inputs == 0 || !request.bMixDown)
        throw py::value_error("the input has " + std::to_string(request.lChannels) +
                              " channels but the first plug-in takes " + std::to_string(inputs) +
                              " (mix_down=True folds them)");
    const long frames = request.lFrames;
    mixed.assign(static_cast<size_t>(inputs * frames), 0.0f);
    std::vector<float*> rows;
    for (long c = 0; c < inputs; ++c)
        rows.push_back(mixed.data() + c * frames);
    nuv::MixDown(request.pInput, request.lChannels, frames, frames, 1, rows.data(), inputs);
    request.pInput = mixed.data();
    request.lChannels = inputs;
}

// Renders a chain that holds isolated plug-ins, alone or with in-process ones: the arguments of
// render(), a whole render (reset).
py::array_t<float> RenderIsolated(const py::list& objects, std::optional<InputArray> input,
                                  double sampleRate, long blockSize, bool reset,
                                  const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                                  std::optional<std::string> midiFile,
                                  const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                                  int64_t contentFrames, const std::string& tailMode,
                                  double tailSeconds, double maxTail, bool mixDown,
                                  double maxLength)
{
    if (!reset)
        throw py::value_error("isolated plug-ins render whole calls only (reset=True), not a "
                              "stream in chunks");
    const std::vector<SMixedNode> nodes = MixedNodes(objects);
    SRenderRequest request =
        IsolatedRequest(nodes.size(), input, sampleRate, blockSize, midi, midiFile, changes,
                        contentFrames, tailMode, tailSeconds, maxTail, mixDown, maxLength);
    const int64_t expected = ExpectedFrames(request, 0);
    SSharedWorker* const shared = SharedChain(nodes);
    if (shared)
        for (nuv::SRenderParameterChange& change : request.vctChanges)
        {
            change.index += shared->plugin.GetMemberParameterBase(change.node);
            change.node = 0;
        }

    // Each isolated node's lock held for the render (a chain in one worker: its one lock):
    // one thread at a time.
    std::vector<std::unique_lock<std::mutex>> locks;
    std::vector<const std::mutex*> taken;
    for (const SMixedNode& node : nodes)
    {
        if (!node.isolated) continue;
        std::mutex& mutex = node.isolated->Mutex();
        if (std::find(taken.begin(), taken.end(), &mutex) != taken.end()) continue;
        taken.push_back(&mutex);
        locks.emplace_back(mutex, std::try_to_lock);
    }
    for (const auto& lock : locks)
        if (!lock.owns_lock()) throw CBusyError("process: the plug-in is busy on another thread");
    CMixedEngine mixed(nodes);
    mixed.UseSharedChain(shared);
    const size_t capacity = request.vctEvents.size() + request.vctChanges.size() +
                            (request.bHasMidiFile ? request.MidiFile.vctEvents.size() : 0) + 64;
    std::string error;
    bool prepared;
    {
        CGilRelease released;
        prepared =
            mixed.Prepare(sampleRate, blockSize, std::min<size_t>(capacity, 1u << 20), error);
    }
    if (!prepared)
    {
        for (const SMixedNode& node : nodes)
            if (node.isolated)
                node.isolated->Check("process");
            else
                node.inProcess->Use("process");
        throw py::value_error("the plug-ins cannot render: " + error);
    }
    std::vector<float> folded;
    FoldInput(request, mixed.Engine().GetInputChannels(), folded);
    const long channels = mixed.Engine().GetOutputChannels();
    py::array_t<float> output(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(expected)});
    COutputSink sink(output.mutable_data(), channels, static_cast<long>(expected));
    SRenderResult result;
    bool rendered;
    {
        CGilRelease released;
        rendered = mixed.Render(request, sink, result);
    }
    if (!rendered)
        throw CClosedError("process: a plug-in of the chain was closed by another thread");
    const py::dict figures = FiguresDict(nodes, result);
    if (nodes.front().isolated)
    {
        nodes.front().isolated->m_lastRender = figures;
    }
    else
    {
        SLastRender& last = nodes.front().inProcess->LastRender();
        last.bValid = true;
        last.Figures = result.Figures;
        last.vctNodes = result.vctNodeFigures;
        last.vctNames.clear();
        for (const SMixedNode& node : nodes)
            last.vctNames.push_back(node.Name());
    }
    for (size_t i = 0; i < result.vctNodeFigures.size() && i < nodes.size(); ++i)
    {
        const nuv::SNodeFigures& node = result.vctNodeFigures[i];
        if (!node.failure.empty()) throw CCrashedError(node.failure);
        if (node.crashed)
            throw CPluginError("process: the plug-in '" + nodes[i].Name() +
                               "' threw an exception at frame " + std::to_string(node.crashFrame) +
                               "; it is marked crashed");
    }
    if (sink.FillsArray()) return output;
    const long written = sink.Written();
    py::array_t<float> exact(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(written)});
    for (long c = 0; c < channels; ++c)
        std::memcpy(exact.mutable_data() + c * written, sink.Row(c),
                    static_cast<size_t>(written) * sizeof(float));
    return exact;
}
} // namespace

void DefineRenderIsolated(py::module_& module)
{
    module.def("render_isolated", &RenderIsolated, py::arg("nodes"), py::arg("input"),
               py::arg("sample_rate"), py::arg("buffer_size"), py::arg("reset"), py::arg("midi"),
               py::arg("midi_file"), py::arg("changes"), py::arg("content_frames"),
               py::arg("tail_mode"), py::arg("tail_seconds"), py::arg("max_tail"),
               py::arg("mix_down"), py::arg("max_length") = nuv::kDefaultMaxLengthSeconds,
               "Renders through a chain of isolated plug-ins, as render() through in-process "
               "ones; PluginCrashed when one of them crashes or hangs.");
}
} // namespace nuvpy
