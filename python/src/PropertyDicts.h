// What a plug-in tells of a parameter, a pin and its speaker arrangements as the dicts that
// Parameter.properties, Plugin.input_pins, output_pins and speaker_arrangement give, for
// in-process and isolated plug-ins alike (PropertyBindings.cpp).
#pragma once

#include "ChannelLayout.h"
#include "ParameterProperties.h"

#include <pybind11/pybind11.h>

namespace nuvpy
{
pybind11::dict PropertiesDict(const SParameterProperties& properties);
// None for a pin or layout the plug-in did not answer for.
pybind11::object PinDict(const SPinProperties& pin);
pybind11::object LayoutDict(const SSpeakerLayout& layout);
} // namespace nuvpy
