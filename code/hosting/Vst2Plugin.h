// One hosted VST2 plug-in: its bundle, its AEffect and everything the host learned about it.
//
// Threads (the whole contract is in Vst2Host.h): each group below says where its calls are
// made. A plug-in's host-thread calls come one at a time, and so do its audio-thread calls:
// the text getters share one buffer, and a block's events and processing belong together.
#pragma once

#include "FxFormat.h"
#include "HostExtensions.h"
#include "ChannelLayout.h"
#include "ParameterProperties.h"
#include "ShellPlugins.h"
#include "Vst2Abi.h"
#include "iplugin.h"

#include <vector>

class CVst2Host;

// One input or output port as the plug-in describes it.
struct SIOPortDef
{
    char szName[128];
    long lChannels; // 2 for a stereo pair, 1 for a single pin
};

// A VstEvents block with room for the whole event pool; passed wherever a VstEvents* goes.
struct VstEventsTR
{
    static constexpr int kCapacity = 300;

    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kCapacity];
};
static_assert(offsetof(VstEventsTR, reserved) == offsetof(VstEvents, reserved), "VstEvents head");
static_assert(offsetof(VstEventsTR, events) == offsetof(VstEvents, events), "VstEvents head");

class CVst2Plugin final : public IPlugin
{
public:
    static constexpr int kEventPoolSize = VstEventsTR::kCapacity;
    // The largest counts a loaded plug-in may report; a plug-in beyond them, or with a negative
    // count, is refused at load.
    static constexpr long kMaxChannels = 1024;
    static constexpr long kMaxParameters = 65536;
    static constexpr long kMaxPrograms = 65536;

    CVst2Plugin();
    ~CVst2Plugin();

    // Loading and lifecycle: the host thread, with no processing running in the process.
    bool Load(char* path, CVst2Host* host);
    void GetPortList();
    void FreeLib();
    char* GetName() override;
    int GetState() override;
    bool GetChannels(long& inputs, long& outputs) override;
    // The sub-plug-ins of a shell (effGetPlugCategory answers kPlugCategShell), in the order
    // effShellGetNextPlugin gives them, until it answers 0 (at most nuv::kMaxShellPlugins).
    // False, with `plugins` empty, for a plug-in that is not a shell.
    bool GetShellPlugins(std::vector<SShellPlugin>& plugins);
    // Switches the plug-in off and closes it (effEditClose when its editor is open, then
    // effMainsChanged 0 when it is switched on, effClose), as destruction does, and keeps the
    // object, which from then on sends nothing more to the plug-in and holds no effect. The
    // library's exit handling closes every loaded plug-in this way. A plug-in never switched on
    // is not switched off (DPF asserts on switching off what is not on).
    void CloseEffect();

    // Editor: the host thread (the thread of the GUI event loop that owns the parent window).
    bool OpenEditor(void* parent);
    void GetEditorSize(long& x, long& y, long& width, long& height);
    bool OpenEditor(void* parent, bool& flag, long& value, long& x, long& y, long& width,
                    long& height) override;
    void CloseEditor() override;
    void Idle() override;
    bool HasEditor() override;
    long VendorSpecific(long& handled, long index, long value, char* ptr, float opt) override;

    // Parameters and programs: the host thread. SetParameter and GetParameter also from the
    // audio thread, and either of them while the other thread runs.
    long GetNumParameters() override;
    // What the plug-in tells of parameter `index` (effGetParameterProperties, then
    // effCanBeAutomated; Vst2PluginProperties.cpp). True when it answered the first; false
    // with `properties` empty but for iCanBeAutomated when it did not, and for an index out of
    // range, no plug-in or a plug-in that throws.
    bool GetParameterProperties(long index, SParameterProperties& properties);

    // Channel layouts (Vst2PluginLayout.cpp), the host thread. Offers the layouts of `inputs`
    // and `outputs` channels (effSetSpeakerArrangement: mono, stereo, or that many speakers of
    // a user-defined layout); call it while the plug-in is switched off. True when the plug-in
    // accepts them. GetSpeakerArrangement reads back the layouts the plug-in holds
    // (effGetSpeakerArrangement); false when it does not answer. GetPinProperties reads one
    // pin's properties (effGetInputProperties/effGetOutputProperties); false, with
    // `properties` empty, when it does not answer or `pin` is not one of its pins.
    bool OfferSpeakerArrangement(long inputs, long outputs);
    bool GetSpeakerArrangement(SSpeakerLayout& inputs, SSpeakerLayout& outputs);
    bool GetPinProperties(bool input, long pin, SPinProperties& properties);

    // The name of MIDI key `key` (0..127) of program `program` on MIDI channel `channel`
    // (0..15), as effGetMidiKeyName gives it (drum-note names), into `name`: bounded and
    // terminated. False, with `name` empty, when the plug-in gives none or an argument is out
    // of range (Vst2PluginKeyNames.cpp). The host thread.
    bool GetMidiKeyName(long channel, long program, long key, char* name, size_t capacity);
    void SetParameter(long index, float value) override;
    float GetParameter(long index) override;
    char* GetParameterDisplay(long index) override;
    char* GetParameterName(long index) override;
    char* GetParameterLabel(long index) override;
    long GetNumPrograms() override;
    long GetProgram() override;
    void SetProgram(long program) override;
    char* GetProgramNameByIndex(long index) override;
    long GetNumMidiPrograms() override;
    long GetNumMidiCategories() override;
    char* GetMidiCategory(long index) override;
    char* GetMidiProgram(long index) override;

    // Events and processing: the audio thread, one block at a time; Initialize on the host
    // thread before processing starts, or while it is stopped. EffectIdle: the host thread.
    using IPlugin::ProcessEvents;
    void ProcessEvents(VstEvents* events);
    void ProcessEvents(long count, unsigned long* messages, unsigned long* deltaFrames);
    void ProcessEvents(const std::vector<SMidiMsg>& messages) override;
    void CleanupVstEvents();
    // Prepares the plug-in for processing at `blockSize` frames and `sampleRate` Hz. False, and
    // nothing sent to the plug-in, when either is not positive or no plug-in is loaded. The
    // plug-in was opened at its load: Initialize sends no effOpen. At the first Initialize, a
    // plug-in that asked the host's rate or block size while it was opened at load, and was
    // answered other settings than these (0 among them), is re-created first with its current
    // program and every program's values and name kept, or its bank chunk
    // (Vst2PluginRecreation.cpp); not while its editor is open. False, with the reason in
    // GetInitializeError, when that fails (the plug-in is then closed) or when there is no memory
    // for the buffers (the plug-in is then switched off).
    bool Initialize(long blockSize, float sampleRate) override;
    // Why the last Initialize failed; empty after one that succeeded.
    const char* GetInitializeError() const;
    // The host's part, from the plug-in's audioMasterGetSampleRate (`opcode` 16) or
    // audioMasterGetBlockSize (17): keeps `answer` when the plug-in is being opened at load.
    // Allocates nothing.
    void NoteSettingAnswer(int opcode, VstIntPtr answer);
    // The in-place forms check for themselves: they call nothing unless Initialize succeeded,
    // and never process more frames than its block size.
    float** Process(long frames, long& numOutputs) override;
    float** Process();
    // The direct form and the index form hand the caller's channels and `frames` to the plug-in
    // as they are: the caller makes sure that Initialize succeeded (GetState() is 2) and that
    // `frames` is at most the block size given to it. More frames than that crash real
    // plug-ins, which prepared for the block size only.
    //
    // Channel counts. A plug-in processes as many channels as its record says now, which it may
    // change after its load (audioMasterIOChanged, a speaker arrangement, its switch-on). Every
    // form reads the record's counts at each call and calls nothing when they are more than
    // the arrays it hands over hold: the in-place forms' buffers (made again at Initialize for
    // the counts of then, up to kMaxChannels), m_lNumInputs and m_lNumOutputs arrays for the
    // direct form without counts and the index form, `numInputs` and `numOutputs` for the
    // direct form with them. Such a call silences the outputs it was given and is counted
    // (GetChannelRefusals); the bounded direct form then returns false.
    void Process(float** inputs, float** outputs, long frames);
    // The direct form for arrays of `numInputs` and `numOutputs` channels, which may hold more
    // than the counts of the load. False when nothing was processed: no plug-in or entry, or
    // more channels asked for than these (a plug-in that threw sets m_bCrashed).
    bool Process(float** inputs, long numInputs, float** outputs, long numOutputs, long frames);
    // How many processing calls were not made because the plug-in's counts were more than the
    // arrays held, with the counts of the last of them. The audio thread's figures: read them
    // between blocks.
    long GetChannelRefusals(long& inputs, long& outputs) const;
    // The channel counts the plug-in's record holds now, each within 0..kMaxChannels; 0 and 0
    // without a plug-in. For sizing arrays after Initialize: a plug-in may have changed them
    // since its load.
    void GetChannelsNow(long& inputs, long& outputs);
    void Process(float** channels, long frames, long numInputIndices, long* inputIndices,
                 long numOutputIndices, long* outputIndices) override;
    void EffectIdle();

    // What the plug-in reports about its timing, asked fresh at each call: the latency it
    // reports now (initialDelay, in frames; 0 without a plug-in), and its tail
    // (effGetTailSize: 0 unknown, 1 none, else frames).
    long GetLatency();
    long GetTailSize();

    // The MIDI events the plug-in sent out during the last processing call, in the order sent,
    // each at its frame in that block, when the host's extensions take them (TakeMidiOutput).
    // Emptied at the start of each processing call; at most kMidiOutCapacity are kept, and the
    // events beyond that are counted in GetMidiOutputDropped.
    static constexpr long kMidiOutCapacity = 1024;
    // Only events sent from inside one of this plug-in's processing calls, on the thread that
    // makes it, are kept. SysEx messages (kVstSysExType) are copied, when their size is within
    // kMaxSysExBytes and there is room in the call's kMidiOutSysExCapacity bytes; other SysEx
    // and events of other types are counted as dropped.
    static constexpr long kMidiOutSysExCapacity = 4 * kMaxSysExBytes;
    long GetMidiOutput(const SMidiOutEvent*& events) const;
    long GetMidiOutputDropped() const;
    // The host's part, from the plug-in's audioMasterProcessEvents: keeps the MIDI events of
    // `events` when a processing call of this plug-in runs on the calling thread. False, and
    // nothing kept, outside processing. Allocates nothing.
    bool KeepMidiOutput(const VstEvents* events);

    // State, presets and banks: the host thread. The library shares nothing with processing
    // here; whether a plug-in takes a program or chunk while it processes is its own affair.
    using IPlugin::GetState;
    void* GetState(long& size) override;
    void SetState(void* data, long size) override;
    // The plug-in's ID and whether its state is its chunk or its parameter values.
    nuv::SStateIdentity GetStateIdentity() override;
    long GetChunkSize();
    void* GetChunk();
    long SetChunk(void* data, long size);
    bool GotChunk();
    long GetPresetHeaderSize();
    long GetPresetSize();
    char* WritePresetHeader(char* buffer, long size);
    // Without a path, writes into `buffer`, which holds the size of the last GetPresetSize, and
    // never more than that: when the plug-in's data has grown since (a chunk changes with its
    // parameters), nothing is written, -1 is returned and m_lPresetSize holds the new size.
    long SavePreset(char* path, char* buffer);
    char* ReadPresetHeader(char* buffer, fxProgram* record);
    bool ReadPreset(char* path, char* data, long length);
    float Swap(float value);
    long Swap(long value);
    long GetBankHeaderSize();
    long GetBankSize();
    char* WriteBankHeader(char* buffer, long size);
    bool WriteBank(char* path);
    char* ReadBankHeader(char* buffer, fxBank* record);
    bool ReadBank(char* path);
    // ReadPreset and ReadBank for the files other hosts write: a stored byteSize of total - 8
    // (the VST SDK's) or 0 (JUCE's) is taken as well; every other check stays.
    bool ReadPresetLenient(char* path, char* data, long length);
    bool ReadBankLenient(char* path);

    unsigned long m_ulUniqueID;
    unsigned long m_ulVersion;
    void* m_pBundle; // the platform's bundle reference
    char* m_pChunk;  // the plug-in's memory
    long m_lChunkSize;
    long m_lPresetSize;
    VstPluginMainProc m_pMainEntry;
    bool m_bLoaded;
    AEffect* m_pEffect;
    int m_iState; // 0 constructed, 1 loaded, 2 initialised for processing
    char m_szEffectName[256];
    char m_szVendor[256];
    char m_szProduct[256];
    long m_lNumParams;
    long m_lNumPrograms;
    std::vector<SIOPortDef> m_vctInputPorts;
    std::vector<SIOPortDef> m_vctOutputPorts;
    bool m_bWantsMidi;
    bool m_bMidiRequested;
    bool m_bNeedsIdle;
    float** m_ppInputs;
    float** m_ppOutputs;
    VstEventsTR m_VstEvents;
    float* m_pStateBuffer;
    char m_szText[256];
    bool m_bSwap;
    // The sample rate and block size of the last Initialize, set before its first call into the
    // plug-in; -1 before any. The host answers the plug-in's questions for them with these.
    float m_fSampleRate;
    long m_lBufferSize;
    // The ID of the shell's sub-plug-in this object is, set before Load: the host answers
    // audioMasterCurrentId with it while the entry point and effOpen run (at the load and at a
    // re-creation). 0 for a plug-in loaded whole.
    void SetShellId(VstInt32 id) { m_iShellId = id; }
    VstInt32 GetShellId() const { return m_iShellId; }

private:
    // Where the plug-in writes the texts it is asked for, large enough that a plug-in writing
    // past the lengths VST2 allows still writes into memory of ours; copied out bounded.
    char m_szPluginText[1024];
    VstMidiEvent* m_pEventPool; // the records behind m_VstEvents.events
    // Set by Initialize: the plug-in has a processReplacing entry and the buffer array holds
    // at least its input and its output channels.
    bool m_bInPlaceReady = false;
    // Between an OpenEditor and the CloseEditor after it.
    bool m_bEditorOpen = false;
    // What the plug-in asked, and was answered, for the rate and block size while the load
    // opened it; whether an Initialize has come since the load; the reason of a failed one.
    bool m_bOpeningAtLoad = false;
    bool m_bAskedRateAtOpen = false;
    bool m_bAskedBlockAtOpen = false;
    VstIntPtr m_lRateAnsweredAtOpen = 0;
    VstIntPtr m_lBlockAnsweredAtOpen = 0;
    bool m_bInitialized = false;
    char m_szInitializeError[160] = {};
    // Between the effMainsChanged 1 of an Initialize and the effMainsChanged 0 after it.
    bool m_bSwitchedOn = false;
    // The MIDI output list: kMidiOutCapacity records made at construction, the count of the
    // last processing call and the events it could not keep.
    SMidiOutEvent* m_pMidiOut = nullptr;
    unsigned char* m_pMidiOutSysEx = nullptr; // kMidiOutSysExCapacity bytes
    long m_lMidiOutSysExUsed = 0;
    long m_lMidiOutCount = 0;
    long m_lMidiOutDropped = 0;

    // Whether the record's counts, read once, fit arrays of `inputs` and `outputs` channels;
    // counts the refusal when they do not (NoteChannelRefusal, out of the way of the call).
    bool ChannelsFit(long inputs, long outputs);
    __attribute__((noinline, cold)) void NoteChannelRefusal();

    // Empties the MIDI output list and marks this plug-in as processing on the calling thread
    // for one processing call, whatever form it takes.
    class CProcessingCall;
    // Copies one SysEx event of the plug-in's output into the call's list; false when it is
    // refused (no bytes, too long, no room left).
    bool KeepSysEx(const VstMidiSysexEvent& event);

    VstIntPtr Dispatch(VstInt32 opcode, long index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    // Whether the first Initialize, at these settings, re-creates the plug-in: it asked at its
    // load-time open and was answered otherwise, and its editor is closed.
    bool NeedsRecreation(long blockSize, float sampleRate) const;
    // Closes the plug-in and makes a new instance through the entry point, which is opened and
    // given the old one's programs (values and names) or bank chunk, and its current program;
    // the host answers it the settings of
    // m_fSampleRate and m_lBufferSize. False, with the plug-in closed, and the reason in
    // m_szInitializeError, when the new instance cannot be hosted as the old one was.
    bool Recreate();
    // What a re-creation carries from the old instance to the new one, read and given back.
    struct SKeptProgram;
    struct SKeptState;
    void KeepState(SKeptState& kept);
    void RestoreState(const SKeptState& kept);
    void KeepProgramValues(SKeptProgram& kept);
    void RestoreProgramValues(const SKeptProgram& kept);
    // Keeps `reason` as the reason of the failed Initialize; always false.
    // RefuseInitialize with the reason a re-created instance was refused for, in `text`.
    bool RefuseRecreated(char* text, size_t capacity, const char* reason);
    // Calls the entry point for a new instance into `effect` and checks its record, calling
    // nothing else of it. Null when it may be hosted; else the reason it may not, which may be
    // written into `refusal` (of `capacity` bytes).
    const char* CreateEffect(AEffect*& effect, char* refusal, size_t capacity);
    bool RefuseInitialize(const char* reason);
    // effMainsChanged 0, when the plug-in is switched on; nothing otherwise.
    void SwitchOff();
    // Unloads the bundle's code and releases the bundle, if one is held, and clears m_pBundle:
    // the one place a bundle is given up.
    void ReleaseBundle();
    // Asks the plug-in for a text into `target` (of `capacity` bytes), which keeps its previous
    // text when the plug-in writes none; the result is always terminated within `target`.
    void TextQuery(VstInt32 opcode, long index, char* target, size_t capacity);
    // The answer of a text getter: the plug-in's text for `opcode` in the one text buffer, or an
    // empty text without a plug-in.
    char* TextReply(VstInt32 opcode, long index);

    // Presets and banks: asks for the bank (0) or program (1) chunk into m_pChunk and m_lChunkSize.
    // A negative length is taken as 0, and a length no file can hold is cut to one that every
    // writer still refuses.
    long FetchChunk(long index);
    // The checks and the hand-over of ReadPreset and ReadBank, on bytes already in memory. A
    // caller's preset is converted in place, as ReadPresetHeader converts it; the library's own
    // bytes are read as they are stored.
    // `lenient`: the byteSize rules of the lenient readers.
    bool ApplyPreset(char* buffer, long length, bool convertInPlace, bool lenient = false);
    bool ApplyBank(char* buffer, long length, bool lenient = false);
    // The values of a preset between the plug-in and their stored form, one guarded call each.
    void GetStoredValues(char* values, long count);
    void SetStoredValues(const char* values, long count, bool swap);

    // Last in the object, after everything processing reads: processing calls refused for
    // channel counts beyond the arrays, the counts then, and the shell's sub-plug-in ID.
    long m_lChannelRefusals = 0;
    long m_lRefusedInputs = 0;
    long m_lRefusedOutputs = 0;
    VstInt32 m_iShellId = 0;
};
