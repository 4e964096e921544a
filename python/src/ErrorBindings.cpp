// The module's exceptions and the translation of its C++ errors into them.
#include "Bindings.h"
#include "Errors.h"

#include <cstring>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// Raises `type(message)` with the attributes given.
void Raise(PyObject* type, const std::string& message,
           std::initializer_list<std::pair<const char*, std::string>> attributes)
{
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    for (const auto& attribute : attributes)
        error.attr(attribute.first) = attribute.second;
    PyErr_SetObject(type, error.ptr());
}
} // namespace

void DefineErrors(py::module_& module)
{
    // Held for the translator for the rest of the process, never released: a release after the
    // interpreter has gone would crash at exit.
    // A LoadError is an ImportError, as pedalboard's load errors are, and a RuntimeError, as
    // it was before.
    static PyObject* const loadBases = PyTuple_Pack(2, PyExc_ImportError, PyExc_RuntimeError);
    static PyObject* const loadError = PyErr_NewExceptionWithDoc(
        "nuvhost.LoadError",
        "A plug-in file that the host could not load. The message is the path and the "
        "library's reason: the loader's message, \"no entry point\", \"entry point threw\", "
        "\"wrong magic\", or the refused field of the plug-in's record (as \"numInputs out of "
        "range: -3\"). Attributes: path, reason. It is an ImportError, as pedalboard's load errors "
        "are, and a RuntimeError.",
        loadBases, nullptr);
    static PyObject* const pluginError = PyErr_NewExceptionWithDoc(
        "nuvhost.PluginError",
        "The plug-in threw an exception during the call the message names. The plug-in is "
        "marked crashed (Plugin.crashed) and refuses every later call but close(): load it "
        "again.",
        PyExc_RuntimeError, nullptr);
    if (!loadBases || !loadError || !pluginError) throw py::error_already_set();
    module.attr("LoadError") = py::handle(loadError);
    module.attr("PluginError") = py::handle(pluginError);

    py::register_exception_translator(
        [](std::exception_ptr pending)
        {
            try
            {
                if (pending) std::rethrow_exception(pending);
            }
            catch (const CLoadError& error)
            {
                Raise(loadError, error.what(),
                      {{"path", error.m_strPath}, {"reason", error.m_strReason}});
            }
            catch (const CPluginError& error)
            {
                PyErr_SetString(pluginError, error.what());
            }
            catch (const CFileError& error)
            {
                // OSError(errno, text, path) is created as the subclass of its errno.
                py::object raised = py::reinterpret_borrow<py::object>(PyExc_OSError)(
                    error.m_iErrno, std::strerror(error.m_iErrno), error.m_strPath);
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
            }
            catch (const CClosedError& error)
            {
                PyErr_SetString(PyExc_ValueError, error.what());
            }
            catch (const CBusyError& error)
            {
                PyErr_SetString(PyExc_RuntimeError, error.what());
            }
        });
}
} // namespace nuvpy
