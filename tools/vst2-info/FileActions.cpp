#include "FileActions.h"

#include "Vst2Plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Opened without waiting, so that a named pipe nobody writes into is handed on to the reader,
// which refuses it, instead of blocking here.
bool Readable(const std::string& file)
{
    const int descriptor = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) close(descriptor);
    return descriptor >= 0;
}

// The current program's number and name, copied out of the plug-in's shared text buffer.
std::string ProgramText(CVst2Plugin& plugin)
{
    const long program = plugin.GetProgram();
    return std::to_string(program) + " \"" + plugin.GetProgramNameByIndex(program) + "\"";
}

// Why a save failed: the system's reason, which the library leaves in errno when the file
// could not be written, or the plug-in's, when it handed over nothing to save.
std::string SaveFailure(CVst2Plugin& plugin, int error)
{
    if (plugin.GotChunk() && (plugin.GetChunkSize() <= 0 || !plugin.GetChunk()))
        return "the plug-in gave no chunk";
    if (error != 0) return strerror(error);
    return "the library refused the plug-in's data";
}

SFileActionResult Done(const std::string& message, long bytes = -1)
{
    SFileActionResult result;
    result.bDone = true;
    result.strMessage = message;
    result.lBytes = bytes;
    return result;
}

SFileActionResult NotDone(const std::string& message)
{
    SFileActionResult result;
    result.strMessage = message;
    return result;
}
} // namespace

bool IsFileOption(const char* arg)
{
    return strcmp(arg, "--save-fxp") == 0 || strcmp(arg, "--load-fxp") == 0 ||
           strcmp(arg, "--save-fxb") == 0 || strcmp(arg, "--load-fxb") == 0;
}

SFileActionResult RunFileAction(CVst2Plugin& plugin, const SFileAction& action)
{
    std::string file = action.strFile;
    const std::string form = plugin.GotChunk() ? "chunk" : "parameter values";
    if (action.strOption == "--save-fxp")
    {
        errno = 0;
        const long size = plugin.SavePreset(&file[0], nullptr);
        const int error = errno;
        if (size < 0)
            return NotDone(file + ": preset not saved: " + SaveFailure(plugin, error) +
                           "; the file is left as it was");
        return Done("saved preset of program " + ProgramText(plugin) + " (" + form + ", " +
                        std::to_string(size) + " bytes) to " + file,
                    size);
    }
    if (action.strOption == "--save-fxb")
    {
        errno = 0;
        const bool saved = plugin.WriteBank(&file[0]);
        const int error = errno;
        if (!saved)
            return NotDone(file + ": bank not saved: " + SaveFailure(plugin, error) +
                           "; the file is left as it was");
        const long programs = plugin.GetNumPrograms();
        return Done("saved bank of " + std::to_string(programs) + " program" +
                    (programs == 1 ? "" : "s") + " (" + form + ") to " + file);
    }
    if (!Readable(file)) return NotDone(file + ": cannot open the file");
    const bool preset = action.strOption == "--load-fxp";
    const bool loaded =
        preset ? plugin.ReadPreset(&file[0], nullptr, 0) : plugin.ReadBank(&file[0]);
    if (!loaded)
        return NotDone(file + ": not a " + (preset ? "preset" : "bank") +
                       " of this plug-in in its form (" + form + "), or damaged");
    if (preset) return Done("loaded preset " + file + " into program " + ProgramText(plugin));
    return Done("loaded bank " + file + " (" + form + "); current program " + ProgramText(plugin));
}
