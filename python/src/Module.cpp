// The native part of the Python package nuvhost. The package imports numpy before it imports
// this module (see nuvhost/__init__.py), so that numpy is never imported lazily from a thread.
#include "Bindings.h"
#include "PluginHandle.h"

namespace py = pybind11;

PYBIND11_MODULE(_native, module)
{
    module.doc() = "The native part of nuvhost: VST2 plug-ins through the NuvVstHost library.";
    nuvpy::DefineErrors(module);
    nuvpy::DefinePlugin(module);
    nuvpy::DefineRender(module);
    module.def("close_all", &nuvpy::CPluginHandle::CloseAll,
               "Closes every open plug-in, the last loaded first. Registered to run at "
               "interpreter exit.");
    module.def("open_count", &nuvpy::CPluginHandle::OpenCount,
               "The number of plug-ins that are loaded and not closed.");
}
