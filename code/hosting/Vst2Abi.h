// The VST 2.4 plug-in interface as it crosses the boundary between host and plug-in:
// records, flags and opcode numbers in the published 64-bit layouts. Every number is written
// out; every record is pinned by size and by the offsets a host relies on.
#pragma once

#include <cstddef>
#include <cstdint>

using VstInt16 = int16_t;
using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

struct AEffect;

// The host callback every plug-in receives at its entry point.
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, int opcode, int index, long long value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// The entry point: "VSTPluginMain", or the platform's legacy name.
using VstPluginMainProc = AEffect* (*)(audioMasterCallback host);

constexpr VstInt32 kEffectMagic = 0x56737450; // 'VstP'

struct AEffect
{
    VstInt32 magic;                                  // kEffectMagic
    AEffectDispatcherProc dispatcher;                // host -> plug-in opcodes
    AEffectProcessProc process;                      // deprecated accumulating process
    AEffectSetParameterProc setParameter;            //
    AEffectGetParameterProc getParameter;            //
    VstInt32 numPrograms;                            //
    VstInt32 numParams;                              //
    VstInt32 numInputs;                              //
    VstInt32 numOutputs;                             //
    VstInt32 flags;                                  // effFlags*
    VstIntPtr resvd1;                                // reserved for the host
    VstIntPtr resvd2;                                //
    VstInt32 initialDelay;                           // in samples
    VstInt32 realQualities;                          // deprecated
    VstInt32 offQualities;                           // deprecated
    float ioRatio;                                   // deprecated
    void* object;                                    // the plug-in's own instance
    void* user;                                      // free for the host
    VstInt32 uniqueID;                               //
    VstInt32 version;                                //
    AEffectProcessProc processReplacing;             //
    AEffectProcessDoubleProc processDoubleReplacing; //
    char future[56];                                 //
};
static_assert(sizeof(void*) == 8, "the declarations describe the 64-bit layout");
static_assert(sizeof(AEffect) == 192, "AEffect layout");
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(offsetof(AEffect, setParameter) == 24, "AEffect layout");
static_assert(offsetof(AEffect, getParameter) == 32, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(offsetof(AEffect, numParams) == 44, "AEffect layout");
static_assert(offsetof(AEffect, numInputs) == 48, "AEffect layout");
static_assert(offsetof(AEffect, numOutputs) == 52, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 56, "AEffect layout");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(offsetof(AEffect, version) == 116, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(offsetof(AEffect, processDoubleReplacing) == 128, "AEffect layout");

// AEffect::flags
constexpr VstInt32 effFlagsHasEditor = 1 << 0;
constexpr VstInt32 effFlagsCanReplacing = 1 << 4;
constexpr VstInt32 effFlagsProgramChunks = 1 << 5;
constexpr VstInt32 effFlagsIsSynth = 1 << 8;
constexpr VstInt32 effFlagsNoSoundInStop = 1 << 9;
constexpr VstInt32 effFlagsCanDoubleReplacing = 1 << 12;

// Dispatcher opcodes, host -> plug-in.
constexpr VstInt32 effOpen = 0;            // return 0
constexpr VstInt32 effClose = 1;           // return 0; the plug-in frees itself
constexpr VstInt32 effSetProgram = 2;      // IN value: program
constexpr VstInt32 effGetProgram = 3;      // return current program
constexpr VstInt32 effSetProgramName = 4;  // IN ptr: char[24+] name of the current program
constexpr VstInt32 effGetProgramName = 5;  // OUT ptr: char[24+]
constexpr VstInt32 effGetParamLabel = 6;   // IN index; OUT ptr: char[8+] unit
constexpr VstInt32 effGetParamDisplay = 7; // IN index; OUT ptr: char[8+] value text
constexpr VstInt32 effGetParamName = 8;    // IN index; OUT ptr: char[8+] name
constexpr VstInt32 effSetSampleRate = 10;  // IN opt: sample rate
constexpr VstInt32 effSetBlockSize = 11;   // IN value: block size
constexpr VstInt32 effMainsChanged = 12;   // IN value: 0 off, 1 on
constexpr VstInt32 effEditGetRect = 13;    // OUT ptr: ERect** set by the plug-in
constexpr VstInt32 effEditOpen = 14;       // IN ptr: parent window; return non-zero on success
constexpr VstInt32 effEditClose = 15;      //
constexpr VstInt32 effEditIdle = 19;       //
constexpr VstInt32 effGetChunk = 23; // IN index: 0 bank, 1 program; OUT ptr: void**; return size
constexpr VstInt32 effSetChunk = 24; // IN index: 0 bank, 1 program; value: size; ptr: data
constexpr VstInt32 effProcessEvents = 25;  // IN ptr: VstEvents*
constexpr VstInt32 effCanBeAutomated = 26; // IN index: parameter; return 1 if automatable
constexpr VstInt32 effGetProgramNameIndexed =
    29; // IN index: program; OUT ptr: char[24+]; return 1 if known
constexpr VstInt32 effGetInputProperties =
    33; // IN index: pin; OUT ptr: VstPinProperties*; return 1 if known
constexpr VstInt32 effGetOutputProperties =
    34; // IN index: pin; OUT ptr: VstPinProperties*; return 1 if known
constexpr VstInt32 effGetPlugCategory = 35; // return category
constexpr VstInt32 effSetSpeakerArrangement =
    42; // IN value: VstSpeakerArrangement* inputs; IN ptr: VstSpeakerArrangement* outputs
constexpr VstInt32 effGetEffectName = 45;    // OUT ptr: char[32+]
constexpr VstInt32 effGetVendorString = 47;  // OUT ptr: char[64+]
constexpr VstInt32 effGetProductString = 48; // OUT ptr: char[64+]
constexpr VstInt32 effGetVendorVersion = 49; // return vendor version
constexpr VstInt32 effVendorSpecific = 50;   // index, value, ptr, opt: vendor's own
constexpr VstInt32 effCanDo = 51;       // IN ptr: capability text; return 1 yes, -1 no, 0 unknown
constexpr VstInt32 effGetTailSize = 52; // return tail in samples: 0 unknown, 1 none
constexpr VstInt32 effIdle = 53;        //
constexpr VstInt32 effGetParameterProperties =
    56; // IN index: parameter; OUT ptr: VstParameterProperties*; return 1 if known
constexpr VstInt32 effGetVstVersion = 58; // return 2400 for VST 2.4
constexpr VstInt32 effGetSpeakerArrangement =
    69; // OUT value: VstSpeakerArrangement** inputs; OUT ptr: VstSpeakerArrangement** outputs
constexpr VstInt32 effStartProcess = 71; // processing is about to start (after effMainsChanged 1)
constexpr VstInt32 effStopProcess = 72;  // processing has stopped (before effMainsChanged 0)
constexpr VstInt32 effGetMidiKeyName =
    66; // IN index: channel; IN/OUT ptr: MidiKeyName*; return 1 if the key has a name
constexpr VstInt32 effGetMidiProgramName =
    62; // IN index: channel; IN/OUT ptr: MidiProgramName*; return count
constexpr VstInt32 effGetMidiProgramCategory =
    64; // IN index: channel; IN/OUT ptr: MidiProgramCategory*; return count
constexpr VstInt32 effShellGetNextPlugin =
    70; // OUT ptr: char[64+] name of the next sub-plug-in; return its ID, 0 after the last
constexpr VstInt32 effGetNumMidiInputChannels = 78;  // return MIDI input channels (0..16)
constexpr VstInt32 effGetNumMidiOutputChannels = 79; // return MIDI output channels (0..16)

// effGetPlugCategory's answers that a host acts on.
constexpr VstIntPtr kPlugCategSynth = 2;
constexpr VstIntPtr kPlugCategShell = 10; // a file that holds several plug-ins

// Host callback opcodes, plug-in -> host.
constexpr VstInt32 audioMasterAutomate = 0;       // index: parameter; opt: value
constexpr VstInt32 audioMasterVersion = 1;        // return host VST version
constexpr VstInt32 audioMasterCurrentId = 2;      //
constexpr VstInt32 audioMasterIdle = 3;           //
constexpr VstInt32 audioMasterWantMidi = 6;       // the plug-in wants MIDI events
constexpr VstInt32 audioMasterGetTime = 7;        // value: request flags; return VstTimeInfo*
constexpr VstInt32 audioMasterProcessEvents = 8;  // ptr: VstEvents*
constexpr VstInt32 audioMasterIOChanged = 13;     // channels or initialDelay changed; 1 if taken
constexpr VstInt32 audioMasterNeedIdle = 14;      // the plug-in wants effIdle calls
constexpr VstInt32 audioMasterSizeWindow = 15;    // index: width; value: height; 1 if resized
constexpr VstInt32 audioMasterGetSampleRate = 16; // return the sample rate, rounded
constexpr VstInt32 audioMasterGetBlockSize = 17;  // return the largest block size
constexpr VstInt32 audioMasterGetCurrentProcessLevel = 23; // return a kVstProcessLevel value
constexpr VstInt32 audioMasterGetVendorString = 32;        // OUT ptr: char[64]
constexpr VstInt32 audioMasterGetProductString = 33;       // OUT ptr: char[64]
constexpr VstInt32 audioMasterGetVendorVersion = 34;       // return vendor version
constexpr VstInt32 audioMasterVendorSpecific = 35;         // index, value, ptr, opt: vendor's own
constexpr VstInt32 audioMasterCanDo = 37;                  // ptr: capability text
constexpr VstInt32 audioMasterUpdateDisplay = 42;          // something changed, refresh
constexpr VstInt32 audioMasterBeginEdit = 43;              // index: parameter; a gesture starts
constexpr VstInt32 audioMasterEndEdit = 44;                // index: parameter; the gesture ends
constexpr int kVstMaxVendorStrLen = 64;

struct VstEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32, "VstEvent layout");

constexpr VstInt32 kVstMidiType = 1;

struct VstMidiEvent
{
    VstInt32 type;        // kVstMidiType
    VstInt32 byteSize;    // 32
    VstInt32 deltaFrames; // offset in the block
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4]; // status byte first
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, detune) == 28, "VstMidiEvent layout");

constexpr VstInt32 kVstSysExType = 6;

// A system-exclusive message: `dumpBytes` bytes at `sysexDump`, F0 to F7 included. The bytes
// belong to the sender and stay valid for the call that hands the event over only.
struct VstMidiSysexEvent
{
    VstInt32 type;        // kVstSysExType
    VstInt32 byteSize;    // sizeof(VstMidiSysexEvent)
    VstInt32 deltaFrames; // offset in the block
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};
// 48 bytes on 64-bit systems; 32 on 32-bit ones (dumpBytes at 16, sysexDump at 24).
static_assert(sizeof(VstMidiSysexEvent) == (sizeof(void*) == 8 ? 48 : 32),
              "VstMidiSysexEvent layout");
static_assert(offsetof(VstMidiSysexEvent, deltaFrames) == 8, "VstMidiSysexEvent layout");
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16, "VstMidiSysexEvent layout");
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == (sizeof(void*) == 8 ? 32 : 24),
              "VstMidiSysexEvent layout");

struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2]; // really numEvents entries
};
static_assert(sizeof(VstEvents) == 32, "VstEvents layout");
static_assert(offsetof(VstEvents, reserved) == 8, "VstEvents layout");
static_assert(offsetof(VstEvents, events) == 16, "VstEvents layout");

// The event pointers of a block, `numEvents` of them however many the declaration names: read
// a block's list only through this pointer, never by indexing the declared two-entry array.
inline VstEvent* const* VstEventPointers(const VstEvents& block)
{
    return reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(&block) +
                                              offsetof(VstEvents, events));
}

// Answers to audioMasterGetCurrentProcessLevel.
constexpr VstInt32 kVstProcessLevelUnknown = 0;
constexpr VstInt32 kVstProcessLevelUser = 1;     // the GUI thread
constexpr VstInt32 kVstProcessLevelRealtime = 2; // the audio thread, in real time
constexpr VstInt32 kVstProcessLevelPrefetch = 3;
constexpr VstInt32 kVstProcessLevelOffline = 4; // rendering faster or slower than real time

// VstTimeInfo::flags
constexpr VstInt32 kVstTransportChanged = 1;
constexpr VstInt32 kVstTransportPlaying = 1 << 1;
constexpr VstInt32 kVstNanosValid = 1 << 8;  // nanoSeconds holds the system time
constexpr VstInt32 kVstPpqPosValid = 1 << 9; // ppqPos holds the musical position
constexpr VstInt32 kVstTempoValid = 1 << 10;
constexpr VstInt32 kVstBarsValid = 1 << 11;    // barStartPos holds the last bar's start
constexpr VstInt32 kVstTimeSigValid = 1 << 13; // timeSigNumerator and timeSigDenominator hold it

struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, tempo) == 32, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");

struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};
static_assert(sizeof(ERect) == 8, "ERect layout");
static_assert(offsetof(ERect, left) == 2 && offsetof(ERect, right) == 6, "ERect layout");

// VstPinProperties::flags
constexpr VstInt32 kVstPinIsActive = 1 << 0;
constexpr VstInt32 kVstPinIsStereo = 1 << 1;
constexpr VstInt32 kVstPinUseSpeaker = 1 << 2;

constexpr int kVstMaxLabelLen = 64;
constexpr int kVstMaxShortLabelLen = 8;

struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, flags) == 64, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, shortLabel) == 72, "VstPinProperties layout");

// VstParameterProperties::flags
constexpr VstInt32 kVstParameterIsSwitch = 1 << 0;
constexpr VstInt32 kVstParameterUsesIntegerMinMax = 1 << 1;
constexpr VstInt32 kVstParameterUsesFloatStep = 1 << 2;
constexpr VstInt32 kVstParameterUsesIntStep = 1 << 3;
constexpr VstInt32 kVstParameterSupportsDisplayIndex = 1 << 4;
constexpr VstInt32 kVstParameterSupportsDisplayCategory = 1 << 5;
constexpr VstInt32 kVstParameterCanRamp = 1 << 6;

constexpr int kVstMaxCategLabelLen = 24;

// What a plug-in tells of one parameter (effGetParameterProperties); each group of fields is
// valid only where its flag is set.
struct VstParameterProperties
{
    float stepFloat;      // kVstParameterUsesFloatStep
    float smallStepFloat; //
    float largeStepFloat; //
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;       // kVstParameterUsesIntegerMinMax
    VstInt32 maxInteger;       //
    VstInt32 stepInteger;      // kVstParameterUsesIntStep
    VstInt32 largeStepInteger; //
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;            // kVstParameterSupportsDisplayIndex
    VstInt16 category;                // kVstParameterSupportsDisplayCategory: 1 and up
    VstInt16 numParametersInCategory; //
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, label) == 12, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, shortLabel) == 96, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, displayIndex) == 104,
              "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112,
              "VstParameterProperties layout");

// VstSpeakerArrangement::type: the named layouts used here; others are numbered up to 28.
constexpr VstInt32 kSpeakerArrUserDefined = -2;
constexpr VstInt32 kSpeakerArrEmpty = -1;
constexpr VstInt32 kSpeakerArrMono = 0;
constexpr VstInt32 kSpeakerArrStereo = 1;
// VstSpeakerProperties::type
constexpr VstInt32 kSpeakerM = 0;
constexpr VstInt32 kSpeakerL = 1;
constexpr VstInt32 kSpeakerR = 2;
constexpr VstInt32 kSpeakerUndefined = 0x7fffffff;

constexpr int kVstMaxNameLen = 64;

struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;
    char future[28];
};
static_assert(sizeof(VstSpeakerProperties) == 112, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, name) == 16, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, type) == 80, "VstSpeakerProperties layout");

// A channel layout: `numChannels` speakers. The record declares 8; a host or plug-in with more
// channels allocates room for all of them after the head.
struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8, "VstSpeakerArrangement layout");
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112, "VstSpeakerArrangement layout");

// MidiProgramName::flags
constexpr VstInt32 kMidiIsOmni = 1;

struct MidiProgramName
{
    VstInt32 thisProgramIndex;
    char name[64];
    char midiProgram;
    char midiBankMsb;
    char midiBankLsb;
    char reserved;
    VstInt32 parentCategoryIndex;
    VstInt32 flags;
};
static_assert(sizeof(MidiProgramName) == 80, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, midiProgram) == 68, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, midiBankLsb) == 70, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, parentCategoryIndex) == 72, "MidiProgramName layout");

// A key's name (a drum note's) in a MIDI program, asked with effGetMidiKeyName.
struct MidiKeyName
{
    VstInt32 thisProgramIndex;
    VstInt32 thisKeyNumber;
    char keyName[64];
    VstInt32 reserved;
    VstInt32 flags;
};
static_assert(sizeof(MidiKeyName) == 80, "MidiKeyName layout");
static_assert(offsetof(MidiKeyName, keyName) == 8, "MidiKeyName layout");
static_assert(offsetof(MidiKeyName, flags) == 76, "MidiKeyName layout");

struct MidiProgramCategory
{
    VstInt32 thisCategoryIndex;
    char name[64];
    VstInt32 parentCategoryIndex;
    VstInt32 flags;
};
static_assert(sizeof(MidiProgramCategory) == 76, "MidiProgramCategory layout");
static_assert(offsetof(MidiProgramCategory, parentCategoryIndex) == 68,
              "MidiProgramCategory layout");
