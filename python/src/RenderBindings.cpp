// Rendering through the engine: render() takes the nodes (one plug-in or a chain), an input
// array, timed MIDI, a MIDI file and timed parameter changes, and gives the output array. The
// GIL is released while the engine renders, with the lifecycle lock shared and every node
// claimed for this thread.
#include "Bindings.h"
#include "GilRelease.h"
#include "MidiFile.h"
#include "PluginCallGuard.h"
#include "PluginHandle.h"
#include "RenderEngine.h"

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
using Handle = std::shared_ptr<CPluginHandle>;
using InputArray = py::array_t<float, py::array::c_style>;

// One render's request, in plain C++ so that the render runs without the GIL.
struct SRenderRequest
{
    std::vector<Handle> vctNodes;
    double dSampleRate = 0.0;
    long lBlockSize = 0;
    bool bReset = true;
    // The input, planar: lChannels rows of lFrames samples, or no input.
    const float* pInput = nullptr;
    long lChannels = 0;
    long lFrames = 0;
    bool bMixDown = false;
    std::vector<nuv::SRenderMidiEvent> vctEvents; // frames from the start of this call
    std::vector<nuv::SRenderParameterChange> vctChanges;
    nuv::SMidiFile MidiFile;
    bool bHasMidiFile = false;
    int64_t lContentFrames = 0; // the least length of the content (a duration)
    nuv::STailSettings Tail;
};

// Where a render writes its output: the rows of the array made for it before the render, as
// long as the output its length was reckoned for; should the render run longer, rows of its
// own, which the array's part is copied into first. So that an output of the reckoned length
// is written once, straight into the array handed to Python.
class COutputSink
{
public:
    COutputSink(float* array, long channels, long capacity)
        : m_pArray(array), m_lChannels(channels), m_lCapacity(array ? capacity : 0),
          m_vctPointers(static_cast<size_t>(channels))
    {
    }

    // Room in the array after what is written; 0 once the rows of its own are used.
    long Space() const { return m_bSpilled ? 0 : m_lCapacity - m_lWritten; }
    // The channels' write positions with room for `frames` frames.
    float* const* Room(long frames)
    {
        if (!m_bSpilled && m_lWritten + frames > m_lCapacity) Spill();
        for (long c = 0; c < m_lChannels; ++c)
        {
            float* row;
            if (m_bSpilled)
            {
                std::vector<float>& own = m_vctRows[static_cast<size_t>(c)];
                own.resize(static_cast<size_t>(m_lWritten + frames));
                row = own.data();
            }
            else
            {
                row = m_pArray + c * m_lCapacity;
            }
            m_vctPointers[static_cast<size_t>(c)] = row + m_lWritten;
        }
        return m_vctPointers.data();
    }
    void Advance(long frames) { m_lWritten += frames; }
    long Written() const { return m_lWritten; }
    // True when the output is the array's whole length: the array is the result as it is.
    bool FillsArray() const { return !m_bSpilled && m_lWritten == m_lCapacity; }
    // Channel c of the output, Written() samples.
    const float* Row(long c) const
    {
        return m_bSpilled ? m_vctRows[static_cast<size_t>(c)].data() : m_pArray + c * m_lCapacity;
    }

private:
    void Spill()
    {
        m_vctRows.resize(static_cast<size_t>(m_lChannels));
        for (long c = 0; c < m_lChannels; ++c)
            m_vctRows[static_cast<size_t>(c)].assign(m_pArray + c * m_lCapacity,
                                                     m_pArray + c * m_lCapacity + m_lWritten);
        m_bSpilled = true;
    }

    float* m_pArray;
    long m_lChannels;
    long m_lCapacity;
    long m_lWritten = 0;
    bool m_bSpilled = false;
    std::vector<std::vector<float>> m_vctRows;
    std::vector<float*> m_vctPointers;
};

struct SRenderResult
{
    nuv::SRenderFigures Figures;
    std::vector<nuv::SNodeFigures> vctNodeFigures;
};

// `channels` input rows folded onto `inputs`: channel c goes to c % inputs, each output row the
// mean of the rows folded onto it.
std::vector<float> MixDown(const float* input, long channels, long frames, long inputs)
{
    std::vector<float> mixed(static_cast<size_t>(inputs * frames), 0.0f);
    for (long c = 0; c < channels; ++c)
    {
        float* target = mixed.data() + (c % inputs) * frames;
        const float* source = input + c * frames;
        for (long f = 0; f < frames; ++f)
            target[f] += source[f];
    }
    for (long row = 0; row < inputs; ++row)
    {
        const long folded = channels / inputs + (row < channels % inputs ? 1 : 0);
        const float scale = 1.0f / static_cast<float>(folded);
        float* target = mixed.data() + row * frames;
        for (long f = 0; f < frames; ++f)
            target[f] *= scale;
    }
    return mixed;
}

// Renders with the engine that `request`'s first node keeps. Runs without the GIL, with the
// lifecycle lock shared; `engine` is the engine prepared for the request.
void RenderLocked(SRenderRequest& request, nuv::CRenderEngine& engine, bool fresh,
                  COutputSink& sink, SRenderResult& result)
{
    const bool reset = request.bReset;
    if (reset && !fresh) engine.Reset();
    const int64_t base = reset ? 0 : engine.GetFigures().framesIn;
    const double rate = request.dSampleRate;
    if (request.bHasMidiFile)
    {
        const nuv::SMidiFile& file = request.MidiFile;
        for (const nuv::SMidiTempo& tempo : file.vctTempos)
            engine.AddTempoChange(base + nuv::FrameAt(tempo.dSeconds, rate), tempo.Bpm());
        for (const nuv::SMidiTimeSignature& signature : file.vctSignatures)
            engine.AddTimeSignature(base + nuv::FrameAt(signature.dSeconds, rate),
                                    signature.iNumerator, signature.iDenominator);
        for (const nuv::SMidiFileEvent& event : file.vctEvents)
            engine.AddMidiEvent(base + nuv::FrameAt(event.dSeconds, rate), nuv::kSourceNodes,
                                event.data, event.iSize);
    }
    for (nuv::SRenderMidiEvent event : request.vctEvents)
    {
        event.frame += base;
        engine.AddMidiEvent(event);
    }
    for (nuv::SRenderParameterChange change : request.vctChanges)
    {
        change.frame += base;
        engine.AddParameterChange(change);
    }
    engine.SetTail(request.Tail);

    // The input, or for a streaming call without one, silence as long as the content.
    long frames = request.lFrames;
    std::vector<const float*> inputs;
    for (long c = 0; c < request.lChannels; ++c)
        inputs.push_back(request.pInput + c * request.lFrames);
    if (!request.pInput && !reset) frames = static_cast<long>(request.lContentFrames);
    if (frames > 0)
    {
        float* const* room = sink.Room(frames);
        sink.Advance(engine.Process(inputs.empty() ? nullptr : inputs.data(),
                                    static_cast<long>(inputs.size()), room, frames));
    }
    if (reset)
    {
        // The content's end, the latency and the tail: into the array while it has room, then
        // through a block of scratch rows that is appended.
        engine.SetContentLength(std::max<int64_t>(request.lContentFrames, request.lFrames));
        const long step = 65536;
        const long channels = engine.GetOutputChannels();
        std::vector<std::vector<float>> scratch;
        std::vector<float*> scratchRows;
        for (;;)
        {
            const long space = sink.Space();
            if (space > 0)
            {
                const long got = engine.Finish(sink.Room(space), space);
                sink.Advance(got);
                if (got == 0) break;
                continue;
            }
            if (scratch.empty())
            {
                scratch.assign(static_cast<size_t>(channels), std::vector<float>(step));
                for (std::vector<float>& row : scratch)
                    scratchRows.push_back(row.data());
            }
            const long got = engine.Finish(scratchRows.data(), step);
            if (got == 0) break;
            float* const* room = sink.Room(got);
            for (long c = 0; c < channels; ++c)
                std::memcpy(room[c], scratchRows[static_cast<size_t>(c)],
                            static_cast<size_t>(got) * sizeof(float));
            sink.Advance(got);
        }
    }
    result.Figures = engine.GetFigures();
    for (int node = 0; node < engine.GetNodeCount(); ++node)
        result.vctNodeFigures.push_back(engine.GetNodeFigures(node));
}

nuv::STailSettings TailSettings(const std::string& mode, double seconds, double maxSeconds)
{
    nuv::STailSettings tail;
    tail.maxSeconds = maxSeconds;
    if (mode == "none")
        tail.mode = nuv::ETailMode::kNone;
    else if (mode == "fixed")
    {
        tail.mode = nuv::ETailMode::kFixed;
        tail.seconds = seconds;
    }
    else if (mode == "auto")
        tail.mode = nuv::ETailMode::kAuto;
    else
        throw py::value_error("tail mode is none, fixed or auto, not " + mode);
    return tail;
}

py::array_t<float> Render(const std::vector<Handle>& nodes, std::optional<InputArray> input,
                          double sampleRate, long blockSize, bool reset,
                          const std::vector<std::tuple<int64_t, py::bytes>>& midi,
                          std::optional<std::string> midiFile,
                          const std::vector<std::tuple<int64_t, int, long, float>>& changes,
                          int64_t contentFrames, const std::string& tailMode, double tailSeconds,
                          double maxTail, bool mixDown)
{
    if (nodes.empty()) throw py::value_error("nothing to render: no plug-ins");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (!nodes[i]) throw py::value_error("a plug-in of the chain is None");
        for (size_t j = 0; j < i; ++j)
            if (nodes[j] == nodes[i])
                throw py::value_error("the plug-in '" + nodes[i]->Name() +
                                      "' appears twice in the chain: load a second instance");
    }
    if (!(sampleRate >= 1.0 && sampleRate <= 1.0e7))
        throw py::value_error("sample_rate must be a positive number of frames per second, not " +
                              std::to_string(sampleRate));
    if (blockSize < 1 || blockSize > (1L << 20))
        throw py::value_error("buffer_size must lie between 1 and 1048576 frames, not " +
                              std::to_string(blockSize));

    SRenderRequest request;
    request.vctNodes = nodes;
    request.dSampleRate = sampleRate;
    request.lBlockSize = blockSize;
    request.bReset = reset;
    request.bMixDown = mixDown;
    request.lContentFrames = std::max<int64_t>(contentFrames, 0);
    request.Tail = TailSettings(tailMode, tailSeconds, maxTail);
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
        if (data.empty() || data.size() > 4)
            throw py::value_error("a MIDI message has 1 to 4 bytes (system exclusive messages "
                                  "are not carried), not " +
                                  std::to_string(data.size()));
        if (frame < 0) throw py::value_error("a MIDI message's time must not be negative");
        nuv::SRenderMidiEvent event{frame, nuv::kSourceNodes, {0, 0, 0, 0}};
        std::memcpy(event.data, data.data(), data.size());
        request.vctEvents.push_back(event);
    }
    for (const auto& [frame, node, index, value] : changes)
    {
        if (node < 0 || node >= static_cast<int>(nodes.size()))
            throw py::value_error("automation names node " + std::to_string(node) +
                                  " of a chain of " + std::to_string(nodes.size()));
        if (frame < 0) throw py::value_error("an automation time must not be negative");
        request.vctChanges.push_back({frame, node, index, value});
    }
    if (midiFile)
    {
        std::string error;
        if (!nuv::ReadMidiFile(*midiFile, request.MidiFile, error))
        {
            if (!std::ifstream(*midiFile)) throw CFileError(errno ? errno : ENOENT, *midiFile);
            throw py::value_error(*midiFile + ": " + error);
        }
        request.bHasMidiFile = true;
        request.lContentFrames = std::max(
            request.lContentFrames, nuv::FrameAt(request.MidiFile.dLengthSeconds, sampleRate));
    }

    // Every node open and not crashed, and the host of each for this thread alone: a second
    // thread that renders one of the plug-ins, alone or in a chain, is refused meanwhile.
    std::vector<CPluginHandle*> raw;
    std::vector<std::unique_ptr<CPluginHandle::CProcessingClaim>> claims;
    std::vector<const CHostGroup*> claimed;
    for (const Handle& node : nodes)
    {
        node->Use("process");
        raw.push_back(node.get());
        if (std::find(claimed.begin(), claimed.end(), node->Group()) != claimed.end()) continue;
        claims.push_back(std::make_unique<CPluginHandle::CProcessingClaim>(*node));
        claimed.push_back(node->Group());
    }
    CPluginHandle& first = *nodes.front();
    SEngineSlot& slot = first.Engine();
    // A new engine for other plug-ins or settings, or to go on from a stream that has ended.
    const bool fresh =
        !slot.Matches(raw, sampleRate, blockSize) || (!reset && slot.pEngine->Finished());
    if (fresh)
    {
        std::string error;
        if (!first.ReplaceEngine(raw, sampleRate, blockSize, error))
        {
            for (const Handle& node : nodes)
                node->CheckCrash("process");
            throw py::value_error("the plug-ins cannot render: " + error);
        }
    }
    nuv::CRenderEngine* const engine = slot.pEngine.get();
    const long engineInputs = engine->GetInputChannels();

    std::vector<float> mixed;
    if (request.pInput && request.lChannels > engineInputs)
    {
        if (engineInputs == 0)
            throw py::value_error("the plug-in '" + first.Name() +
                                  "' takes no audio input: give MIDI and a duration instead of an "
                                  "array");
        if (!mixDown)
            throw py::value_error(
                "the input has " + std::to_string(request.lChannels) +
                " channels but the plug-in '" + first.Name() + "' takes " +
                std::to_string(engineInputs) +
                ": expected an array of shape (channels, frames) with at most " +
                std::to_string(engineInputs) +
                " channels (for an array of (frames, channels) give its .T), or mix_down=True");
        {
            CGilRelease released;
            mixed = MixDown(request.pInput, request.lChannels, request.lFrames, engineInputs);
        }
        request.pInput = mixed.data();
        request.lChannels = engineInputs;
    }

    // The output's length as far as it is known before the render: the content for a whole
    // render (the input, the duration or MIDI file, the last event) and a fixed tail; the input's
    // length for a streaming call. The array of that length is written in place.
    int64_t expected = std::max<int64_t>(request.lFrames, request.lContentFrames);
    if (reset)
    {
        for (const nuv::SRenderMidiEvent& event : request.vctEvents)
            expected = std::max<int64_t>(expected, event.frame + 1);
        for (const nuv::SRenderParameterChange& change : request.vctChanges)
            expected = std::max<int64_t>(expected, change.frame + 1);
        if (request.Tail.mode == nuv::ETailMode::kFixed)
            expected += nuv::FrameAt(request.Tail.seconds, sampleRate);
    }
    else if (request.pInput)
    {
        expected = request.lFrames;
    }
    const long channels = engine->GetOutputChannels();
    py::array_t<float> output(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(expected)});
    COutputSink sink(output.mutable_data(), channels, static_cast<long>(expected));

    SRenderResult result;
    bool closed = false;
    {
        CGilRelease released;
        std::shared_lock<std::shared_mutex> lock(LifecycleLock());
        // A plug-in closed by another thread since the claims were taken has taken the
        // engine with it.
        for (const Handle& node : nodes)
            closed = closed || node->IsClosed();
        closed = closed || slot.pEngine.get() != engine;
        if (!closed) RenderLocked(request, *engine, fresh, sink, result);
    }
    if (closed)
    {
        for (const Handle& node : nodes)
            node->Use("process");
        throw CClosedError("process: a plug-in of the chain was closed by another thread");
    }

    for (size_t i = 0; i < nodes.size(); ++i)
        if (i < result.vctNodeFigures.size() && result.vctNodeFigures[i].crashed)
            throw CPluginError(
                "process: the plug-in '" + nodes[i]->Name() + "' threw an exception at frame " +
                std::to_string(result.vctNodeFigures[i].crashFrame) + "; it is marked crashed");
    for (const Handle& node : nodes)
        node->CheckCrash("process");

    SLastRender& last = first.LastRender();
    last.bValid = true;
    last.Figures = result.Figures;
    last.vctNodes = result.vctNodeFigures;
    last.vctNames.clear();
    for (const Handle& node : nodes)
        last.vctNames.push_back(node->Name());
    if (sink.FillsArray()) return output;
    // Shorter or longer than reckoned: the output in an array of its own length.
    const long written = sink.Written();
    py::array_t<float> exact(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(written)});
    float* target = exact.mutable_data();
    for (long c = 0; c < channels; ++c)
        std::memcpy(target + c * written, sink.Row(c),
                    static_cast<size_t>(written) * sizeof(float));
    return exact;
}
} // namespace

py::object LastRenderDict(CPluginHandle& handle)
{
    const SLastRender& last = handle.LastRender();
    if (!last.bValid) return py::none();
    const nuv::SRenderFigures& f = last.Figures;
    py::dict figures;
    figures["frames_in"] = f.framesIn;
    figures["frames_out"] = f.framesOut;
    figures["content_frames"] = f.contentFrames;
    figures["tail_frames"] = f.tailFrames;
    figures["latency"] = f.latency;
    figures["cpu_seconds"] = f.cpuSeconds;
    figures["late_events"] = f.lateEvents;
    py::list perNode;
    for (size_t i = 0; i < last.vctNodes.size() && i < last.vctNames.size(); ++i)
    {
        const nuv::SNodeFigures& n = last.vctNodes[i];
        py::dict node;
        node["name"] = last.vctNames[i];
        node["cpu_seconds"] = n.cpuSeconds;
        node["latency"] = n.latencyFirst;
        node["latency_max"] = n.latencyMax;
        node["latency_changed"] = n.latencyChanged;
        node["crashed"] = n.crashed;
        node["crash_frame"] = n.crashFrame;
        node["events_delivered"] = n.eventsDelivered;
        perNode.append(node);
    }
    figures["nodes"] = perNode;
    return std::move(figures);
}

void DefineRender(py::module_& module)
{
    module.def("render", &Render, py::arg("nodes"), py::arg("input"), py::arg("sample_rate"),
               py::arg("buffer_size"), py::arg("reset"), py::arg("midi"), py::arg("midi_file"),
               py::arg("changes"), py::arg("content_frames"), py::arg("tail_mode"),
               py::arg("tail_seconds"), py::arg("max_tail"), py::arg("mix_down"),
               "Renders through a chain of plug-ins (the low-level call behind Plugin.process "
               "and Chain.process). input: float32 (channels, frames), C order, or None. midi: "
               "(frame, bytes) from the start of this call. changes: (frame, node, index, "
               "value). Returns the output, float32 (channels, frames); the figures of the "
               "render go to the first plug-in's last_render. The GIL is released while it "
               "renders.");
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
                events.append(py::make_tuple(py::bytes(reinterpret_cast<const char*>(event.data),
                                                       static_cast<size_t>(event.iSize)),
                                             event.dSeconds, nuv::FrameAt(event.dSeconds, rate)));
            return py::make_tuple(events, file.dLengthSeconds);
        },
        py::arg("path"), py::arg("sample_rate"),
        "The events of a Standard MIDI File as (bytes, seconds, frame) and its length in "
        "seconds, read by the renderer's reader with the tempo map applied.");
}
} // namespace nuvpy
