// What is set on each plug-in of the chain before a render: the state file, the bank and its
// program, the preset, the parameters by index or by name, and the automation, each refused
// with a one-line reason.
#pragma once

#include "RenderOptions.h"

#include <functional>
#include <string>
#include <vector>

class CVst2Plugin;

// A parameter's index from KEY: a whole number below `names.size()`, or one of the names
// (exactly, else ignoring case and surrounding spaces). False with a reason that lists the
// names for an unknown name, and the matching indices for an ambiguous one.
bool ResolveParameter(const std::string& key, const std::vector<std::string>& names, long& index,
                      std::string& error);

// One point of an automation: the value from `seconds` on.
struct SAutomationPoint
{
    double seconds;
    float value;
};
// "T:V,T:V,...": times of 0 or more, in any order (sorted on return), values from 0 to 1.
bool ParseAutomation(const std::string& text, std::vector<SAutomationPoint>& points,
                     std::string& error);

// A timed change of one plug-in's parameter.
struct SParameterChange
{
    long lIndex;
    double dSeconds;
    float fValue;
};

// Applies the options to a loaded, initialised plug-in, in this order: --state, --fxb,
// --program, --fxp, --param; and gives the --automate changes back. False with a reason.
bool ApplyPluginOptions(CVst2Plugin* plugin, const SPluginOptions& options,
                        std::vector<SParameterChange>& changes, std::string& error);

// --param and --automate of one plug-in whose parameters have `names`: each value handed to
// `set` (false from it ends the setup with the error it left), each automation point added to
// `changes`. False with a reason.
bool ApplyParameterOptions(const SPluginOptions& options, const std::vector<std::string>& names,
                           const std::function<bool(long, float, std::string&)>& set,
                           std::vector<SParameterChange>& changes, std::string& error);
