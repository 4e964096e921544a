// Rendering through the engine: render() takes the nodes (one plug-in or a chain), an input
// array, timed MIDI, a MIDI file and timed parameter changes, and gives the output array. The
// request is checked and taken apart in RenderRequest.cpp and rendered in RenderRun.cpp; here
// the nodes are claimed, the engine chosen, and the output handed back. The GIL is released
// while the engine renders, with the lifecycle lock shared and every node claimed for this
// thread, and while a new engine waits for that lock alone.
#include "Bindings.h"
#include "FigureDict.h"
#include "GilRelease.h"
#include "PluginCallGuard.h"
#include "PluginHandle.h"
#include "RenderEngine.h"
#include "RenderFeed.h"
#include "RenderReport.h"
#include "RenderRequest.h"
#include "SidechainInput.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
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
// Every node open and not crashed, and the host of each claimed for this thread alone: a
// second thread that renders one of the plug-ins, alone or in a chain, is refused meanwhile.
struct SClaims
{
    explicit SClaims(const std::vector<Handle>& nodes)
    {
        std::vector<const CHostGroup*> claimed;
        for (const Handle& node : nodes)
        {
            node->Use("process");
            vctRaw.push_back(node.get());
            if (std::find(claimed.begin(), claimed.end(), node->Group()) != claimed.end()) continue;
            vctClaims.push_back(std::make_unique<CPluginHandle::CProcessingClaim>(*node));
            claimed.push_back(node->Group());
        }
    }
    std::vector<CPluginHandle*> vctRaw;
    std::vector<std::unique_ptr<CPluginHandle::CProcessingClaim>> vctClaims;
};

// The engine the first node keeps, or a new one for other plug-ins or settings, or to go on
// from a stream that has ended (`fresh`). A new engine waits for the lifecycle lock alone,
// which a render on another thread holds shared: without the GIL, so that Python threads run.
nuv::CRenderEngine& ChooseEngine(const SRenderRequest& request, const SClaims& claims, bool& fresh)
{
    CPluginHandle& first = *request.vctNodes.front();
    SEngineSlot& slot = first.Engine();
    const double rate = request.dSampleRate;
    const long block = request.lBlockSize;
    fresh = !slot.Matches(claims.vctRaw, rate, block, request.bKeyed) ||
            (!request.bReset && slot.pEngine->Finished());
    if (!fresh) return *slot.pEngine;
    std::string error;
    bool replaced;
    {
        CGilRelease released;
        replaced = first.ReplaceEngine(claims.vctRaw, rate, block, request.bKeyed, error);
    }
    if (!replaced)
    {
        for (const Handle& node : request.vctNodes)
            node->CheckCrash("process");
        throw py::value_error("the plug-ins cannot render: " + error);
    }
    return *slot.pEngine;
}

// An input of more channels than the engine reads, folded onto its inputs with mix_down, or
// refused with what to do.
void FoldInput(SRenderRequest& request, long engineInputs, std::vector<float>& mixed)
{
    if (!request.pInput || request.lChannels <= engineInputs) return;
    const std::string& name = request.vctNodes.front()->Name();
    if (engineInputs == 0)
        throw py::value_error("the plug-in '" + name +
                              "' takes no audio input: give MIDI and a duration instead of an "
                              "array");
    if (!request.bMixDown)
        throw py::value_error(
            "the input has " + std::to_string(request.lChannels) + " channels but the plug-in '" +
            name + "' takes " + std::to_string(engineInputs) +
            ": expected an array of shape (channels, frames) with at most " +
            std::to_string(engineInputs) +
            " channels (for an array of (frames, channels) give its .T), or mix_down=True");
    {
        CGilRelease released;
        const long frames = request.lFrames;
        mixed.assign(static_cast<size_t>(engineInputs * frames), 0.0f);
        std::vector<float*> rows;
        for (long c = 0; c < engineInputs; ++c)
            rows.push_back(mixed.data() + c * frames);
        nuv::MixDown(request.pInput, request.lChannels, frames, frames, 1, rows.data(),
                     engineInputs);
    }
    request.pInput = mixed.data();
    request.lChannels = engineInputs;
}

// A PluginError for a plug-in that threw; the figures kept as the first node's last_render.
void TakeResult(const std::vector<Handle>& nodes, const SRenderResult& result, bool continued)
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (i < result.vctNodeFigures.size() && result.vctNodeFigures[i].crashed)
            throw CPluginError(
                "process: the plug-in '" + nodes[i]->Name() + "' threw an exception at frame " +
                std::to_string(result.vctNodeFigures[i].crashFrame) + "; it is marked crashed");
    for (const Handle& node : nodes)
        node->CheckCrash("process");
    std::vector<std::string> names;
    for (const Handle& node : nodes)
        names.push_back(node->Name());
    KeepLastRender(nodes.front()->LastRender(), result, std::move(names), continued);
}

// The length of a MIDI message from its status byte (a running status is not sent out).
size_t MessageLength(unsigned char status)
{
    if (status < 0x80) return 1;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

// Renders with the lifecycle lock shared and without the GIL, and keeps the figures as the
// first node's last_render before the lock is let go, so that a load or close that waited for
// the render finds them; a ClosedError when a plug-in was closed by another thread since the
// claims were taken, which has taken the engine with it.
void RenderShared(SRenderRequest& request, nuv::CRenderEngine& engine, bool fresh,
                  COutputSink& sink, bool continued)
{
    const std::vector<Handle>& nodes = request.vctNodes;
    SEngineSlot& slot = nodes.front()->Engine();
    SRenderResult result;
    bool closed = false;
    std::shared_lock<std::shared_mutex> lock(LifecycleLock(), std::defer_lock);
    // Taken before the GIL goes when it is free: another Python thread that sees this render's
    // claims (it needs the GIL to) then also finds the lock taken, and its load or close waits.
    lock.try_lock();
    {
        CGilRelease released;
        if (!lock.owns_lock()) lock.lock();
        // A thread parked at exit keeps no lock that the exiting thread's close waits for.
        released.BeforeParking([&] { lock.unlock(); });
        for (const Handle& node : nodes)
            closed = closed || node->IsClosed();
        closed = closed || slot.pEngine.get() != &engine;
        if (!closed) RenderLocked(request, engine, fresh, sink, result);
    }
    // The GIL is back and the lock still held, which cannot deadlock: no thread waits for the
    // lock with the GIL.
    if (!closed)
    {
        TakeResult(nodes, result, continued);
        return;
    }
    lock.unlock();
    for (const Handle& node : nodes)
        node->Use("process");
    throw CClosedError("process: a plug-in of the chain was closed by another thread");
}

// The output as it was written: the array made for it, or one of the length written.
py::array_t<float> OutputArray(py::array_t<float>& made, const COutputSink& sink, long channels)
{
    if (sink.FillsArray()) return made;
    const long written = sink.Written();
    py::array_t<float> exact(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(written)});
    float* target = exact.mutable_data();
    for (long c = 0; c < channels; ++c)
        std::memcpy(target + c * written, sink.Row(c),
                    static_cast<size_t>(written) * sizeof(float));
    return exact;
}

py::array_t<float> Render(const std::vector<Handle>& nodes, std::optional<InputArray> input,
                          double sampleRate, long blockSize, bool reset,
                          const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                          std::optional<std::string> midiFile,
                          const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                          int64_t contentFrames, const std::string& tailMode, double tailSeconds,
                          double maxTail, bool mixDown, double maxLength, bool finish,
                          std::optional<InputArray> sidechain)
{
    SRenderRequest request =
        MakeRequest(nodes, input, sampleRate, blockSize, reset, midi, midiFile, changes,
                    contentFrames, tailMode, tailSeconds, maxTail, mixDown, maxLength);
    request.bFinish = finish && !reset;
    TakeKey(request, sidechain);
    SClaims claims(nodes);
    bool fresh = false;
    nuv::CRenderEngine& engine = ChooseEngine(request, claims, fresh);
    std::vector<float> mixed;
    if (request.bKeyed)
        BuildKeyedInput(request, MainChannels(nodes.front()->Use("process")),
                        engine.GetInputChannels(), mixed, nodes.front()->Name());
    else
        FoldInput(request, engine.GetInputChannels(), mixed);
    const int64_t base = reset || fresh ? 0 : engine.GetFigures().framesIn;
    const int64_t expected = ExpectedFrames(request, base);

    // The array of the expected length is written in place.
    const long channels = engine.GetOutputChannels();
    py::array_t<float> output(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(expected)});
    COutputSink sink(output.mutable_data(), channels, static_cast<long>(expected));
    RenderShared(request, engine, fresh, sink, !reset && !fresh);
    return OutputArray(output, sink, channels);
}

} // namespace

py::list LastMidiOutput(CPluginHandle& handle)
{
    const SLastRender& last = handle.LastRender();
    return MidiOutputList(last.vctMidiOut, last.vctMidiOutSysEx);
}

py::list MidiOutputList(const std::vector<nuv::SRenderMidiOut>& sent,
                        const std::vector<unsigned char>& sysexBytes)
{
    py::list events;
    for (const nuv::SRenderMidiOut& event : sent)
    {
        const bool sysex = event.sysexSize > 0 && event.sysexOffset <= sysexBytes.size() &&
                           event.sysexSize <= sysexBytes.size() - event.sysexOffset;
        const char* bytes =
            sysex ? reinterpret_cast<const char*>(sysexBytes.data() + event.sysexOffset)
                  : reinterpret_cast<const char*>(event.data);
        events.append(py::make_tuple(
            event.frame, event.node,
            py::bytes(bytes, sysex ? event.sysexSize : MessageLength(event.data[0]))));
    }
    return events;
}

namespace
{
py::dict FiguresDict(const SLastRender& last, const nuv::SRenderFigures& total,
                     const std::vector<nuv::SNodeFigures>& nodes)
{
    py::dict figures;
    CDictFigures render(figures);
    nuv::VisitRenderFigures(total, render);
    py::list perNode;
    for (size_t i = 0; i < nodes.size() && i < last.vctNames.size(); ++i)
    {
        py::dict node;
        node["name"] = last.vctNames[i];
        CDictFigures figuresOfNode(node);
        nuv::VisitNodeFigures(nodes[i], figuresOfNode);
        perNode.append(node);
    }
    figures["nodes"] = perNode;
    return figures;
}
} // namespace

py::object LastRenderDict(CPluginHandle& handle)
{
    const SLastRender& last = handle.LastRender();
    if (!last.bValid) return py::none();
    return FiguresDict(last, last.Figures, last.vctNodes);
}

py::object PreviousRenderDict(CPluginHandle& handle)
{
    const SLastRender& last = handle.LastRender();
    if (!last.bValid || !last.bContinued) return py::none();
    return FiguresDict(last, last.Previous, last.vctPrevious);
}

void DefineRender(py::module_& module)
{
    module.def("render", &Render, py::arg("nodes"), py::arg("input"), py::arg("sample_rate"),
               py::arg("buffer_size"), py::arg("reset"), py::arg("midi"), py::arg("midi_file"),
               py::arg("changes"), py::arg("content_frames"), py::arg("tail_mode"),
               py::arg("tail_seconds"), py::arg("max_tail"), py::arg("mix_down"),
               py::arg("max_length") = nuv::kDefaultMaxLengthSeconds, py::arg("finish") = false,
               py::arg("sidechain") = py::none(),
               "Renders through a chain of plug-ins (the low-level call behind Plugin.process "
               "and Chain.process). input: float32 (channels, frames), C order, or None. midi: "
               "(frame, bytes) from the start of this call. changes: (frame, node, index, "
               "value). max_length: seconds; a longer render is a ValueError before it starts. "
               "finish: with reset False, ends the stream: the output still inside the plug-ins "
               "(the latency, the tail) comes out, and the next call starts anew. "
               "sidechain: a key, float32 (channels, frames), fed to the key inputs of the "
               "plug-ins that have them (inputs beyond as many as their outputs). "
               "Returns the output, float32 (channels, frames); the figures of the render go "
               "to the first plug-in's last_render. The GIL is released while it renders and "
               "while a new engine waits for renders on other threads to end.");
    module.def(
        "midi_file_events",
        [](const std::string& path, double rate)
        {
            nuv::SMidiFile file;
            std::string error;
            if (!nuv::ReadMidiFile(path, file, error))
            {
                if (!std::ifstream(path)) throw CFileError(errno ? errno : ENOENT, path);
                throw py::value_error(path + ": " + error);
            }
            py::list events;
            for (const nuv::SMidiFileEvent& event : file.vctEvents)
            {
                const bool sysex = !event.vctSysEx.empty();
                const char* bytes =
                    reinterpret_cast<const char*>(sysex ? event.vctSysEx.data() : event.data);
                const size_t size =
                    sysex ? event.vctSysEx.size() : static_cast<size_t>(event.iSize);
                events.append(py::make_tuple(py::bytes(bytes, size), event.dSeconds,
                                             nuv::FrameAt(event.dSeconds, rate)));
            }
            return py::make_tuple(events, file.dLengthSeconds);
        },
        py::arg("path"), py::arg("sample_rate"),
        "The events of a Standard MIDI File as (bytes, seconds, frame) and its length in "
        "seconds, read by the renderer's reader with the tempo map applied.");
}
} // namespace nuvpy
