// The file of the running program, for a tool that starts itself again in a child process.
// It must not depend on how the program was started: from PATH, argv[0] is only its name.
#pragma once

#include <string>

// The absolute path of this program's executable; `argv0` is the last resort, resolved
// against the current folder and then PATH.
std::string OwnExecutable(const char* argv0);
