// The class _native.Plugin: one loaded plug-in, its facts, parameters, programs, presets, banks
// and state. Every call is made with the GIL held, on whichever Python thread calls, so that no
// two of them overlap on one plug-in. A render runs without the GIL: the calls that read or
// change the plug-in's state, programs, presets and banks claim its host first (Claimed), and
// so wait for a render on another thread to end; plain parameter calls and the facts of its
// record do not, as VST2 lets them run beside processing.
#include "Bindings.h"
#include "PluginHandle.h"

#include <pybind11/stl.h>

#include "PluginCallGuard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace nuvpy
{
// Decodes with replacement, so a name in another encoding does not raise a decoding error: a
// Latin-1 "Café", whose last byte is no valid UTF-8 by itself, comes out as "Caf" and U+FFFD. The
// text must be non-null and end in a zero, as strlen measures it.
py::str PluginText(const char* text)
{
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strlen(text)), "replace");
    if (!decoded) throw py::error_already_set();
    // The decoder returns a new reference. Stealing hands that one to the py::str; borrowing would
    // add a second and leak the string.
    return py::reinterpret_steal<py::str>(decoded);
}

namespace
{
using Handle = std::shared_ptr<CPluginHandle>;

py::str Text(const char* text)
{
    return PluginText(text);
}

// Returns the index it was given, so that a check can stand inside the argument list of the call
// it guards. With a count of 8, 7 passes while 8 and -1 raise IndexError, so Python's counting
// from the end does not work here. A count of 0 refuses every index.
long CheckedIndex(CVst2Plugin& plugin, long index, long count, const char* what)
{
    (void)plugin;
    if (index < 0 || index >= count)
        throw py::index_error(std::string(what) + " index " + std::to_string(index) +
                              " out of range: the plug-in has " + std::to_string(count));
    return index;
}

// The whole file at `path`; CFileError with the cause when it cannot be read.
std::vector<char> ReadWholeFile(const std::string& path)
{
    // fclose is the deleter, so the file is closed on each way out, by return or by exception. It
    // is not called for a null pointer, which a failed fopen leaves here.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) throw CFileError(errno, path);
    std::vector<char> bytes;
    char block[65536];
    for (;;)
    {
        // With an element size of 1 the result is a number of bytes, and a partly filled last
        // block still counts in full.
        const size_t got = fread(block, 1, sizeof(block), file.get());
        bytes.insert(bytes.end(), block, block + got);
        // A short read ends the loop at the end of the file and on an error alike; ferror below
        // tells them apart. A file of 150000 bytes is read as 65536, 65536 and 18928. One of
        // exactly 65536 bytes needs a second read that gives 0.
        if (got < sizeof(block)) break;
    }
    // EIO stands in when the failed read left errno at 0, so that the error still carries a cause.
    if (ferror(file.get())) throw CFileError(errno ? errno : EIO, path);
    return bytes;
}

// Raises CFileError when `path` cannot be opened for reading.
void CheckReadable(const std::string& path)
{
    // Opens the file and closes it again on return, reading nothing. LoadBank needs this because
    // the library call it makes takes the path and answers just yes or no, which would not give
    // the system's cause.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) throw CFileError(errno, path);
}

// The failure of a save: the system's cause with the path when it gave one, else the plug-in's.
[[noreturn]] void SaveFailed(int error, const std::string& path, const char* call,
                             const std::string& name)
{
    // An error of 0 means that the system reported nothing during the save, since both callers
    // clear errno before the library call. The failure is then put down to the plug-in.
    if (error != 0) throw CFileError(error, path);
    throw CPluginError(std::string(call) + ": the plug-in '" + name +
                       "' gave no complete state to save; " + path + " was not written");
}

// Loads in an order that matters: refuse a handle that cannot be used, read the file, claim the
// host, fetch the plug-in again, and only then hand it the bytes.
void LoadPreset(CPluginHandle& handle, const std::string& path)
{
    handle.Use("load_preset");
    // Read before the claim, so that a missing file is reported without waiting for a render, and
    // the host is not held while the disk is read.
    std::vector<char> bytes = ReadWholeFile(path);
    CPluginHandle::CClaim claim(handle, CHostGroup::EClaim::kCall, "load_preset");
    // Asked for again because the claim may have waited for a render on another thread, and the
    // plug-in may have been closed in that time. A reference from the first call must not be
    // carried over the claim.
    CVst2Plugin& plugin = handle.Use("load_preset");
    const long header = plugin.GetPresetHeaderSize();
    // The size is tested first, so the reader is not called for a file that is no longer than its
    // header. A file of exactly the header's length is refused too, as it holds no content.
    const bool accepted =
        static_cast<long>(bytes.size()) > header &&
        plugin.ReadPresetLenient(nullptr, bytes.data(), static_cast<long>(bytes.size()));
    // Stands before the answer is looked at, so that a crash inside the read is not reported as a
    // file that does not match.
    handle.CheckCrash("load_preset");
    if (!accepted)
        throw py::value_error(path + ": not a preset (fxp) of the plug-in '" + handle.Name() +
                              "': the file's header, length, plug-in ID or form (" +
                              (plugin.GotChunk() ? "chunk" : "parameter values") +
                              ") does not match");
}

// Claims the host before it asks for the plug-in, as LoadPreset does, so that the program is not
// written out while a render changes it.
void SavePreset(CPluginHandle& handle, const std::string& path)
{
    handle.Use("save_preset");
    CPluginHandle::CClaim claim(handle, CHostGroup::EClaim::kCall, "save_preset");
    CVst2Plugin& plugin = handle.Use("save_preset");
    // The copy gives the library call a writable buffer that ends in a zero, which the const path
    // does not offer.
    std::vector<char> text(path.begin(), path.end());
    text.push_back(0);
    // errno is cleared so that a value left by an earlier call is not taken for this one's cause.
    errno = 0;
    const long written = plugin.SavePreset(text.data(), nullptr);
    // Copied at once, because CheckCrash and the building of the message may change errno.
    const int error = errno;
    handle.CheckCrash("save_preset");
    // A negative result is the failure; zero and above count as written.
    if (written < 0) SaveFailed(error, path, "save_preset", handle.Name());
}

// Differs from LoadPreset in that the library reads the file itself from its path. A file that
// cannot be opened is therefore caught by CheckReadable, before the claim is waited for.
void LoadBank(CPluginHandle& handle, const std::string& path)
{
    handle.Use("load_bank");
    CheckReadable(path);
    CPluginHandle::CClaim claim(handle, CHostGroup::EClaim::kCall, "load_bank");
    CVst2Plugin& plugin = handle.Use("load_bank");
    std::vector<char> text(path.begin(), path.end());
    text.push_back(0);
    const bool accepted = plugin.ReadBankLenient(text.data());
    handle.CheckCrash("load_bank");
    // The file could be opened a moment ago, so a refusal is put down to its content and raised as
    // ValueError, not as OSError.
    if (!accepted)
        throw py::value_error(path + ": not a bank (fxb) of the plug-in '" + handle.Name() +
                              "': the file's header, length, plug-in ID or form does not match");
}

// Follows SavePreset step by step, with errno cleared before the call and copied right after it.
// WriteBank answers with a bool, where SavePreset gives a number.
void SaveBank(CPluginHandle& handle, const std::string& path)
{
    handle.Use("save_bank");
    CPluginHandle::CClaim claim(handle, CHostGroup::EClaim::kCall, "save_bank");
    CVst2Plugin& plugin = handle.Use("save_bank");
    std::vector<char> text(path.begin(), path.end());
    text.push_back(0);
    errno = 0;
    const bool written = plugin.WriteBank(text.data());
    const int error = errno;
    handle.CheckCrash("save_bank");
    if (!written) SaveFailed(error, path, "save_bank", handle.Name());
}

// Fetches the state under the host's claim and copies it into a Python bytes object there, so the
// result does not depend on the plug-in's buffer afterwards.
py::bytes GetStateBytes(CPluginHandle& handle)
{
    return handle.Claimed(
        "state",
        [&](CVst2Plugin& plugin)
        {
            long size = 0;
            void* blob = plugin.GetState(size);
            // No blob with a size above 0 is an error: returning empty bytes would pass for a
            // real, empty state. No blob with a size of 0 gives empty bytes.
            if (!blob && size > 0)
                throw CPluginError("state: the plug-in '" + handle.Name() + "' reported " +
                                   std::to_string(size) + " bytes of state but gave none");
            return py::bytes(static_cast<const char*>(blob), static_cast<size_t>(blob ? size : 0));
        });
}

void SetStateBytes(CPluginHandle& handle, const py::bytes& state)
{
    std::string bytes = state; // a copy of our own: the plug-in may keep or change what it gets
    // The buffer belongs to this function and outlives the claimed call, so the pointer holds for
    // as long as SetState runs.
    handle.Claimed("state", [&](CVst2Plugin& plugin)
                   { plugin.SetState(bytes.data(), static_cast<long>(bytes.size())); });
}
} // namespace

// The bindings reach the plug-in in three ways, and a new one must pick the right one: Use for
// facts of the record, Call for plain parameter calls, Claimed for what must not overlap a render.
// Each passes the Python name of the member along for the error text.
void DefinePlugin(py::module_& module)
{
    module.def(
        "shell_plugins",
        [](const std::string& path) -> std::optional<std::vector<std::pair<uint32_t, std::string>>>
        {
            std::vector<SShellPlugin> plugins;
            // A false answer means a file with one plug-in and becomes None, which keeps it apart
            // from a shell that lists nothing and gives an empty list.
            if (!CPluginHandle::ShellPlugins(path, plugins)) return std::nullopt;
            std::vector<std::pair<uint32_t, std::string>> listed;
            // The cast makes the ID an unsigned 32-bit number, so one with its top bit set reaches
            // Python positive: -1 becomes 4294967295.
            for (const SShellPlugin& plugin : plugins)
                listed.emplace_back(static_cast<uint32_t>(plugin.iId), plugin.szName);
            return listed;
        },
        py::arg("path"),
        "The plug-ins of the shell at path as (unique ID, name), in its order, or None for a "
        "file that holds one plug-in. Raises FileNotFoundError and nuvhost.LoadError as "
        "Plugin() does.");
    // The shared_ptr is the holder, so C++ code can own the plug-in together with the Python
    // object. A node of a mixed chain keeps such a Handle.
    py::class_<CPluginHandle, Handle> plugin(
        module, "Plugin",
        "One loaded VST2 plug-in with a host of its own. The package's nuvhost.Plugin wraps "
        "this class; use nuvhost.load_plugin().");
    plugin
        .def(py::init(
                 [](const std::string& path, std::optional<Handle> sharing,
                    const std::string& shellPlugin) {
                     // None for host arrives as an empty optional and is passed on as null, for a
                     // host of its own. Otherwise the argument itself keeps the other plug-in
                     // alive while the constructor uses the raw pointer.
                     return std::make_shared<CPluginHandle>(
                         path, sharing ? sharing->get() : nullptr, shellPlugin);
                 }),
             py::arg("path"), py::arg("host") = py::none(), py::arg("shell_plugin") = "",
             "Loads the plug-in at path (a .so file or a .vst bundle folder) into a host of its "
             "own, or into the host of the plug-in `host`. Raises FileNotFoundError (an OSError "
             "with the path) when nothing is there and nuvhost.LoadError with the library's "
             "reason when it does not load. shell_plugin: a shell's plug-in to load, by name "
             "or ID (exact name, then without case, then an ID as four characters or a "
             "number).")
        .def("close", &CPluginHandle::Close,
             "Closes the plug-in: it is switched off and closed, and its host goes. Waits for a "
             "render on another thread to end. Every later call raises ValueError.")
        .def_property_readonly("closed", &CPluginHandle::IsClosed, "True once closed.")
        .def_property_readonly("shell_plugin", &CPluginHandle::ShellPlugin,
                               "The name or ID of the shell's plug-in it was loaded as, or "
                               "an empty string.")
        .def_property_readonly("crashed", &CPluginHandle::Crashed,
                               "True once the plug-in has thrown an exception in a call.")
        .def_property_readonly("path", &CPluginHandle::Path, "The path it was loaded from.")
        .def_property_readonly("last_midi_output", &LastMidiOutput,
                               "The MIDI the plug-ins of the last render that started with this "
                               "plug-in sent out: (frame from the call's start, node, bytes).")
        .def_property_readonly("previous_render", &PreviousRenderDict,
                               "For a streaming last render that went on from the call before: "
                               "the figures of the stream after that call, else None.")
        .def_property_readonly("last_render", &LastRenderDict,
                               "The figures of the last render that started with this plug-in "
                               "(frames, tail, latency, CPU seconds, per plug-in), or None.")
        .def_property_readonly(
            "name", [](CPluginHandle& h) { return Text(h.Use("name").GetName()); },
            "The plug-in's effect name.")
        .def_property_readonly(
            "vendor", [](CPluginHandle& h) { return Text(h.Use("vendor").m_szVendor); },
            "The plug-in's vendor string.")
        .def_property_readonly(
            "product", [](CPluginHandle& h) { return Text(h.Use("product").m_szProduct); },
            "The plug-in's product string.")
        .def_property_readonly(
            "unique_id",
            [](CPluginHandle& h)
            { return static_cast<long>(h.Use("unique_id").m_pEffect->uniqueID); },
            "The plug-in's uniqueID.")
        .def_property_readonly(
            "version",
            [](CPluginHandle& h) { return static_cast<long>(h.Use("version").m_pEffect->version); },
            "The plug-in's version.")
        .def_property_readonly(
            "num_inputs", [](CPluginHandle& h) { return h.Use("num_inputs").m_lNumInputs; },
            "The number of audio inputs.")
        .def_property_readonly(
            "num_outputs", [](CPluginHandle& h) { return h.Use("num_outputs").m_lNumOutputs; },
            "The number of audio outputs.")
        .def_property_readonly(
            "is_instrument", [](CPluginHandle& h) { return h.Use("is_instrument").IsInstrument(); },
            "True for an instrument (the plug-in's synth flag).")
        .def_property_readonly(
            "wants_midi",
            [](CPluginHandle& h) { return nuv::FlagIsSet(h.Use("wants_midi").m_bWantsMidi); },
            "True when the plug-in takes MIDI events.")
        .def_property_readonly(
            "latency",
            [](CPluginHandle& h)
            { return h.Call("latency", [](CVst2Plugin& p) { return p.GetLatency(); }); },
            "The latency the plug-in reports now (initialDelay), in frames. Many plug-ins "
            "report it only once processing has started.")
        .def(
            "midi_key_names",
            [](CPluginHandle& h, long channel, long program)
            {
                // Both arguments are checked before the claim, so a wrong one raises at once and
                // does not wait for a render.
                if (channel < 0 || channel > 15)
                    throw py::value_error("a MIDI channel is 0 to 15, not " +
                                          std::to_string(channel));
                // The bound is the library's limit, itself included, and not the number of
                // programs this plug-in has.
                if (program < 0 || program > CVst2Plugin::kMaxPrograms)
                    throw py::value_error("a MIDI program is 0 to " +
                                          std::to_string(CVst2Plugin::kMaxPrograms) + ", not " +
                                          std::to_string(program));
                // The names are gathered as plain strings under one claim for the 128 keys, and
                // the Python dict is built once the claim has ended.
                std::vector<std::pair<int, std::string>> names = h.Claimed(
                    "midi_key_names",
                    [&](CVst2Plugin& p)
                    {
                        std::vector<std::pair<int, std::string>> named;
                        // One buffer serves each key in turn; emplace_back copies the text out
                        // before the next key overwrites it.
                        char name[64];
                        for (int key = 0; key < 128; ++key)
                            if (p.GetMidiKeyName(channel, program, key, name, sizeof(name)))
                                named.emplace_back(key, name);
                        return named;
                    });
                py::dict keys;
                // Keys go in from low to high, as they were asked for, and a Python dict keeps
                // that order.
                for (const auto& [key, name] : names)
                    keys[py::int_(key)] = Text(name.c_str());
                return keys;
            },
            py::arg("channel") = 0, py::arg("program") = 0,
            "The names the plug-in gives the keys of a MIDI channel (0 to 15) in a MIDI program "
            "(effGetMidiKeyName; drum-note names): {key: name} for the keys it answers, empty "
            "when it answers none.")
        .def_property_readonly(
            "tail_size",
            [](CPluginHandle& h)
            { return h.Claimed("tail_size", [](CVst2Plugin& p) { return p.GetTailSize(); }); },
            "The plug-in's answer to effGetTailSize: 0 unknown, 1 none, else frames.")
        .def_property_readonly(
            "num_parameters",
            [](CPluginHandle& h) {
                // The count is asked for at each use, here and in the index checks below, and not
                // stored, so an index is judged by the count of that moment.
                return h.Call("num_parameters",
                              [](CVst2Plugin& p) { return p.GetNumParameters(); });
            },
            "The number of parameters.")
        .def(
            "parameter_name",
            [](CPluginHandle& h, long i)
            {
                // The check and the read share one Call. Text makes the Python string inside it,
                // so the plug-in's char pointer is not used after the Call has ended.
                return h.Call("parameter_name",
                              [&](CVst2Plugin& p) {
                                  return Text(p.GetParameterName(
                                      CheckedIndex(p, i, p.GetNumParameters(), "parameter")));
                              });
            },
            py::arg("index"), "The name of parameter `index`.")
        .def(
            "parameter_label",
            [](CPluginHandle& h, long i)
            {
                return h.Call("parameter_label",
                              [&](CVst2Plugin& p) {
                                  return Text(p.GetParameterLabel(
                                      CheckedIndex(p, i, p.GetNumParameters(), "parameter")));
                              });
            },
            py::arg("index"), "The unit label of parameter `index` (\"dB\", \"Hz\").")
        .def(
            "parameter_display",
            [](CPluginHandle& h, long i)
            {
                return h.Call("parameter_display",
                              [&](CVst2Plugin& p) {
                                  return Text(p.GetParameterDisplay(
                                      CheckedIndex(p, i, p.GetNumParameters(), "parameter")));
                              });
            },
            py::arg("index"), "The value of parameter `index` as the plug-in shows it.")
        .def(
            "get_parameter",
            [](CPluginHandle& h, long i)
            {
                // The value is a single-precision float that Python widens: a parameter holding
                // 0.1 reads as about 0.1000000015, so compare with a tolerance.
                return h.Call("get_parameter",
                              [&](CVst2Plugin& p) {
                                  return p.GetParameter(
                                      CheckedIndex(p, i, p.GetNumParameters(), "parameter"));
                              });
            },
            py::arg("index"), "The value of parameter `index`, 0 to 1.")
        .def(
            "set_parameter",
            [](CPluginHandle& h, long i, float value)
            {
                // Written as a negation so that NaN is refused too, since every comparison with it
                // is false. The Python number has already been narrowed to float: 1.00000001
                // arrives as 1.0 and passes. A wrong value is reported before a wrong index.
                if (!(value >= 0.0f && value <= 1.0f))
                    throw py::value_error("a parameter value lies between 0 and 1, not " +
                                          std::to_string(value));
                h.Call("set_parameter",
                       [&](CVst2Plugin& p) {
                           p.SetParameter(CheckedIndex(p, i, p.GetNumParameters(), "parameter"),
                                          value);
                       });
            },
            py::arg("index"), py::arg("value"), "Sets parameter `index` to `value`, 0 to 1.")
        .def_property_readonly(
            "num_programs",
            [](CPluginHandle& h)
            { return h.Call("num_programs", [](CVst2Plugin& p) { return p.GetNumPrograms(); }); },
            "The number of programs.")
        .def_property(
            "program",
            [](CPluginHandle& h)
            { return h.Claimed("program", [](CVst2Plugin& p) { return p.GetProgram(); }); },
            [](CPluginHandle& h, long program)
            {
                // The index is checked inside the claim, directly before the switch, against the
                // number of programs at that time.
                h.Claimed("program",
                          [&](CVst2Plugin& p) {
                              p.SetProgram(CheckedIndex(p, program, p.GetNumPrograms(), "program"));
                          });
            },
            "The current program's index; setting it switches the program.")
        .def(
            "program_name",
            [](CPluginHandle& h, long i)
            {
                // Claims the host where parameter_name does not, so reading a list of program
                // names may wait for a render on another thread at each one.
                return h.Claimed("program_name",
                                 [&](CVst2Plugin& p) {
                                     return Text(p.GetProgramNameByIndex(
                                         CheckedIndex(p, i, p.GetNumPrograms(), "program")));
                                 });
            },
            py::arg("index"), "The name of program `index`.")
        .def_property("state", &GetStateBytes, &SetStateBytes,
                      "The plug-in's state as bytes: its program chunk, or one float per "
                      "parameter for a plug-in without chunks. Setting it gives the state back.")
        .def("load_preset", &LoadPreset, py::arg("path"),
             "Loads a VST preset file (fxp), also one another host wrote (byteSize of the VST "
             "SDK or JUCE). OSError with the path when it cannot be read, ValueError when it is "
             "not a preset of this plug-in.")
        .def("save_preset", &SavePreset, py::arg("path"),
             "Saves the current program as a VST preset file (fxp). The file is replaced whole "
             "or not at all; OSError with the path when it cannot be written.")
        .def("load_bank", &LoadBank, py::arg("path"),
             "Loads a VST bank file (fxb), also one another host wrote. OSError with the path "
             "when it cannot be read, ValueError when it is not a bank of this plug-in.")
        .def("save_bank", &SaveBank, py::arg("path"),
             "Saves all programs as a VST bank file (fxb). The file is replaced whole or not "
             "at all; OSError with the path when it cannot be written.");
}
} // namespace nuvpy
