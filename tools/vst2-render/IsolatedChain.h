// The plug-ins of a render under --isolate: each in a worker process of its own
// (CIsolatedPlugin), loaded at the render's rate and set as its options say, so that a plug-in
// that crashes or hangs ends its render with the reason, and never the tool.
#pragma once

#include "IsolatedPlugin.h"
#include "PluginSetup.h"
#include "RenderOptions.h"

#include <memory>
#include <string>
#include <vector>

// Loads the plug-in of `options` into a worker, initialises it at `rate` and `block`, and
// applies --fxb, --program, --fxp, --param and --automate (the automation given back). --state,
// the library's own state file, is refused: it is read in this process. False with a reason.
bool LoadIsolatedPlugin(const SPluginOptions& options, double rate, long block,
                        std::unique_ptr<nuv::CIsolatedPlugin>& plugin,
                        std::vector<SParameterChange>& changes, std::string& error);
