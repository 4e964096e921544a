// The parts of the native module _native, each defined in its own file.
#pragma once

#include "RenderRecords.h"

#include <pybind11/pybind11.h>

#include <vector>

namespace nuvpy
{
// The exceptions LoadError and PluginError and the translation of the module's C++ errors.
void DefineErrors(pybind11::module_& module);
// The class Plugin: loading, closing, facts, parameters, programs, presets, banks and state.
void DefinePlugin(pybind11::module_& module);
// parameter_properties(): what a plug-in tells of a parameter (PropertyBindings.cpp).
void DefineProperties(pybind11::module_& module);
// Rendering through the engine: render().
void DefineRender(pybind11::module_& module);
// The scanner: scan(), the cache's entries, lookups by name or unique ID.
void DefineScan(pybind11::module_& module);
// The editor (EditorBindings.cpp): show_editor() and editor_screenshot().
void DefineEditor(pybind11::module_& module);
// Isolated plug-ins (IsolatedBindings.cpp): IsolatedPlugin, PluginCrashed, render_isolated().
void DefineIsolated(pybind11::module_& module);

class CPluginHandle;
// The figures of the last render that started with `handle` as a dict, or None.
pybind11::object LastRenderDict(CPluginHandle& handle);
// For a streaming call that went on from the one before, the figures after that one, else None.
pybind11::object PreviousRenderDict(CPluginHandle& handle);
// The MIDI the nodes of the last render sent out: (frame from the call's start, node, bytes).
pybind11::list LastMidiOutput(CPluginHandle& handle);
// A plug-in's text as a Python string: UTF-8, with bytes that are not replaced.
pybind11::str PluginText(const char* text);
// The same of a list of events.
pybind11::list MidiOutputList(const std::vector<nuv::SRenderMidiOut>& events,
                              const std::vector<unsigned char>& sysexBytes);
} // namespace nuvpy
