// Isolated plug-ins for Python: the class IsolatedPlugin (a CIsolatedPlugin, its plug-in in a
// worker process of its own) with the calls of the in-process Plugin's handle, the exception
// PluginCrashed (a PluginError) for a worker that crashed or hung, and render_isolated()
// (IsolatedRender.cpp), the render of a chain of them on the engine. Every call that reaches
// the worker is made without the GIL and with the plug-in's own lock, so that a worker that
// hangs stops only its caller until the call's time limit, and other Python threads run on.
#include "Bindings.h"
#include "IsolatedHandle.h"
#include "PropertyDicts.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// The signal number of a message "... was killed by signal N (...)", or -1.
int SignalOf(const std::string& message)
{
    // Only the text of the message carries the signal, so it is parsed back out. "killed by signal
    // 11 (...)" gives 11: the marker's 17 characters are skipped and the digits after them read.
    const std::string marker = "killed by signal ";
    const size_t at = message.find(marker);
    if (at == std::string::npos) return -1;
    const char* digits = message.c_str() + at + marker.size();
    // Reads digit by digit: "11 (" gives 1, then 11, and stops at the space. The cap of four
    // digits keeps the number at 9999 or less, so it cannot overflow, and the terminating null of
    // c_str() ends the loop when the message stops right after the marker.
    int number = 0, count = 0;
    for (; count < 4 && digits[count] >= '0' && digits[count] <= '9'; ++count)
        number = number * 10 + (digits[count] - '0');
    // A marker with no digit after it counts as no signal, the same as a missing marker.
    return count > 0 ? number : -1;
}

// The call a message names: "plug-in "X" crashed in CALL: ...".
std::string CallOf(const std::string& message)
{
    // After the plug-in's name, or after its place in a chain in one worker.
    for (const char* verb : {"\" crashed in ", "\" hung in ", "\" broke the protocol in ",
                             " in the chain) crashed in ", " in the chain) hung in ",
                             " in the chain) broke the protocol in "})
    {
        // The phrases are tried in the order listed and the first that yields a call wins. The
        // quote or bracket each one starts with ties it to the end of the plug-in's name or of its
        // place in the chain.
        const size_t at = message.find(verb);
        if (at == std::string::npos) continue;
        const size_t from = at + strlen(verb);
        // The call runs from the end of the phrase to the next ": ", so `"X" crashed in
        // get_parameter: ...` gives "get_parameter". Without that separator the next phrase is
        // tried.
        const size_t to = message.find(": ", from);
        if (to != std::string::npos) return message.substr(from, to - from);
    }
    // An empty text, not an error: the exception's `call` attribute is then an empty string.
    return std::string();
}

// A global because the exception translator below is registered as a plain function, which can
// capture nothing. Null until DefineIsolated has run.
PyObject* g_crashed = nullptr; // nuvhost.PluginCrashed, held for the rest of the process

} // namespace

// Loads all paths with one call into one worker, then makes one handle per path, in the order
// given. Any failure throws before the first handle exists, so the caller gets the whole chain or
// nothing.
std::vector<IsolatedHandle> LoadSharedChain(const std::vector<std::string>& paths)
{
    if (paths.empty()) throw py::value_error("a chain of no plug-ins");
    for (const std::string& path : paths)
    {
        // Each file is looked up before the worker is used, so a missing one is reported as a file
        // error with its own path and errno, not as a failed load.
        struct stat info = {};
        if (stat(path.c_str(), &info) != 0) throw CFileError(errno, path);
    }
    // Until the handles are made this is the only owner, so each throw below also destroys the
    // worker's object.
    SharedWorker shared = std::make_shared<SSharedWorker>();
    bool loaded;
    {
        // The inner scope takes the GIL back before the result is looked at. The worker's mutex is
        // not needed here: no handle to this worker has been given out yet.
        CGilRelease released;
        loaded = shared->plugin.LoadChain(paths);
    }
    if (!loaded)
    {
        // A worker that was lost during the load raises PluginCrashed; a plug-in that merely would
        // not load raises the load error below.
        if (shared->plugin.NodeFailed()) throw CCrashedError(shared->plugin.GetError());
        // The member the failure names is clamped to a valid position in `paths`, since it may
        // name none. With three paths, -1 becomes 0 and blames the first path, and 5 becomes 2 and
        // blames the last.
        const long failed = std::max(shared->plugin.GetNamedMember(), 0L);
        throw CLoadError(paths[size_t(std::min<long>(failed, long(paths.size()) - 1))],
                         shared->plugin.GetError());
    }
    std::vector<IsolatedHandle> members;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // The constructor adds one to shared->open, so after the loop it equals the number of
        // paths, and CIsolatedHandle::Close ends the worker when it has counted back to 0. A path
        // that is listed twice becomes two members with handles of their own.
        members.push_back(std::make_shared<CIsolatedHandle>(shared, static_cast<long>(i)));
        // The constructor for a chain's member takes no path, so it is set here for the `path`
        // property.
        members.back()->SetPath(paths[i]);
    }
    return members;
}

// Needs PluginError on the module already, as it becomes the base class of PluginCrashed.
void DefineIsolated(py::module_& module)
{
    // With PluginError as its base, Python code that catches PluginError catches a crash as well.
    g_crashed = PyErr_NewExceptionWithDoc(
        "nuvhost.PluginCrashed",
        "An isolated plug-in's worker crashed (a signal, exit, a closed socket) or hung inside "
        "the call the message names: the worker is gone, the interpreter lives on. Attributes: "
        "signal (the number, or None), hang (True for a call past its time limit), call (the "
        "call that failed), reason (the whole message). Every later call on that plug-in raises "
        "it again; load the plug-in again to go on.",
        module.attr("PluginError").ptr(), nullptr);
    // Null means that Python has already set an error; error_already_set carries that one on to
    // the importer.
    if (!g_crashed) throw py::error_already_set();
    // The module takes a reference of its own, so g_crashed stays valid even if Python code
    // deletes the attribute.
    module.attr("PluginCrashed") = py::handle(g_crashed);
    // Turns a CCrashedError thrown by any bound call into a PluginCrashed with its attributes
    // filled in. pybind11 asks the translators registered last first.
    py::register_exception_translator(
        [](std::exception_ptr pending)
        {
            try
            {
                // An exception of another type is not caught here: it leaves the lambda, and
                // pybind11 hands it to the next translator.
                if (pending) std::rethrow_exception(pending);
            }
            catch (const CCrashedError& error)
            {
                const std::string message = error.what();
                // The instance is built by calling the class, because the attributes have to be
                // set on the object that is raised.
                py::object raised = py::reinterpret_borrow<py::object>(g_crashed)(message);
                const int signal = SignalOf(message);
                // The -1 of SignalOf becomes None, as for a hang or a worker that exited without a
                // signal.
                raised.attr("signal") = signal >= 0 ? py::object(py::int_(signal)) : py::none();
                // The two phrases for a hang are the ones CallOf looks for: a plug-in named in
                // quotes, or one named by its place in a chain. A change of wording must be made
                // in both places.
                raised.attr("hang") = message.find("\" hung in ") != std::string::npos ||
                                      message.find(" in the chain) hung in ") != std::string::npos;
                raised.attr("call") = CallOf(message);
                raised.attr("reason") = message;
                // Raises the prepared instance itself; PyErr_SetObject takes its own reference, so
                // `raised` may go out of scope.
                PyErr_SetObject(g_crashed, raised.ptr());
            }
        });

    using H = CIsolatedHandle;
    // The holder is a shared_ptr, which lets Python share the handles that LoadSharedChain makes.
    // `path`, `shell_plugin` and `closed` read the handle's own fields and still answer after
    // close(), while the properties read through Info() raise once the plug-in is closed or known
    // to be lost.
    py::class_<H, IsolatedHandle>(module, "IsolatedPlugin",
                                  "A plug-in in a worker process of its own (the handle behind "
                                  "nuvhost.load_plugin(path, isolated=True)).")
        .def(py::init<const std::string&, const std::string&>(), py::arg("path"),
             py::arg("shell_plugin") = "")
        .def_property_readonly("shell_plugin", &H::ShellPlugin)
        .def("close", &H::Close, "Closes the plug-in and ends its worker.")
        .def_property_readonly("closed", &H::Closed)
        .def_property_readonly("crashed", &H::Crashed)
        .def_property_readonly("path", &H::Path)
        .def_property_readonly("worker_pid",
                               [](H& h) { return h.Closed() ? -1L : h.Plugin().GetWorkerPid(); })
        .def_property_readonly("last_render", [](H& h) { return h.m_lastRender; })
        .def_property_readonly("previous_render", [](H& h) { return h.m_previousRender; })
        .def_property_readonly("last_midi_output", [](H& h)
                               { return MidiOutputList(h.m_lastMidiOut, h.m_lastMidiOutSysEx); })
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
        .def(
            "midi_key_names",
            [](H& h, long channel, long program)
            {
                // As an in-process plug-in's (PluginBindings.cpp).
                if (channel < 0 || channel > 15)
                    throw py::value_error("a MIDI channel is 0 to 15, not " +
                                          std::to_string(channel));
                // Refused before Run, so a program out of range raises ValueError and costs no
                // call into the worker.
                if (program < 0 || program > nuv::iso::kMaxPrograms)
                    throw py::value_error("a MIDI program is 0 to " +
                                          std::to_string(nuv::iso::kMaxPrograms) + ", not " +
                                          std::to_string(program));
                // Run's callback works without the GIL, so it may fill only plain C++ values; the
                // Python dict is built from them after Run has returned and the GIL is held again.
                std::vector<std::pair<int32_t, std::string>> names;
                h.Run("midi_key_names", [&](nuv::CIsolatedPlugin& p)
                      { return p.GetMidiKeyNames(channel, program, names); });
                // Keyed by the key number: if a number came twice, the later name would replace
                // the earlier one.
                py::dict keys;
                for (const auto& [key, name] : names)
                    keys[py::int_(key)] = PluginText(name.c_str());
                return keys;
            },
            py::arg("channel") = 0, py::arg("program") = 0)
        .def_property("state", &H::GetState, &H::SetState)
        .def("load_preset", [](H& h, const std::string& path)
             { h.PathCall("load_preset", &nuv::CIsolatedPlugin::LoadPreset, path); })
        .def("save_preset", [](H& h, const std::string& path)
             { h.PathCall("save_preset", &nuv::CIsolatedPlugin::SavePreset, path); })
        .def("load_bank", [](H& h, const std::string& path)
             { h.PathCall("load_bank", &nuv::CIsolatedPlugin::LoadBank, path); })
        .def("save_bank", [](H& h, const std::string& path)
             { h.PathCall("save_bank", &nuv::CIsolatedPlugin::SaveBank, path); });

    // What the plug-in tells of its parameters and pins: the calls of in-process plug-ins
    // (PropertyBindings.cpp), answered through the worker.
    module.def(
        "parameter_properties",
        [](H& h, long index) { return PropertiesDict(h.ParameterProperties(index)); },
        py::arg("plugin"), py::arg("index"));
    // Pins() asks for all pins inside one Run, so the worker's lock is held across the whole list
    // and no other call comes between two pins. The dicts are made afterwards, with the GIL.
    module.def(
        "pins",
        [](H& h, bool input)
        {
            py::list pins;
            for (const SPinProperties& pin : h.Pins(input))
                pins.append(PinDict(pin));
            return pins;
        },
        py::arg("plugin"), py::arg("input"));
    module.def(
        "speaker_arrangement",
        [](H& h) -> py::object
        {
            // None means that the plug-in answered that it has no arrangement; a call that fails
            // raises from Run instead.
            SSpeakerLayout inputs, outputs;
            if (!h.SpeakerArrangement(inputs, outputs)) return py::none();
            return py::make_tuple(LayoutDict(inputs), LayoutDict(outputs));
        },
        py::arg("plugin"));
    module.def(
        "set_channels", [](H& h, long inputs, long outputs) { h.SetRunChannels(inputs, outputs); },
        py::arg("plugin"), py::arg("inputs"), py::arg("outputs"));

    // pybind11/stl.h turns the returned vector into a Python list. Each element shares ownership
    // of the one worker, so dropping some members leaves the others usable.
    module.def("load_isolated_chain", &LoadSharedChain, py::arg("paths"),
               "The plug-ins at `paths` loaded into one worker process as a chain, in order: one "
               "IsolatedPlugin per plug-in, whose calls go to that plug-in; they render "
               "together, as one chain in their order, one round trip per block.");
    DefineRenderIsolated(module);
}
} // namespace nuvpy
