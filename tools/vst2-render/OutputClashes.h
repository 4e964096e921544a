// Nothing vst2-render writes may replace what it reads or what else it writes: every output
// (each job's audio file, the --json report) is compared with every file the command line
// reads (audio inputs, MIDI files, plug-ins, presets, banks, state files) and with the other
// outputs, before anything is rendered.
#pragma once

#include "RenderOptions.h"

#include <string>
#include <vector>

// False, with one line naming the output and what it would replace, when two of them are one
// file: the same device and inode after every symbolic link is followed, or, for a file that
// does not exist yet, the same name in the same folder (also reached through links).
bool CheckOutputs(const SRenderOptions& options, const std::vector<SRenderJob>& jobs,
                  std::string& error);
