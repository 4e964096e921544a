// vst2-render's plug-ins given by name or unique ID: each is found in the scanner's cache (a
// name the cache does not hold makes a scan first), and the tool itself is the child that
// examines one file during that scan.
#pragma once

#include "RenderOptions.h"

#include <string>

// Whether the command line is that of a scan's child: "--scan-one PATH".
bool IsScanChild(int argc, char** argv);
// The child's work: examines the file and writes its entry on descriptor 3; the exit status.
int RunScanChild(char** argv);

// Replaces every plug-in argument that is a name or a unique ID by its path; false with the
// reason (the candidates of an ambiguous name among it).
bool ResolvePluginNames(SRenderOptions& options, const char* argv0, std::string& error);
