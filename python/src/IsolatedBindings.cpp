// Isolated plug-ins for Python: the class IsolatedPlugin (a CIsolatedPlugin, its plug-in in a
// worker process of its own) with the calls of the in-process Plugin's handle, the exception
// PluginCrashed (a PluginError) for a worker that crashed or hung, and render_isolated(), the
// render of a chain of them on the engine. Every call that reaches the worker is made without
// the GIL and with the plug-in's own lock, so that a worker that hangs stops only its caller
// until the call's time limit, and other Python threads run on.
#include "Bindings.h"
#include "Errors.h"
#include "GilRelease.h"
#include "IsolatedPlugin.h"
#include "RenderEngine.h"
#include "RenderFeed.h"
#include "RenderReport.h"
#include "RenderRequest.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
// A worker that crashed, exited or hung inside a call: nuvhost.PluginCrashed.
class CCrashedError : public std::runtime_error
{
public:
    explicit CCrashedError(const std::string& message) : std::runtime_error(message) {}
};

// The signal number of a message "... was killed by signal N (...)", or -1.
int SignalOf(const std::string& message)
{
    const std::string marker = "killed by signal ";
    const size_t at = message.find(marker);
    if (at == std::string::npos) return -1;
    const char* digits = message.c_str() + at + marker.size();
    int number = 0, count = 0;
    for (; count < 4 && digits[count] >= '0' && digits[count] <= '9'; ++count)
        number = number * 10 + (digits[count] - '0');
    return count > 0 ? number : -1;
}

// The call a message names: "plug-in "X" crashed in CALL: ...".
std::string CallOf(const std::string& message)
{
    for (const char* verb : {"\" crashed in ", "\" hung in ", "\" broke the protocol in "})
    {
        const size_t at = message.find(verb);
        if (at == std::string::npos) continue;
        const size_t from = at + strlen(verb);
        const size_t to = message.find(": ", from);
        if (to != std::string::npos) return message.substr(from, to - from);
    }
    return std::string();
}

PyObject* g_crashed = nullptr; // nuvhost.PluginCrashed, held for the rest of the process

class CIsolatedHandle
{
public:
    explicit CIsolatedHandle(const std::string& path) : m_path(path)
    {
        struct stat info = {};
        if (stat(path.c_str(), &info) != 0) throw CFileError(errno, path);
        bool loaded;
        {
            CGilRelease released;
            loaded = m_plugin.Load(path.c_str());
        }
        if (loaded) return;
        if (m_plugin.NodeFailed()) throw CCrashedError(m_plugin.GetError());
        throw CLoadError(path, m_plugin.GetError());
    }

    const std::string& Path() const { return m_path; }
    bool Closed() const { return m_closed; }
    bool Crashed() const { return m_plugin.NodeFailed(); }
    const nuv::iso::SPluginInfo& Info() const
    {
        Check("the plug-in's record");
        return m_plugin.GetInfo();
    }

    // Refuses a closed or lost plug-in: ValueError, or PluginCrashed with why it was lost.
    void Check(const char* what) const
    {
        if (m_closed) throw CClosedError(std::string(what) + ": the plug-in is closed");
        if (m_plugin.NodeFailed()) throw CCrashedError(m_plugin.GetError());
    }

    // One call into the worker, with its lock and without the GIL; its failure raised.
    template <typename Call> void Run(const char* what, Call call)
    {
        Check(what);
        bool done;
        {
            CGilRelease released;
            std::lock_guard<std::mutex> lock(m_mutex);
            done = call(m_plugin);
        }
        if (done) return;
        if (m_plugin.NodeFailed()) throw CCrashedError(m_plugin.GetError());
        throw CPluginError(std::string(what) + ": " + m_plugin.GetError());
    }

    void CheckIndex(long index, long count, const char* what) const
    {
        if (index < 0 || index >= count)
            throw py::index_error(std::string(what) + " " + std::to_string(index) +
                                  " out of range: the plug-in has " + std::to_string(count));
    }

    float GetParameter(long index)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        float value = 0.0f;
        Run("get_parameter", [&](nuv::CIsolatedPlugin& p) { return p.GetParameter(index, value); });
        return value;
    }
    void SetParameter(long index, float value)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        Run("set_parameter", [&](nuv::CIsolatedPlugin& p) { return p.SetParameter(index, value); });
    }
    std::string ParameterText(long index, int which)
    {
        CheckIndex(index, Info().numParameters, "parameter");
        nuv::iso::SParameterTexts texts{};
        Run("parameter texts",
            [&](nuv::CIsolatedPlugin& p) { return p.GetParameterTexts(index, texts); });
        return which == 0 ? texts.name : which == 1 ? texts.label : texts.display;
    }
    long GetProgram()
    {
        long program = 0;
        Run("program", [&](nuv::CIsolatedPlugin& p) { return p.GetProgram(program); });
        return program;
    }
    void SetProgram(long program)
    {
        CheckIndex(program, Info().numPrograms, "program");
        Run("program", [&](nuv::CIsolatedPlugin& p) { return p.SetProgram(program); });
    }
    std::string ProgramName(long program)
    {
        CheckIndex(program, Info().numPrograms, "program");
        std::string name;
        Run("program_name",
            [&](nuv::CIsolatedPlugin& p) { return p.GetProgramName(program, name); });
        return name;
    }
    py::bytes GetState()
    {
        std::vector<uint8_t> chunk;
        Run("state", [&](nuv::CIsolatedPlugin& p) { return p.GetChunk(chunk); });
        return py::bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    void SetState(const py::bytes& value)
    {
        const std::string bytes = value;
        long answer = 0;
        Run("state", [&](nuv::CIsolatedPlugin& p)
            { return p.SetChunk(bytes.data(), bytes.size(), answer); });
    }
    // Presets and banks, read and written by the library in the worker.
    void PathCall(const char* what, bool (nuv::CIsolatedPlugin::*call)(const char*),
                  const std::string& path)
    {
        Run(what, [&](nuv::CIsolatedPlugin& p) { return (p.*call)(path.c_str()); });
    }
    long Latency()
    {
        long frames = 0;
        Run("latency", [&](nuv::CIsolatedPlugin& p) { return p.GetLatency(frames); });
        return frames;
    }
    long TailSize()
    {
        long frames = 0;
        Run("tail_size", [&](nuv::CIsolatedPlugin& p) { return p.GetTailSize(frames); });
        return frames;
    }
    void Close()
    {
        if (m_closed) return;
        CGilRelease released;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plugin.Unload();
        m_closed = true;
    }

    nuv::CIsolatedPlugin& Plugin() { return m_plugin; }
    std::mutex& Mutex() { return m_mutex; }
    py::object m_lastRender = py::none();

private:
    std::string m_path;
    nuv::CIsolatedPlugin m_plugin;
    std::mutex m_mutex;
    bool m_closed = false;
};

using IsolatedHandle = std::shared_ptr<CIsolatedHandle>;

// The walk's figures as entries of a Python dict.
class CDict final : public nuv::IFigureVisitor
{
public:
    explicit CDict(py::dict& dict) : m_dict(dict) {}
    void Count(const char* name, int64_t value) override { m_dict[name] = value; }
    void Seconds(const char* name, double value) override { m_dict[name] = value; }
    void Flag(const char* name, bool value) override { m_dict[name] = value; }
    void Frame(const char* name, int64_t frame) override { m_dict[name] = frame; }
    void Counts(const char* name, const std::vector<int64_t>& values) override
    {
        m_dict[name] = py::cast(values);
    }

private:
    py::dict& m_dict;
};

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

// Renders a chain of isolated plug-ins: the arguments of render(), a whole render (reset).
py::array_t<float> RenderIsolated(
    const std::vector<IsolatedHandle>& nodes, std::optional<InputArray> input, double sampleRate,
    long blockSize, bool reset, const std::vector<std::tuple<int64_t, py::bytes>>& midi,
    std::optional<std::string> midiFile,
    const std::vector<std::tuple<int64_t, int, long, float>>& changes, int64_t contentFrames,
    const std::string& tailMode, double tailSeconds, double maxTail, bool mixDown, double maxLength)
{
    if (nodes.empty()) throw py::value_error("nothing to render: no plug-ins");
    if (!reset)
        throw py::value_error("isolated plug-ins render whole calls only (reset=True), not a "
                              "stream in chunks");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (!nodes[i]) throw py::value_error("a plug-in of the chain is None");
        nodes[i]->Check("process");
        for (size_t j = 0; j < i; ++j)
            if (nodes[j] == nodes[i]) throw py::value_error("a plug-in appears twice in the chain");
    }
    SRenderRequest request =
        IsolatedRequest(nodes.size(), input, sampleRate, blockSize, midi, midiFile, changes,
                        contentFrames, tailMode, tailSeconds, maxTail, mixDown, maxLength);
    const int64_t expected = ExpectedFrames(request, 0);

    // The engine over the chain, each node's lock held for the render (one thread a time).
    std::vector<std::unique_lock<std::mutex>> locks;
    nuv::CRenderEngine engine;
    bool prepared;
    {
        CGilRelease released;
        for (const IsolatedHandle& node : nodes)
            locks.emplace_back(node->Mutex(), std::try_to_lock);
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const int index = engine.AddPluginNode(&nodes[i]->Plugin());
            if (i > 0) engine.Connect(index - 1, index);
        }
        const size_t capacity = request.vctEvents.size() + request.vctChanges.size() +
                                (request.bHasMidiFile ? request.MidiFile.vctEvents.size() : 0) + 64;
        prepared =
            std::all_of(locks.begin(), locks.end(),
                        [](const std::unique_lock<std::mutex>& l) { return l.owns_lock(); }) &&
            engine.Prepare(sampleRate, blockSize, std::min<size_t>(capacity, 1u << 20));
    }
    for (const auto& lock : locks)
        if (!lock.owns_lock()) throw CBusyError("process: the plug-in is busy on another thread");
    if (!prepared)
    {
        for (const IsolatedHandle& node : nodes)
            node->Check("process");
        throw py::value_error(std::string("the plug-ins cannot render: ") + engine.GetError());
    }
    const long inputs = engine.GetInputChannels();
    std::vector<float> mixed;
    if (request.pInput && request.lChannels > inputs)
    {
        if (inputs == 0 || !mixDown)
            throw py::value_error("the input has " + std::to_string(request.lChannels) +
                                  " channels but the first plug-in takes " +
                                  std::to_string(inputs) + " (mix_down=True folds them)");
        const long frames = request.lFrames;
        mixed.assign(static_cast<size_t>(inputs * frames), 0.0f);
        std::vector<float*> rows;
        for (long c = 0; c < inputs; ++c)
            rows.push_back(mixed.data() + c * frames);
        nuv::MixDown(request.pInput, request.lChannels, frames, frames, 1, rows.data(), inputs);
        request.pInput = mixed.data();
        request.lChannels = inputs;
    }
    const long channels = engine.GetOutputChannels();
    py::array_t<float> output(
        {static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(expected)});
    COutputSink sink(output.mutable_data(), channels, static_cast<long>(expected));
    SRenderResult result;
    {
        CGilRelease released;
        RenderLocked(request, engine, true, sink, result);
    }
    locks.clear();

    py::dict figures;
    CDict render(figures);
    nuv::VisitRenderFigures(result.Figures, render);
    py::list perNode;
    for (size_t i = 0; i < result.vctNodeFigures.size() && i < nodes.size(); ++i)
    {
        py::dict node;
        node["name"] = std::string(nodes[i]->Plugin().GetName());
        CDict visitor(node);
        nuv::VisitNodeFigures(result.vctNodeFigures[i], visitor);
        node["failure"] = result.vctNodeFigures[i].failure;
        perNode.append(node);
    }
    figures["nodes"] = perNode;
    nodes.front()->m_lastRender = figures;
    for (size_t i = 0; i < result.vctNodeFigures.size(); ++i)
        if (!result.vctNodeFigures[i].failure.empty())
            throw CCrashedError(result.vctNodeFigures[i].failure);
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

void DefineIsolated(py::module_& module)
{
    g_crashed = PyErr_NewExceptionWithDoc(
        "nuvhost.PluginCrashed",
        "An isolated plug-in's worker crashed (a signal, exit, a closed socket) or hung inside "
        "the call the message names: the worker is gone, the interpreter lives on. Attributes: "
        "signal (the number, or None), hang (True for a call past its time limit), call (the "
        "call that failed), reason (the whole message). Every later call on that plug-in raises "
        "it again; load the plug-in again to go on.",
        module.attr("PluginError").ptr(), nullptr);
    if (!g_crashed) throw py::error_already_set();
    module.attr("PluginCrashed") = py::handle(g_crashed);
    py::register_exception_translator(
        [](std::exception_ptr pending)
        {
            try
            {
                if (pending) std::rethrow_exception(pending);
            }
            catch (const CCrashedError& error)
            {
                const std::string message = error.what();
                py::object raised = py::reinterpret_borrow<py::object>(g_crashed)(message);
                const int signal = SignalOf(message);
                raised.attr("signal") = signal >= 0 ? py::object(py::int_(signal)) : py::none();
                raised.attr("hang") = message.find("\" hung in ") != std::string::npos;
                raised.attr("call") = CallOf(message);
                raised.attr("reason") = message;
                PyErr_SetObject(g_crashed, raised.ptr());
            }
        });

    using H = CIsolatedHandle;
    py::class_<H, IsolatedHandle>(module, "IsolatedPlugin",
                                  "A plug-in in a worker process of its own (the handle behind "
                                  "nuvhost.load_plugin(path, isolated=True)).")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def("close", &H::Close, "Closes the plug-in and ends its worker.")
        .def_property_readonly("closed", &H::Closed)
        .def_property_readonly("crashed", &H::Crashed)
        .def_property_readonly("path", &H::Path)
        .def_property_readonly("worker_pid",
                               [](H& h) { return h.Closed() ? -1L : h.Plugin().GetWorkerPid(); })
        .def_property_readonly("last_render", [](H& h) { return h.m_lastRender; })
        .def_property_readonly("name", [](H& h) { return std::string(h.Info().name); })
        .def_property_readonly("vendor", [](H& h) { return std::string(h.Info().vendor); })
        .def_property_readonly("product", [](H& h) { return std::string(h.Info().product); })
        .def_property_readonly("unique_id", [](H& h) { return h.Info().uniqueId; })
        .def_property_readonly("version", [](H& h) { return h.Info().version; })
        .def_property_readonly("num_inputs", [](H& h) { return h.Info().numInputs; })
        .def_property_readonly("num_outputs", [](H& h) { return h.Info().numOutputs; })
        .def_property_readonly("num_parameters", [](H& h) { return h.Info().numParameters; })
        .def_property_readonly("num_programs", [](H& h) { return h.Info().numPrograms; })
        .def_property_readonly("is_instrument",
                               [](H& h) { return (h.Info().flags & effFlagsIsSynth) != 0; })
        .def_property_readonly("wants_midi", [](H& h) { return h.Info().wantsMidi != 0; })
        .def_property_readonly("latency", &H::Latency)
        .def_property_readonly("tail_size", &H::TailSize)
        .def("get_parameter", &H::GetParameter, py::arg("index"))
        .def("set_parameter", &H::SetParameter, py::arg("index"), py::arg("value"))
        .def("parameter_name", [](H& h, long i) { return h.ParameterText(i, 0); })
        .def("parameter_label", [](H& h, long i) { return h.ParameterText(i, 1); })
        .def("parameter_display", [](H& h, long i) { return h.ParameterText(i, 2); })
        .def_property("program", &H::GetProgram, &H::SetProgram)
        .def("program_name", &H::ProgramName, py::arg("index"))
        .def_property("state", &H::GetState, &H::SetState)
        .def("load_preset", [](H& h, const std::string& path)
             { h.PathCall("load_preset", &nuv::CIsolatedPlugin::LoadPreset, path); })
        .def("save_preset", [](H& h, const std::string& path)
             { h.PathCall("save_preset", &nuv::CIsolatedPlugin::SavePreset, path); })
        .def("load_bank", [](H& h, const std::string& path)
             { h.PathCall("load_bank", &nuv::CIsolatedPlugin::LoadBank, path); })
        .def("save_bank", [](H& h, const std::string& path)
             { h.PathCall("save_bank", &nuv::CIsolatedPlugin::SaveBank, path); });

    module.def("render_isolated", &RenderIsolated, py::arg("nodes"), py::arg("input"),
               py::arg("sample_rate"), py::arg("buffer_size"), py::arg("reset"), py::arg("midi"),
               py::arg("midi_file"), py::arg("changes"), py::arg("content_frames"),
               py::arg("tail_mode"), py::arg("tail_seconds"), py::arg("max_tail"),
               py::arg("mix_down"), py::arg("max_length") = nuv::kDefaultMaxLengthSeconds,
               "Renders through a chain of isolated plug-ins, as render() through in-process "
               "ones; PluginCrashed when one of them crashes or hangs.");
}
} // namespace nuvpy
