// What a plug-in tells of a parameter (effGetParameterProperties, effCanBeAutomated) as a plain
// dict: parameter_properties(plugin, index), read by nuvhost.Parameter.properties. Only what the
// plug-in answered is filled in; where it did not answer, the fields are None.
#include "Bindings.h"
#include "PluginHandle.h"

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
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strnlen(text, capacity)), "replace");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::dict PropertiesDict(const SParameterProperties& p)
{
    py::dict d;
    d["answered"] = p.bAnswered;
    d["can_be_automated"] =
        p.iCanBeAutomated < 0 ? py::object(py::none()) : py::bool_(p.iCanBeAutomated != 0);
    const auto given = [&](bool known, py::object value)
    { return p.bAnswered && known ? value : py::object(py::none()); };
    d["switch"] = given(true, py::bool_(p.IsSwitch()));
    d["can_ramp"] = given(true, py::bool_(p.CanRamp()));
    d["label"] = given(true, PluginText(p.szLabel, sizeof(p.szLabel)));
    d["short_label"] = given(true, PluginText(p.szShortLabel, sizeof(p.szShortLabel)));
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
} // namespace

void DefineProperties(py::module_& module)
{
    module.def(
        "parameter_properties",
        [](CPluginHandle& handle, long index)
        {
            SParameterProperties properties;
            handle.Call("parameter_properties",
                        [&](CVst2Plugin& plugin)
                        {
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
