// The native part of the Python package nuvhost. The package imports numpy before it imports
// this module (see nuvhost/__init__.py), so that numpy is never imported lazily from a thread.
#include "Bindings.h"
#include "GilRelease.h"
#include "PluginHandle.h"

namespace py = pybind11;

PYBIND11_MODULE(_native, module)
{
    module.doc() = "The native part of nuvhost: VST2 plug-ins through the NuvVstHost library.";
    nuvpy::DefineErrors(module);
    nuvpy::DefinePlugin(module);
    nuvpy::DefineProperties(module);
    nuvpy::DefineRender(module);
    nuvpy::DefineScan(module);
    nuvpy::DefineIsolated(module);
    nuvpy::DefineEditor(module);
    module.def("close_all", &nuvpy::CPluginHandle::CloseAll,
               "Closes every open plug-in, the last loaded first.");
    module.def("at_exit", &nuvpy::CPluginHandle::AtExit,
               "Registered to run at interpreter exit: from then on a thread other than the "
               "exiting one that comes back from a render or a wait without the GIL stays "
               "parked until the process ends, and every open plug-in is closed, each once a "
               "render running through it has ended.");
    nuvpy::NoteExitThread(
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
    module.def("open_count", &nuvpy::CPluginHandle::OpenCount,
               "The number of plug-ins that are loaded and not closed.");
}
