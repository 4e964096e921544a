// vst2-info's scanner commands: --scan walks the plug-in folders into the cache, --list prints
// the cache, the hidden --scan-one is the child that examines one file, and plug-in arguments
// that are names or unique IDs are turned into paths through the cache.
#pragma once

#include <string>
#include <vector>

struct SScanCommand
{
    bool bScan = false;
    bool bRescan = false;
    bool bList = false;
    bool bScanOne = false;
    std::string strCache; // empty: the default cache
    long lJobs = 0;       // 0: the number of processors
    double dSeconds = 30.0;
};

// Whether `arg` is one of the scanner's options; `takesValue` tells whether a value follows.
bool IsScanOption(const std::string& arg, bool& takesValue);
// Records the option; false when its value is missing.
bool TakeScanOption(const std::string& arg, const char* value, SScanCommand& command);
// Whether the command line asks for a scan or the list rather than plug-ins.
bool WantsScanCommand(const SScanCommand& command);

// Runs --scan (folders: the arguments, or the default ones) or --list, as text or JSON; the
// exit status.
int RunScanCommand(const SScanCommand& command, const std::vector<std::string>& folders, bool json,
                   const char* argv0);
// The child of a scan: examines the one file and writes its entry on descriptor 3.
int RunScanOne(const std::vector<std::string>& paths);

// Turns every argument that is a plug-in's name or unique ID into its path; false after
// printing why for the first that names none or several. A shell's plug-in (PATH@NAME, or a
// name the cache lists inside a shell) gets the shell's path and, at the same index of
// `shellPlugins`, its name or ID; every other argument an empty one there.
bool ResolvePluginArguments(std::vector<std::string>& paths, std::vector<std::string>& shellPlugins,
                            const SScanCommand& command, const char* argv0);
