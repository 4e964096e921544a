// The plug-ins of a render under --isolate: the chain in one worker process (CIsolatedPlugin's
// LoadChain), or each plug-in in a worker of its own where --io sets a plug-in's channels (the
// engine sets those per node), loaded at the render's rate and set as their options say, so
// that a plug-in that crashes or hangs ends its render with the reason, and never the tool.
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
// Whether the chain of `options` runs in one worker: more than one plug-in, none with --io or
// named inside a shell (PLUGIN@NAME), and no --midi-out.
bool IsolatesAsOneChain(const SRenderOptions& options);
// Loads the plug-ins of `plugins` into one worker as a chain, initialises it and applies each
// plug-in's options to its member, as LoadIsolatedPlugin; `changes` gets each plug-in's
// automation (its own parameter indices). False with a reason, and `failed` the plug-in it is
// for.
bool LoadIsolatedChain(const std::vector<SPluginOptions>& plugins, double rate, long block,
                       std::unique_ptr<nuv::CIsolatedPlugin>& chain,
                       std::vector<std::vector<SParameterChange>>& changes, size_t& failed,
                       std::string& error);
