// Rendering through the engine.
#include "Bindings.h"

namespace py = pybind11;

namespace nuvpy
{
void DefineRender(py::module_& /*module*/) {}
} // namespace nuvpy
