/*
 * Questions a loaded plug-in and stores its answers in SPluginFacts for the output code.
 * GatherIdentity is meant to run first, while the plug-in is as its load left it; GatherUse then
 * may initialise it and calls the gatherers for parameters, pins and key names. Those three clear
 * their lists first, so they can also be called again on the same facts. Text answers pass through
 * one buffer in the plug-in object, which Text empties before a call and copies from after it.
 */
#include "PluginFacts.h"

#include "PluginCallGuard.h"

#include "ImpulseCheck.h"

#include "EditorWindow.h"
#include "Vst2Host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace
{
constexpr long kBlockSize = kListingBlockSize;
constexpr float kSampleRate = kListingSampleRate;

// Every text getter answers in the plug-in object's one text buffer, and a plug-in that writes
// nothing leaves the previous text there: empty it first so that only the plug-in's answer shows.
std::string Text(CVst2Plugin& plugin, char* (CVst2Plugin::*getter)(long), long index)
{
    plugin.m_szText[0] = 0;
    // The conversion to std::string copies the answer, so the next getter may overwrite the
    // buffer.
    return (plugin.*getter)(index);
}

// Some editors on X11 (amsynth's) end the process when they find no display, even when only
// asked for their size: ask there only when a display is named.
bool EditorMayBeAsked()
{
#if defined(__APPLE__)
    return true;
#else
    return CEditorWindow::DisplayNamed();
#endif
}
} // namespace

// Takes the highest byte first: 0x41624364 gives "AbCd", and 0x41620001 gives "Ab.." because
// unprintable bytes become dots. Bits above the low 32 are ignored.
std::string FourCC(unsigned long id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        // isprint needs a value in the range of unsigned char; a plain char above 0x7f could be
        // negative, which is undefined there.
        const unsigned char c = static_cast<unsigned char>((id >> shift) & 0xff);
        text += isprint(c) ? static_cast<char>(c) : '.';
    }
    return text;
}

std::string FlagWords(VstInt32 flags)
{
    // The words must be free of blanks, since the JSON output splits the result at them. The order
    // here is the order of the output.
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
    // Collects the bits that no word covers, so that unknown flags still show: 0x13 gives "editor
    // replacing other(0x2)".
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

std::string LoadFailureReason(const CVst2Host& host)
{
    const std::string cause = host.GetLoadError();
    return "not a loadable VST2 plug-in" + (cause.empty() ? std::string() : ": " + cause);
}

void GatherIdentity(const std::string& path, CVst2Plugin& plugin, SPluginFacts& facts)
{
    facts.strPath = path;
    facts.strName = plugin.GetName();
    facts.strVendor = plugin.m_szVendor;
    facts.strProduct = plugin.m_szProduct;
    // Keeps the low 32 bits, so that an ID that was sign-extended into a 64-bit long compares and
    // prints as the plug-in's own 32-bit value.
    facts.ulUniqueId = plugin.m_ulUniqueID & 0xffffffffUL;
    facts.lVersion = static_cast<long>(plugin.m_ulVersion);
    facts.lPrograms = plugin.m_lNumPrograms;
    facts.lParameters = plugin.m_lNumParams;
    facts.lInputs = plugin.m_lNumInputs;
    facts.lOutputs = plugin.m_lNumOutputs;
    // Reads through the effect pointer, so the plug-in must be loaded.
    facts.iFlags = plugin.m_pEffect->flags;
    facts.vctInputPorts = plugin.m_vctInputPorts;
    facts.vctOutputPorts = plugin.m_vctOutputPorts;
    // Taken before GatherUse initialises, which records the later value in a field of its own.
    facts.bWantsMidi = plugin.m_bWantsMidi;
    facts.bShell = plugin.GetShellPlugins(facts.vctShellPlugins);
    facts.bEditor = plugin.HasEditor();
}

void GatherParameters(CVst2Plugin& plugin, long maxList, SPluginFacts& facts)
{
    facts.lParameterCount = plugin.GetNumParameters();
    facts.vctParameters.clear();
    // A negative count lists nothing, and 300 with a limit of 128 lists 128. The count itself is
    // kept as reported, so the output can tell how many were left out.
    const long parameters = std::min(std::max(facts.lParameterCount, 0L), maxList);
    for (long i = 0; i < parameters; ++i)
    {
        // Braces evaluate their items from left to right, and each Text call has copied its answer
        // before the next one empties the shared buffer.
        SParameterFacts parameter{i,
                                  Text(plugin, &CVst2Plugin::GetParameterName, i),
                                  Text(plugin, &CVst2Plugin::GetParameterDisplay, i),
                                  Text(plugin, &CVst2Plugin::GetParameterLabel, i),
                                  0.0f,
                                  {}};
        parameter.fValue = plugin.GetParameter(i);
        plugin.GetParameterProperties(i, parameter.Properties);
        facts.vctParameters.push_back(parameter);
    }
}

void GatherPins(CVst2Plugin& plugin, long maxList, SPluginFacts& facts)
{
    for (bool input : {true, false})
    {
        std::vector<SPinProperties>& pins = input ? facts.vctInputPins : facts.vctOutputPins;
        pins.clear();
        // No floor is needed here: a negative count simply never enters the loop.
        const long count = std::min(input ? plugin.m_lNumInputs : plugin.m_lNumOutputs, maxList);
        for (long pin = 0; pin < count; ++pin)
        {
            SPinProperties properties;
            plugin.GetPinProperties(input, pin, properties);
            // Stored even when the plug-in did not answer, so that the position in the list
            // remains the pin number; bAnswered tells the two apart.
            pins.push_back(properties);
        }
    }
    facts.bArrangement =
        plugin.GetSpeakerArrangement(facts.InputArrangement, facts.OutputArrangement);
}

// Initialising comes first because latency, names and counts may depend on it. Programs are
// appended without clearing, so the facts must come with an empty program list. The editor part
// returns early and has to stay last.
void GatherUse(CVst2Plugin& plugin, bool initialise, long maxList, SPluginFacts& facts)
{
    // Listed as initialised only when Initialize succeeded.
    const bool initialisedAtLoad = plugin.GetState() == 2 && plugin.m_lBufferSize == kBlockSize &&
                                   plugin.m_fSampleRate == kSampleRate;
    // Initialize is skipped when the load already used the listing's block size and rate. If it
    // fails, the plug-in is still listed, with bInitialised false and the processing latency left
    // at -1.
    if (initialise && (initialisedAtLoad || plugin.Initialize(kBlockSize, kSampleRate)))
    {
        facts.bInitialised = true;
        facts.lBlockSize = kBlockSize;
        facts.fSampleRate = kSampleRate;
        facts.bWantsMidiInitialised = plugin.m_bWantsMidi;
        const SReportedLatency latency = ReportedLatencyOnceProcessing(plugin);
        facts.lLatency = latency.lAtStart;
        facts.lLatencyProcessing = latency.lProcessing;
    }
    else
        facts.lLatency = plugin.GetLatency();
    facts.lTailSize = plugin.GetTailSize();
    GatherParameters(plugin, maxList, facts);
    GatherPins(plugin, maxList, facts);
    facts.lProgramCount = plugin.GetNumPrograms();
    facts.lCurrentProgram = plugin.GetProgram();
    const long programs = std::min(std::max(facts.lProgramCount, 0L), maxList);
    for (long i = 0; i < programs; ++i)
        facts.vctPrograms.push_back({i, Text(plugin, &CVst2Plugin::GetProgramNameByIndex, i)});
    facts.lMidiPrograms = plugin.GetNumMidiPrograms();
    GatherKeyNames(plugin, facts);

    if (!plugin.HasEditor())
    {
        facts.eEditorSize = EEditorSize::NoEditor;
        return;
    }
    if (!EditorMayBeAsked())
    {
        facts.eEditorSize = EEditorSize::NotAsked;
        return;
    }
    // The size starts at -1, so a call that leaves it untouched counts as not reported, as does a
    // size with either side at 0.
    long x = 0, y = 0, width = -1, height = -1;
    plugin.GetEditorSize(x, y, width, height);
    if (width > 0 && height > 0)
    {
        facts.eEditorSize = EEditorSize::Reported;
        facts.lEditorX = x;
        facts.lEditorY = y;
        facts.lEditorWidth = width;
        facts.lEditorHeight = height;
    }
    else
        facts.eEditorSize = EEditorSize::NotReported;
}

void GatherKeyNames(CVst2Plugin& plugin, SPluginFacts& facts)
{
    facts.vctKeyNames.clear();
    facts.bKeyNamesAsked = nuv::FlagIsSet(plugin.m_bWantsMidi) || plugin.IsInstrument();
    if (!facts.bKeyNamesAsked) return;
    char name[64];
    // Asks 16 times 128, or 2048, questions. Going channel by channel matters, because
    // PrintKeyNames starts a new line whenever the channel changes.
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            if (plugin.GetMidiKeyName(channel, 0, key, name, sizeof(name)))
                facts.vctKeyNames.push_back({channel, key, name});
}
