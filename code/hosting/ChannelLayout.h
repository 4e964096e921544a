// What a plug-in tells of its audio pins (effGetInputProperties/effGetOutputProperties) and
// the channel layouts negotiated with it (effSetSpeakerArrangement, effGetSpeakerArrangement),
// kept as it answered, texts bounded and terminated.
#pragma once

#include "Vst2Abi.h"

// One input or output pin.
struct SPinProperties
{
    bool bAnswered = false;       // the plug-in answered for this pin; else everything is empty
    VstInt32 flags = 0;           // kVstPinIsActive, kVstPinIsStereo, kVstPinUseSpeaker
    VstInt32 arrangementType = 0; // a kSpeakerArr* type, meaningful with kVstPinUseSpeaker
    char szLabel[kVstMaxLabelLen + 1] = {};
    char szShortLabel[kVstMaxShortLabelLen + 1] = {};
    bool IsActive() const { return (flags & kVstPinIsActive) != 0; }
    bool IsStereo() const { return (flags & kVstPinIsStereo) != 0; }
    bool UsesSpeaker() const { return (flags & kVstPinUseSpeaker) != 0; }
};

// A layout as a plug-in reports it: its type and channel count (nothing when not answered).
struct SSpeakerLayout
{
    bool bAnswered = false;
    VstInt32 type = kSpeakerArrEmpty;
    long lChannels = 0;
};
