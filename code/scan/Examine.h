// The examination of one plug-in file, as a child process of the scan does it: the plug-in is
// loaded through the hosting library, asked what a host needs to list it, and closed.
#pragma once

#include "ScanEntry.h"

#include <string>

namespace nuv
{
// What the plug-in at `path` says of itself right after loading (opened, never switched on).
// A file that does not load gives an entry of status Failed with the library's reason.
SScanEntry ExaminePlugin(const std::string& path);

// The child's whole work: examines `path` and writes its entry line on `fd`. Returns the
// process's exit status: 0 once the line is written, 1 when it could not be.
int ExamineToDescriptor(const std::string& path, int fd);
} // namespace nuv
