// What a plug-in tells of a parameter (effGetParameterProperties, effCanBeAutomated) as a plain
// dict: parameter_properties(plugin, index), read by nuvhost.Parameter.properties; and of its
// pins and speaker arrangements: pins(plugin, input), speaker_arrangement(plugin), read by
// Plugin.input_pins, output_pins and speaker_arrangement. Only what the plug-in answered is
// filled in; where it did not answer, the fields are None.
#include "Bindings.h"
#include "PluginHandle.h"
#include "PropertyDicts.h"

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// A plug-in's text, already bounded and terminated, as str; bytes that are not UTF-8 replaced.
py::str PluginText(const char* text, size_t capacity)
{
    // The scan stops at the first zero byte or at `capacity`, so a text that fills its whole array
    // is still read within bounds.
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strnlen(text, capacity)), "replace");
    // A null result means that Python has already set an exception, which error_already_set
    // carries on to the caller.
    if (!decoded) throw py::error_already_set();
    // The decoder returned a new reference; stealing takes it over, where borrowing would count a
    // second one and leak the string.
    return py::reinterpret_steal<py::str>(decoded);
}

} // namespace

// Every key is set on every call, so a reader can index any field without testing for it first;
// what is not known shows only as None.
py::dict PropertiesDict(const SParameterProperties& p)
{
    py::dict d;
    d["answered"] = p.bAnswered;
    // Three states: a negative value gives None, 0 gives False and any other True. It does not go
    // through `given`, because this answer stands even when bAnswered is false.
    d["can_be_automated"] =
        p.iCanBeAutomated < 0 ? py::object(py::none()) : py::bool_(p.iCanBeAutomated != 0);
    // The value is built before the lambda decides whether to keep it, so each tuple and string
    // below is made even when the result is None. Both arms are py::object because the conditional
    // needs one type.
    const auto given = [&](bool known, py::object value)
    { return p.bAnswered && known ? value : py::object(py::none()); };
    d["switch"] = given(true, py::bool_(p.IsSwitch()));
    d["can_ramp"] = given(true, py::bool_(p.CanRamp()));
    d["label"] = given(true, PluginText(p.szLabel, sizeof(p.szLabel)));
    d["short_label"] = given(true, PluginText(p.szShortLabel, sizeof(p.szShortLabel)));
    // Each group depends on its own flag: a parameter that gives a range of 0 to 127 but no step
    // has integer_range (0, 127) and integer_step None.
    d["integer_range"] = given(p.HasIntegerRange(), py::make_tuple(p.minInteger, p.maxInteger));
    d["integer_step"] =
        given(p.HasIntegerStep(), py::make_tuple(p.stepInteger, p.largeStepInteger));
    d["float_step"] =
        given(p.HasFloatStep(), py::make_tuple(p.stepFloat, p.smallStepFloat, p.largeStepFloat));
    d["category"] =
        given(p.HasCategory(),
              py::make_tuple(p.category, PluginText(p.szCategoryLabel, sizeof(p.szCategoryLabel)),
                             p.numParametersInCategory));
    d["display_index"] = given(p.HasDisplayIndex(), py::int_(p.displayIndex));
    return d;
}

// An unanswered pin becomes None as a whole, unlike PropertiesDict, which keeps its keys and sets
// the fields to None.
py::object PinDict(const SPinProperties& pin)
{
    if (!pin.bAnswered) return py::none();
    py::dict d;
    d["label"] = PluginText(pin.szLabel, sizeof(pin.szLabel));
    d["short_label"] = PluginText(pin.szShortLabel, sizeof(pin.szShortLabel));
    d["active"] = pin.IsActive();
    d["stereo"] = pin.IsStereo();
    // The type is handed on only when the pin's flags say that it uses a speaker arrangement;
    // otherwise the number has no meaning.
    d["arrangement_type"] =
        pin.UsesSpeaker() ? py::object(py::int_(pin.arrangementType)) : py::object(py::none());
    // The move passes the dict's reference to the returned py::object instead of counting another.
    return std::move(d);
}

py::object LayoutDict(const SSpeakerLayout& layout)
{
    if (!layout.bAnswered) return py::none();
    py::dict d;
    d["type"] = layout.type;
    d["channels"] = layout.lChannels;
    return std::move(d);
}

void DefineProperties(py::module_& module)
{
    module.def(
        "pins",
        [](CPluginHandle& handle, bool input)
        {
            return handle.Call("pins",
                               [&](CVst2Plugin& plugin)
                               {
                                   py::list pins;
                                   // A count of zero skips the loop and gives an empty list.
                                   const long count =
                                       input ? plugin.m_lNumInputs : plugin.m_lNumOutputs;
                                   for (long pin = 0; pin < count; ++pin)
                                   {
                                       // A new struct for each pin keeps one pin's answer from
                                       // showing up in the next. Unanswered pins are appended too,
                                       // so that list position equals pin number: two pins of
                                       // which only the first answers give [dict, None].
                                       SPinProperties properties;
                                       plugin.GetPinProperties(input, pin, properties);
                                       pins.append(PinDict(properties));
                                   }
                                   return pins;
                               });
        },
        py::arg("plugin"), py::arg("input"),
        "The properties of each input (or output) pin as a dict (label, short_label, active, "
        "stereo, arrangement_type), None for a pin the plug-in does not answer for.");
    module.def(
        "set_channels",
        [](CPluginHandle& handle, long inputs, long outputs)
        {
            handle.Use("channels");
            // Only the pair -1, -1 stands for the plug-in's own counts. A single -1, as in (-1,
            // 2), fails the range check below, while (0, 2) passes.
            const bool own = inputs == -1 && outputs == -1;
            if (!own && (inputs < 0 || outputs < 0 || inputs > CVst2Plugin::kMaxChannels ||
                         outputs > CVst2Plugin::kMaxChannels))
                throw py::value_error("channels are two counts from 0 to " +
                                      std::to_string(CVst2Plugin::kMaxChannels) +
                                      ", or None for the plug-in's own");
            // The counts are only stored on the handle here; the plug-in is not called.
            handle.m_RunChannels = {inputs, outputs};
        },
        py::arg("plugin"), py::arg("inputs"), py::arg("outputs"),
        "The channel counts the plug-in runs with in renders, offered to it as its speaker "
        "arrangements before processing; -1, -1 for its own.");
    module.def(
        "speaker_arrangement",
        [](CPluginHandle& handle)
        {
            return handle.Call("speaker_arrangement",
                               [&](CVst2Plugin& plugin) -> py::object
                               {
                                   SSpeakerLayout in, out;
                                   // False makes the whole result None. When the call succeeds but
                                   // one side is unanswered, LayoutDict puts None in that place of
                                   // the pair only.
                                   if (!plugin.GetSpeakerArrangement(in, out)) return py::none();
                                   return py::make_tuple(LayoutDict(in), LayoutDict(out));
                               });
        },
        py::arg("plugin"),
        "The speaker arrangements the plug-in holds, (inputs, outputs), each a dict of type and "
        "channels or None; None when it does not answer effGetSpeakerArrangement.");
    module.def(
        "parameter_properties",
        [](CPluginHandle& handle, long index)
        {
            // Declared outside the lambda so that the answer outlives the call; the dict is built
            // from it afterwards.
            SParameterProperties properties;
            handle.Call("parameter_properties",
                        [&](CVst2Plugin& plugin)
                        {
                            // The count is asked of the plug-in at each call, and the throw comes
                            // before the query, so the plug-in is not asked about an index outside
                            // its range. With 8 parameters, 0 to 7 pass and 8 raises IndexError.
                            const long count = plugin.GetNumParameters();
                            if (index < 0 || index >= count)
                                throw py::index_error("parameter index " + std::to_string(index) +
                                                      " out of range 0.." +
                                                      std::to_string(count - 1));
                            plugin.GetParameterProperties(index, properties);
                        });
            return PropertiesDict(properties);
        },
        py::arg("plugin"), py::arg("index"),
        "What the plug-in tells of parameter `index` (effGetParameterProperties and "
        "effCanBeAutomated) as a dict: answered (False when the plug-in did not answer; every "
        "field but can_be_automated is then None), switch, can_ramp, label, short_label, "
        "integer_range (min, max), integer_step (step, large), float_step (step, small, "
        "large), category (index, label, parameters in it), display_index, each None where "
        "the plug-in's flags do not give it; can_be_automated: effCanBeAutomated's answer "
        "(False also for a plug-in that does not answer it).");
}
} // namespace nuvpy
