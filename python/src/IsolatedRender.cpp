// The render of a chain that holds isolated plug-ins for Python: render_isolated(), alone or
// with in-process plug-ins in the chain, a whole render or a call of a stream, with a key, on
// the engine MixedEngine.h chooses. Every call that reaches a worker is made without the GIL
// and with the plug-in's own lock held.
#include "Bindings.h"
#include "FigureDict.h"
#include "Errors.h"
#include "GilRelease.h"
#include "IsolatedHandle.h"
#include "MixedEngine.h"
#include "PluginHandle.h"
#include "RenderEngine.h"
#include "RenderFeed.h"
#include "RenderReport.h"
#include "RenderRequest.h"
#include "SidechainInput.h"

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
                               long blockSize, bool reset,
                               const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                               const std::optional<std::string>& midiFile,
                               const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                               int64_t contentFrames, const std::string& tailMode,
                               double tailSeconds, double maxTail, bool mixDown, double maxLength)
{
    // The range is written as a negated test so that a NaN rate, for which every comparison is
    // false, is refused too.
    if (!(sampleRate > 0.0 && sampleRate <= 1.0e7) || blockSize < 2 || blockSize > 65536)
        throw py::value_error("a sample rate above 0 and a buffer size from 2 to 65536");
    // Negated for the same reason: NaN is refused along with 0 and negative lengths.
    if (!(maxLength > 0.0)) throw py::value_error("max_length must be more than 0 seconds");
    SRenderRequest request;
    request.dSampleRate = sampleRate;
    request.lBlockSize = blockSize;
    request.bReset = reset;
    request.bMixDown = mixDown;
    // A negative content length counts as 0.
    request.lContentFrames = std::max<int64_t>(contentFrames, 0);
    request.Tail.maxSeconds = maxTail;
    // "auto" assigns no mode and so keeps the one a new request starts with. tail_seconds is used
    // for "fixed" only; any other word is refused.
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
    // The limit in frames is at least 1, even for a length shorter than one frame, and at most
    // kMaxRenderFrames, however long max_length is.
    request.lMaxFrames =
        std::clamp<int64_t>(nuv::FrameAt(maxLength, sampleRate), 1, nuv::kMaxRenderFrames);
    if (input)
    {
        // Checked first, because shape(1) exists only for an array of two dimensions.
        if (input->ndim() != 2)
            throw py::value_error("the input must have the shape (channels, frames)");
        request.lChannels = static_cast<long>(input->shape(0));
        request.lFrames = static_cast<long>(input->shape(1));
        // The samples are not copied: the request points into the caller's array, which must stay
        // alive until the render is done. RenderIsolated holds it as a parameter for the whole
        // call.
        request.pInput = input->data();
    }
    TakeMidi(midi, request); // SysEx as in process
    for (const auto& [frame, node, index, value] : changes)
    {
        // In a chain of two plug-ins, nodes 0 and 1 pass and 2 is refused. The negated comparisons
        // also refuse a NaN value. The parameter's index is passed on unchecked here.
        if (node < 0 || node >= static_cast<int>(nodes) || frame < 0 || !(value >= 0.0f) ||
            !(value <= 1.0f))
            throw py::value_error("an automation point names a node of the chain, a time from "
                                  "0 on and a value from 0 to 1");
        request.vctChanges.push_back({frame, node, index, value});
    }
    if (midiFile)
    {
        // A file that cannot be read ends the call with the reader's own reason, before any
        // plug-in's lock is taken.
        std::string error;
        if (!nuv::ReadMidiFile(*midiFile, request.MidiFile, error))
            throw py::value_error(*midiFile + ": not a MIDI file that can be played: " + error);
        request.bHasMidiFile = true;
        // The content is extended to the end of the file, never shortened: with 1000 frames asked
        // for and a file of 48000, it becomes 48000.
        request.lContentFrames =
            std::max(request.lContentFrames, nuv::MidiFileFrames(request.MidiFile, sampleRate));
    }
    return request;
}

// The figures of a render as last_render gives them.
py::dict FiguresDict(const std::vector<SMixedNode>& nodes, const SRenderResult& result)
{
    // The visitor keeps a reference to this dict, so the walk below writes straight into it.
    py::dict figures;
    CDictFigures render(figures);
    nuv::VisitRenderFigures(result.Figures, render);
    py::list perNode;
    // Stops at the end of the shorter list, so figures and names are paired by position without
    // reading past either.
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
    // An input with as many channels as the plug-in takes, or fewer, is passed on untouched, and
    // `mixed` stays empty.
    if (!request.pInput || request.lChannels <= inputs) return;
    // Without inputs there is nothing to fold into, so mix_down=True does not help there.
    if (inputs == 0 || !request.bMixDown)
        throw py::value_error("the input has " + std::to_string(request.lChannels) +
                              " channels but the first plug-in takes " + std::to_string(inputs) +
                              " (mix_down=True folds them)");
    const long frames = request.lFrames;
    // One block holds the rows one after another, row c starting at c * frames: for 2 inputs and
    // 1000 frames it has 2000 samples, with rows at 0 and 1000.
    mixed.assign(static_cast<size_t>(inputs * frames), 0.0f);
    std::vector<float*> rows;
    for (long c = 0; c < inputs; ++c)
        rows.push_back(mixed.data() + c * frames);
    nuv::MixDown(request.pInput, request.lChannels, frames, frames, 1, rows.data(), inputs);
    // From here the request points into `mixed`, so the caller must keep that vector alive and
    // unchanged until the render is over.
    request.pInput = mixed.data();
    request.lChannels = inputs;
}

// The figures and the MIDI sent out of a call, kept by the chain's first plug-in for
// last_render and last_midi_output; `continued`: a streaming call that went on from the one
// before, whose figures become the previous ones.
void KeepResult(const std::vector<SMixedNode>& nodes, const SRenderResult& result, bool continued)
{
    // Built from the names and the result alone, so it needs no call into a worker. The GIL must
    // be held.
    const py::dict figures = FiguresDict(nodes, result);
    if (nodes.front().isolated)
    {
        CIsolatedHandle& first = *nodes.front().isolated;
        // Must come before m_lastRender is overwritten. A whole render or a newly started stream
        // sets the previous figures to None.
        first.m_previousRender = continued ? first.m_lastRender : py::object(py::none());
        first.m_lastRender = figures;
        first.m_lastMidiOut = result.vctMidiOut;
        first.m_lastMidiOutSysEx = result.vctMidiOutSysEx;
        return;
    }
    // A chain that starts with an in-process plug-in keeps the result in that plug-in's own record
    // instead.
    std::vector<std::string> names;
    for (const SMixedNode& node : nodes)
        names.push_back(node.Name());
    KeepLastRender(nodes.front().inProcess->LastRender(), result, std::move(names), continued);
}

// A crash or a plug-in that threw during the render, raised.
void RaiseFailures(const std::vector<SMixedNode>& nodes, const SRenderResult& result)
{
    // Raises for the first failing node in chain order; later failures can still be read in
    // last_render.
    for (size_t i = 0; i < result.vctNodeFigures.size() && i < nodes.size(); ++i)
    {
        const nuv::SNodeFigures& node = result.vctNodeFigures[i];
        // Tested before `crashed`, so a node that has a failure text raises PluginCrashed even
        // when it is marked crashed as well.
        if (!node.failure.empty()) throw CCrashedError(node.failure);
        if (node.crashed)
            throw CPluginError("process: the plug-in '" + nodes[i].Name() +
                               "' threw an exception at frame " + std::to_string(node.crashFrame) +
                               "; it is marked crashed");
    }
}

// Renders a chain that holds isolated plug-ins, alone or with in-process ones: the arguments of
// render(), a whole render (reset) or a call of a stream, its end with `finish`, and a key
// signal for the plug-ins' key inputs.
py::array_t<float> RenderIsolated(const py::list& objects, std::optional<InputArray> input,
                                  double sampleRate, long blockSize, bool reset,
                                  const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                                  std::optional<std::string> midiFile,
                                  const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                                  int64_t contentFrames, const std::string& tailMode,
                                  double tailSeconds, double maxTail, bool mixDown,
                                  double maxLength, bool finish,
                                  std::optional<InputArray> sidechain)
{
    // The order matters: the arguments are checked first, then the locks taken, the engine chosen,
    // the input fitted to it, the chain rendered, the figures kept and only then failures raised.
    // An error in the arguments thus leaves plug-ins and engine as they were.
    const std::vector<SMixedNode> nodes = MixedNodes(objects);
    SRenderRequest request =
        IsolatedRequest(nodes.size(), input, sampleRate, blockSize, reset, midi, midiFile, changes,
                        contentFrames, tailMode, tailSeconds, maxTail, mixDown, maxLength);
    // `finish` ends a stream, so it is dropped for a whole render.
    request.bFinish = finish && !reset;
    TakeKey(request, sidechain);
    SSharedWorker* const shared = SharedChain(nodes);
    if (shared)
        for (nuv::SRenderParameterChange& change : request.vctChanges)
        {
            // Members of one worker are addressed as a single node whose parameters follow one
            // another. If member 1 has its base at 10, its parameter 3 becomes parameter 13 of
            // node 0. The base must be looked up before `node` is set to 0.
            change.index += shared->plugin.GetMemberParameterBase(change.node);
            change.node = 0;
        }

    // Each isolated node's lock held for the render (a chain in one worker: its one lock):
    // one thread at a time.
    std::vector<std::unique_lock<std::mutex>> locks;
    // Members of one worker return the same mutex, and trying to lock a std::mutex that this
    // thread already holds is undefined, so each mutex is taken once.
    std::vector<const std::mutex*> taken;
    for (const SMixedNode& node : nodes)
    {
        if (!node.isolated) continue;
        std::mutex& mutex = node.isolated->Mutex();
        if (std::find(taken.begin(), taken.end(), &mutex) != taken.end()) continue;
        taken.push_back(&mutex);
        // Tried, not waited for: the GIL is held here, and waiting would stop the other Python
        // threads. It also means that two renders whose chains overlap in a different order cannot
        // deadlock.
        locks.emplace_back(mutex, std::try_to_lock);
    }
    // If one is busy the call gives up, and unwinding releases the locks already taken.
    for (const auto& lock : locks)
        if (!lock.owns_lock()) throw CBusyError("process: the plug-in is busy on another thread");
    CMixedEngine mixed(nodes);
    mixed.UseSharedChain(shared);
    // Room for each event and change of the call plus 64, kept between 4096 and 1048576 when
    // passed on: 100 events and 50 changes make 214, which is raised to 4096.
    const size_t capacity = request.vctEvents.size() + request.vctChanges.size() +
                            (request.bHasMidiFile ? request.MidiFile.vctEvents.size() : 0) + 64;
    std::string error;
    bool prepared;
    {
        // Only the GIL is let go while the engine is chosen; the plug-ins' locks stay held from
        // here to the end of the call.
        CGilRelease released;
        prepared =
            mixed.Choose(sampleRate, blockSize, request.bKeyed, !reset,
                         std::max<size_t>(std::min<size_t>(capacity, 1u << 20), 4096), error);
    }
    if (!prepared)
    {
        // Looks for a more exact reason first: a closed or crashed plug-in raises its own error,
        // and the general one below is left for the rest. CheckHeld is used because Check would
        // try to lock a mutex that this thread holds.
        for (const SMixedNode& node : nodes)
            if (node.isolated)
                node.isolated->CheckHeld("process"); // its lock is held here
            else
                node.inProcess->Use("process");
        throw py::value_error("the plug-ins cannot render: " + error);
    }
    nuv::CRenderEngine& engine = mixed.Engine();
    // Declared outside the branches because the request may point into it until Render has
    // returned.
    std::vector<float> folded;
    if (request.bKeyed)
    {
        const auto [inputs, outputs] = nodes.front().Counts();
        BuildKeyedInput(request, MainChannels(inputs, outputs), engine.GetInputChannels(), folded,
                        nodes.front().Name());
    }
    else
        FoldInput(request, engine.GetInputChannels(), folded);
    // A stream goes on only if Choose kept its engine; with a fresh engine the call starts a new
    // stream although reset is False.
    const bool continued = !reset && !mixed.Fresh();
    // Read before the render. A continued stream counts from the frames its engine has already
    // taken in, a new one from 0.
    const int64_t expected = ExpectedFrames(request, continued ? engine.GetFigures().framesIn : 0);
    const long channels = engine.GetOutputChannels();
    // Allocated while the GIL is held, as it is a Python object. The sink gets a raw pointer to
    // its samples, so the render can write them without the GIL.
    py::array_t<float> output(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(expected)});
    COutputSink sink(output.mutable_data(), channels, static_cast<long>(expected));
    SRenderResult result;
    bool rendered;
    {
        CGilRelease released;
        rendered = mixed.Render(request, sink, result);
    }
    // Leaves before KeepResult, so last_render still shows the render before this one.
    if (!rendered)
        throw CClosedError("process: a plug-in of the chain was closed by another thread");
    // Kept before failures are raised, so that after an exception last_render still describes the
    // render that failed.
    KeepResult(nodes, result, continued);
    RaiseFailures(nodes, result);
    // When the estimate was right the array is returned as it is, without a copy.
    if (sink.FillsArray()) return output;
    const long written = sink.Written();
    // Fewer frames than expected came out, so the rows are packed into an array of the exact size.
    // With 1000 frames expected and 600 written, channel 1 starts at sample 600 of the new array,
    // and 600 * sizeof(float) bytes are copied for each channel.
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
    // pybind11 matches the names to RenderIsolated's parameters by position, so both lists must
    // keep the same order. Only max_length, finish and sidechain may be left out; `input`,
    // `midi_file` and `sidechain` accept None.
    module.def("render_isolated", &RenderIsolated, py::arg("nodes"), py::arg("input"),
               py::arg("sample_rate"), py::arg("buffer_size"), py::arg("reset"), py::arg("midi"),
               py::arg("midi_file"), py::arg("changes"), py::arg("content_frames"),
               py::arg("tail_mode"), py::arg("tail_seconds"), py::arg("max_tail"),
               py::arg("mix_down"), py::arg("max_length") = nuv::kDefaultMaxLengthSeconds,
               py::arg("finish") = false, py::arg("sidechain") = py::none(),
               "Renders through a chain of isolated plug-ins, alone or beside in-process ones, "
               "as render() through in-process ones: whole renders, streams with reset False "
               "(finish ends one), a key signal; PluginCrashed when one of them crashes or "
               "hangs.");
}
} // namespace nuvpy
