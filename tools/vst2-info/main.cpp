// vst2-info: loads VST2 plug-ins through the hosting library and prints what the host learned.
#include "Vst2Host.h"
#include "WindowSystemErrors.h"
#include "Vst2Plugin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr long kBlockSize = 512;
constexpr float kSampleRate = 44100.0f;
constexpr long kDefaultMaxList = 128;

struct Options
{
    bool initialize = true;
    long maxList = kDefaultMaxList;
};

void PrintUsage(FILE* out)
{
    fputs(
        "usage: vst2-info [--help] [--no-init] [--max-list N] [--save-fxp FILE] [--load-fxp FILE]\n"
        "                 [--save-fxb FILE] [--load-fxb FILE] PATH...\n"
        "Loads each VST2 plug-in (a shared object, or an X.vst bundle folder) and prints\n"
        "its names, IDs, counts, flags, ports, MIDI wish and editor; then initialises it\n"
        "(512 frames at 44100 Hz, which opens and switches it on) and lists its parameters\n"
        "(name, display, label, value), its programs and its editor size.\n"
        "The editor size is what effEditGetRect reports without opening the editor, so no\n"
        "window is needed; a plug-in that reports it only while its editor is open shows\n"
        "it as not reported. On X11 the size is asked only when DISPLAY names a display.\n"
        "  --help          show this text\n"
        "  --no-init       do not initialise: list what a host that never opens the plug-in\n"
        "                  learns (some plug-ins, DPF's among them, answer little then)\n"
        "  --max-list N    list at most N parameters and N programs (default 128)\n"
        "With one PATH, presets and banks (done in the order given, after the listing):\n"
        "  --save-fxp FILE   save the current program as a preset\n"
        "  --load-fxp FILE   load a preset into the current program\n"
        "  --save-fxb FILE   save all programs as a bank\n"
        "  --load-fxb FILE   load a bank\n",
        out);
}

// A four-character code, printable characters only.
std::string FourCC(unsigned long id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const unsigned char c = static_cast<unsigned char>((id >> shift) & 0xff);
        text += isprint(c) ? static_cast<char>(c) : '.';
    }
    return text;
}

std::string FlagWords(VstInt32 flags)
{
    static const struct
    {
        VstInt32 bit;
        const char* word;
    } kWords[] = {{effFlagsHasEditor, "editor"},
                  {effFlagsCanReplacing, "replacing"},
                  {effFlagsProgramChunks, "chunks"},
                  {effFlagsIsSynth, "synth"},
                  {effFlagsNoSoundInStop, "no-sound-in-stop"},
                  {effFlagsCanDoubleReplacing, "double-replacing"}};
    std::string words;
    VstInt32 rest = flags;
    for (const auto& w : kWords)
    {
        if (!(flags & w.bit)) continue;
        if (!words.empty()) words += ' ';
        words += w.word;
        rest &= ~w.bit;
    }
    if (rest)
    {
        char other[32];
        snprintf(other, sizeof(other), "%sother(0x%x)", words.empty() ? "" : " ",
                 static_cast<unsigned>(rest));
        words += other;
    }
    return words.empty() ? "none" : words;
}

void PrintPorts(const char* what, const std::vector<SIOPortDef>& ports)
{
    printf("  %s ports:%s\n", what, ports.empty() ? " none" : "");
    for (size_t i = 0; i < ports.size(); ++i)
        printf("    %zu: \"%s\" (%ld channel%s)\n", i, ports[i].szName, ports[i].lChannels,
               ports[i].lChannels == 1 ? "" : "s");
}

// A preset or bank file to save or load, as given on the command line.
struct SFileAction
{
    std::string option;
    std::string file;
};

bool IsFileOption(const char* arg)
{
    return strcmp(arg, "--save-fxp") == 0 || strcmp(arg, "--load-fxp") == 0 ||
           strcmp(arg, "--save-fxb") == 0 || strcmp(arg, "--load-fxb") == 0;
}

bool Readable(const std::string& file)
{
    FILE* f = fopen(file.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// The current program's number and name, copied out of the plug-in's shared text buffer.
std::string ProgramText(CVst2Plugin& plugin)
{
    const long program = plugin.GetProgram();
    return std::to_string(program) + " \"" + plugin.GetProgramNameByIndex(program) + "\"";
}

bool RunFileAction(CVst2Plugin& plugin, const SFileAction& action)
{
    std::string file = action.file;
    const char* form = plugin.GotChunk() ? "chunk" : "parameter values";
    if (action.option == "--save-fxp")
    {
        const long size = plugin.SavePreset(&file[0], nullptr);
        if (size < 0)
        {
            fprintf(stderr,
                    "vst2-info: %s: preset not saved in full (the file cannot be written, or "
                    "the plug-in gave no chunk)\n",
                    file.c_str());
            return false;
        }
        printf("saved preset of program %s (%s, %ld bytes) to %s\n", ProgramText(plugin).c_str(),
               form, size, file.c_str());
        return true;
    }
    if (action.option == "--save-fxb")
    {
        if (!plugin.WriteBank(&file[0]))
        {
            fprintf(stderr,
                    "vst2-info: %s: bank not saved in full (the file cannot be written, or the "
                    "plug-in gave no chunk)\n",
                    file.c_str());
            return false;
        }
        const long programs = plugin.GetNumPrograms();
        printf("saved bank of %ld program%s (%s) to %s\n", programs, programs == 1 ? "" : "s", form,
               file.c_str());
        return true;
    }
    if (!Readable(file))
    {
        fprintf(stderr, "vst2-info: %s: cannot open the file\n", file.c_str());
        return false;
    }
    const bool preset = action.option == "--load-fxp";
    const bool loaded =
        preset ? plugin.ReadPreset(&file[0], nullptr, 0) : plugin.ReadBank(&file[0]);
    if (!loaded)
    {
        fprintf(stderr, "vst2-info: %s: not a %s of this plug-in in its form (%s), or damaged\n",
                file.c_str(), preset ? "preset" : "bank", form);
        return false;
    }
    if (preset)
        printf("loaded preset %s into program %s\n", file.c_str(), ProgramText(plugin).c_str());
    else
        printf("loaded bank %s (%s); current program %s\n", file.c_str(), form,
               ProgramText(plugin).c_str());
    return true;
}

void PrintPlugin(const char* path, CVst2Plugin& plugin)
{
    const AEffect* effect = plugin.m_pEffect;
    printf("%s\n", path);
    printf("  name: %s\n", plugin.GetName());
    printf("  vendor: %s\n", plugin.m_szVendor);
    printf("  product: %s\n", plugin.m_szProduct);
    printf("  unique ID: '%s' (0x%08lx)\n", FourCC(plugin.m_ulUniqueID).c_str(),
           plugin.m_ulUniqueID & 0xffffffffUL);
    printf("  version: %ld\n", static_cast<long>(plugin.m_ulVersion));
    printf("  programs: %ld, parameters: %ld, inputs: %ld, outputs: %ld\n", plugin.m_lNumPrograms,
           plugin.m_lNumParams, plugin.m_lNumInputs, plugin.m_lNumOutputs);
    printf("  flags: %s\n", FlagWords(effect->flags).c_str());
    PrintPorts("input", plugin.m_vctInputPorts);
    PrintPorts("output", plugin.m_vctOutputPorts);
    printf("  wants MIDI: %s\n", plugin.m_bWantsMidi ? "yes" : "no");
    printf("  editor: %s\n", plugin.HasEditor() ? "yes" : "no");
}

// Every text getter answers in the plug-in object's one text buffer, and a plug-in that writes
// nothing leaves the previous text there: empty it first so that only the plug-in's answer shows.
std::string Text(CVst2Plugin& plugin, char* (CVst2Plugin::*getter)(long), long index)
{
    plugin.m_szText[0] = 0;
    return (plugin.*getter)(index);
}

void PrintMore(long shown, long count)
{
    if (count > shown) printf("    ... %ld more\n", count - shown);
}

void PrintParameters(CVst2Plugin& plugin, long maxList)
{
    const long count = plugin.GetNumParameters();
    printf("  parameters (name = display label, value):%s\n", count > 0 ? "" : " none");
    const long shown = std::min(std::max(count, 0L), maxList);
    for (long i = 0; i < shown; ++i)
    {
        const std::string name = Text(plugin, &CVst2Plugin::GetParameterName, i);
        const std::string display = Text(plugin, &CVst2Plugin::GetParameterDisplay, i);
        const std::string label = Text(plugin, &CVst2Plugin::GetParameterLabel, i);
        printf("    %ld: \"%s\" = %s%s%s, %.6g\n", i, name.c_str(),
               display.empty() ? "(no display)" : display.c_str(), label.empty() ? "" : " ",
               label.c_str(), plugin.GetParameter(i));
    }
    PrintMore(shown, count);
}

void PrintPrograms(CVst2Plugin& plugin, long maxList)
{
    const long count = plugin.GetNumPrograms();
    printf("  programs: %ld, current: %ld\n", count, plugin.GetProgram());
    const long shown = std::min(std::max(count, 0L), maxList);
    for (long i = 0; i < shown; ++i)
    {
        const std::string name = Text(plugin, &CVst2Plugin::GetProgramNameByIndex, i);
        if (name.empty())
            printf("    %ld: (no name given)\n", i);
        else
            printf("    %ld: \"%s\"\n", i, name.c_str());
    }
    PrintMore(shown, count);
    const long midiPrograms = plugin.GetNumMidiPrograms();
    if (midiPrograms > 0) printf("  MIDI programs: %ld\n", midiPrograms);
}

// Some editors on X11 (amsynth's) end the process when they find no display, even when only
// asked for their size: ask there only when a display is named.
bool EditorMayBeAsked()
{
#if defined(__APPLE__)
    return true;
#else
    const char* display = getenv("DISPLAY");
    return display && *display;
#endif
}

void PrintEditorSize(CVst2Plugin& plugin)
{
    if (!plugin.HasEditor()) return;
    if (!EditorMayBeAsked())
    {
        printf("  editor size: not asked (no X display in DISPLAY)\n");
        return;
    }
    long x = 0, y = 0, width = -1, height = -1;
    plugin.GetEditorSize(x, y, width, height);
    if (width > 0 && height > 0)
        printf("  editor size: %ld x %ld at (%ld, %ld)\n", width, height, x, y);
    else
        printf("  editor size: not reported before the editor is opened\n");
}

void PrintUse(CVst2Plugin& plugin, const Options& options)
{
    if (options.initialize)
    {
        plugin.Initialize(kBlockSize, kSampleRate);
        printf("  initialised: %ld frames at %.0f Hz; wants MIDI: %s\n", kBlockSize,
               static_cast<double>(kSampleRate), plugin.m_bWantsMidi ? "yes" : "no");
    }
    PrintParameters(plugin, options.maxList);
    PrintPrograms(plugin, options.maxList);
    PrintEditorSize(plugin);
}

// A whole non-negative number, or -1.
long ParseCount(const char* text)
{
    if (!text || !*text) return -1;
    long value = 0;
    for (const char* c = text; *c; ++c)
    {
        if (!isdigit(static_cast<unsigned char>(*c)) || value > 100000000L) return -1;
        value = value * 10 + (*c - '0');
    }
    return value;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    std::vector<SFileAction> fileActions;
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        if (IsFileOption(argv[i]))
        {
            if (i + 1 >= argc)
            {
                fprintf(stderr, "vst2-info: %s needs a FILE\n", argv[i]);
                return 2;
            }
            fileActions.push_back({argv[i], argv[i + 1]});
            ++i;
            continue;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
            PrintUsage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--no-init") == 0)
        {
            options.initialize = false;
            continue;
        }
        if (strcmp(argv[i], "--max-list") == 0)
        {
            options.maxList = i + 1 < argc ? ParseCount(argv[++i]) : -1;
            if (options.maxList < 0)
            {
                fprintf(stderr, "vst2-info: --max-list needs a whole number\n");
                PrintUsage(stderr);
                return 2;
            }
            continue;
        }
        if (argv[i][0] == '-' && argv[i][1] == '-')
        {
            fprintf(stderr, "vst2-info: unknown option %s\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
        paths.push_back(argv[i]);
    }
    if (paths.empty())
    {
        PrintUsage(stderr);
        return 2;
    }
    if (!fileActions.empty() && paths.size() != 1)
    {
        fprintf(stderr, "vst2-info: presets and banks work on exactly one plug-in\n");
        return 2;
    }

    int failures = 0;
    KeepWindowSystemErrorsNonFatal();
    CVst2Host host;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        std::string& path = paths[i];
        if (i > 0) printf("\n");
        CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
        if (!plugin)
        {
            fflush(stdout);
            fprintf(stderr, "vst2-info: %s: not a loadable VST2 plug-in: %s\n", path.c_str(),
                    host.GetLoadError());
            ++failures;
            continue;
        }
        PrintPlugin(path.c_str(), *plugin);
        PrintUse(*plugin, options);
        KeepWindowSystemErrorsNonFatal();
        for (const SFileAction& action : fileActions)
        {
            fflush(stdout);
            if (RunFileAction(*plugin, action)) continue;
            ++failures;
            break;
        }
        fflush(stdout);
        host.ClosePlugin(plugin);
        KeepWindowSystemErrorsNonFatal();
    }
    return failures ? 1 : 0;
}
