/*
 * Turns plug-in names into paths before a render, with scans that run this same executable again
 * as a child. The child's command line is recognised by IsScanChild and served by RunScanChild,
 * while ResolvePluginNames sets up the parent's side.
 */
#include "PluginNames.h"

#include "Examine.h"
#include "ExamineProcesses.h"
#include "OwnExecutable.h"
#include "PluginLookup.h"

#include <cstdio>
#include <cstring>

bool IsScanChild(int argc, char** argv)
{
    return argc == 3 && strcmp(argv[1], "--scan-one") == 0;
}

int RunScanChild(char** argv)
{
    return nuv::ExamineToDescriptor(argv[2], nuv::kExamineReportFd);
}

bool ResolvePluginNames(SRenderOptions& options, const char* argv0, std::string& error)
{
    nuv::SResolveSettings settings;
    // Must stay the same word that IsScanChild compares with, or the child would not be
    // recognised.
    settings.vctExaminer = {OwnExecutable(argv0), "--scan-one"};
    if (!options.bQuiet)
        settings.fnScanning = [](const std::string& line)
        { fprintf(stderr, "vst2-render: %s\n", line.c_str()); };
    for (SPluginOptions& plugin : options.vctPlugins)
    {
        std::string path;
        // A failure leaves the plug-ins before this one already replaced by their paths.
        if (!nuv::ResolvePlugin(plugin.strPath, settings, path, error, &plugin.strShellPlugin))
            return false;
        plugin.strPath = path;
    }
    return true;
}
