// What vst2-info learns of a loaded plug-in for its listing, gathered once and then written
// as text or as JSON.
#pragma once

#include "Vst2Plugin.h"

#include <string>

class CVst2Host;
#include <vector>

struct SParameterFacts
{
    long lIndex;
    std::string strName;
    std::string strDisplay;
    std::string strLabel;
    float fValue;
    SParameterProperties Properties; // as the plug-in answered, or marked not answered
};

struct SProgramFacts
{
    long lIndex;
    std::string strName; // empty when the plug-in gave none
};

enum class EEditorSize
{
    NoEditor,
    NotAsked,    // no X display named
    NotReported, // effEditGetRect gave nothing before the editor was opened
    Reported
};

struct SPluginFacts
{
    std::string strPath;
    // PATH@NAME: what named the shell's plug-in inspected; empty for a file of its own.
    std::string strShellPlugin;
    // A shell's plug-ins as it lists them (bShell: it is one); each loads as PATH@NAME.
    bool bShell = false;
    std::vector<SShellPlugin> vctShellPlugins;
    std::string strName, strVendor, strProduct;
    unsigned long ulUniqueId = 0;
    long lVersion = 0;
    long lPrograms = 0, lParameters = 0, lInputs = 0, lOutputs = 0;
    VstInt32 iFlags = 0;
    std::vector<SIOPortDef> vctInputPorts, vctOutputPorts;
    bool bWantsMidi = false;
    bool bEditor = false;

    bool bInitialised = false;
    long lBlockSize = 0;
    float fSampleRate = 0.0f;
    bool bWantsMidiInitialised = false;

    long lParameterCount = 0;
    std::vector<SParameterFacts> vctParameters; // the first of them, up to the list's limit
    long lProgramCount = 0;
    long lCurrentProgram = 0;
    std::vector<SProgramFacts> vctPrograms;
    long lMidiPrograms = 0;
    // The MIDI key names (effGetMidiKeyName, MIDI program 0) of every channel, asked of a
    // plug-in that takes MIDI or is an instrument: channel 0 to 15, key, name.
    bool bKeyNamesAsked = false;
    struct SKeyName
    {
        int iChannel;
        int iKey;
        std::string strName;
    };
    std::vector<SKeyName> vctKeyNames;

    // initialDelay right after loading (or initialising), and once a few blocks of silence
    // were processed (-1 when the plug-in was not initialised); effGetTailSize's answer.
    long lLatency = 0;
    long lLatencyProcessing = -1;
    long lTailSize = 0;

    // The pins' properties (the first of them, up to the list's limit) and the speaker
    // arrangements the plug-in reports (bArrangement false when it does not answer).
    std::vector<SPinProperties> vctInputPins, vctOutputPins;
    bool bArrangement = false;
    SSpeakerLayout InputArrangement, OutputArrangement;

    EEditorSize eEditorSize = EEditorSize::NoEditor;
    long lEditorX = 0, lEditorY = 0, lEditorWidth = 0, lEditorHeight = 0;
};

// What the plug-in says of itself right after loading.
void GatherIdentity(const std::string& path, CVst2Plugin& plugin, SPluginFacts& facts);
// The block size and rate the listing initialises at. A host given them before the load opens
// and initialises each plug-in at them at once (LoadPlugin), so that a plug-in that asks them
// at its open is answered these and never made anew for them.
constexpr long kListingBlockSize = 512;
constexpr float kListingSampleRate = 44100.0f;

// Initialises it (unless `initialise` is false; a plug-in that its load initialised already is
// taken as it is), then lists parameters and programs, at most `maxList` of each, and asks for
// the editor size.
void GatherUse(CVst2Plugin& plugin, bool initialise, long maxList, SPluginFacts& facts);

// The pins' properties, the first `maxList` of each side, and the speaker arrangements.
void GatherPins(CVst2Plugin& plugin, long maxList, SPluginFacts& facts);

// The parameters alone: their count and the first `maxList` of them.
void GatherParameters(CVst2Plugin& plugin, long maxList, SPluginFacts& facts);

// The names the plug-in gives MIDI keys, when it takes MIDI or is an instrument.
void GatherKeyNames(CVst2Plugin& plugin, SPluginFacts& facts);

// Why the host's last load failed: "not a loadable VST2 plug-in" and the library's reason.
std::string LoadFailureReason(const CVst2Host& host);

// The flags as words ("editor replacing ..."), "none" without any.
std::string FlagWords(VstInt32 flags);
// The unique ID as four characters, printable ones only.
std::string FourCC(unsigned long id);
