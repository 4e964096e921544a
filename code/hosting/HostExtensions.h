// What a host program may add to the host callback's answers. Without a listener the host
// answers these callbacks with 0, as it always has; a program that installs one on a host
// (CVst2Host::SetExtensions) is asked for each of them and may decline any, which then answers
// 0 as before.
//
// Threads: each call is made on the thread the plug-in calls back from. MIDI output, channel
// and latency changes and the process level come from inside processing, on the audio thread:
// answer at once, without locks or allocation. The editor's size request comes from the host
// thread, inside an editor call.
#pragma once

#include "Vst2Abi.h"

class CVst2Plugin;

// The longest SysEx message the host carries either way, F0 to F7: longer ones are refused
// going in and dropped (counted) coming out.
constexpr long kMaxSysExBytes = 65536;

// One MIDI event a plug-in sent out during a processing call, at its frame in that call's block.
// A SysEx message has its bytes at `sysex` (F0 first), valid until the plug-in's next
// processing call, and data[0] 0xF0; a short message has `sysex` null.
struct SMidiOutEvent
{
    VstInt32 deltaFrames;
    unsigned char data[4]; // status byte first; unused bytes 0
    const unsigned char* sysex = nullptr;
    long sysexSize = 0;
};

class IHostExtensions
{
public:
    // audioMasterProcessEvents. True takes the plug-in's outgoing MIDI events: the host copies
    // them into the plug-in's output list (CVst2Plugin::GetMidiOutput, read after the block)
    // and answers 1; events sent outside the plug-in's processing call are not kept and answer
    // 0. False declines: 0, and nothing is kept.
    virtual bool TakeMidiOutput(CVst2Plugin* plugin);

    // audioMasterIOChanged. Called after the host has read the plug-in's channel counts and
    // initialDelay again, with what it read. True answers 1.
    virtual bool IOChanged(CVst2Plugin* plugin, long inputs, long outputs, long latency);

    // audioMasterSizeWindow: the editor asks for a new size of its window. True when the
    // window was resized, which answers 1.
    virtual bool SizeWindow(CVst2Plugin* plugin, long width, long height);

    // audioMasterGetCurrentProcessLevel. True with `level` set (a kVstProcessLevel value)
    // answers that level.
    virtual bool ProcessLevel(CVst2Plugin* plugin, VstIntPtr& level);

    // audioMasterCanDo with the plug-in's capability text. True with `answer` set (1 yes,
    // -1 no, 0 unknown) answers it. The default answers from DefaultCanDo.
    virtual bool CanDo(CVst2Plugin* plugin, const char* capability, VstIntPtr& answer);

    // What this host really supports with this listener installed: 1 for "sendVstEvents",
    // "sendVstMidiEvent" and "sendVstTimeInfo"; "receiveVstEvents" and "receiveVstMidiEvent"
    // when TakeMidiOutput takes the plug-in's events, "sizeWindow" when the listener handles
    // size requests (HandlesSizeWindow), "offline" when ProcessLevel answers offline; 0 for
    // every other capability.
    VstIntPtr DefaultCanDo(CVst2Plugin* plugin, const char* capability);

    // audioMasterBeginEdit and audioMasterEndEdit: the user starts and ends a gesture on
    // parameter `index` (DPF, LSP and JUCE plug-ins send them around a drag in their editors;
    // the values come as audioMasterAutomate in between). True answers 1. The index is the
    // plug-in's and is not checked.
    virtual bool BeginEdit(CVst2Plugin* plugin, long index);
    virtual bool EndEdit(CVst2Plugin* plugin, long index);

    // audioMasterGetVendorString. True with `vendor` filled (a terminated text in `capacity`
    // bytes, kVstMaxVendorStrLen) answers 1 and hands the plug-in a bounded, terminated copy.
    virtual bool VendorString(CVst2Plugin* plugin, char* vendor, size_t capacity);

    // Whether SizeWindow resizes a window; DefaultCanDo's answer for "sizeWindow".
    virtual bool HandlesSizeWindow() const;

protected:
    ~IHostExtensions() = default;
};
