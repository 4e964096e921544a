// What a plug-in tells of a parameter beyond its name, unit and text (effGetParameterProperties
// and effCanBeAutomated), kept as it answered: a field is meaningful only where its flag says
// the plug-in gave it, and nothing is filled in for a plug-in that does not answer.
#pragma once

#include "Vst2Abi.h"

struct SParameterProperties
{
    // Whether the plug-in answered effGetParameterProperties (returned non-zero). When false,
    // every field below but iCanBeAutomated is zero or empty: not known, not guessed.
    bool bAnswered = false;
    VstInt32 flags = 0; // kVstParameter*
    // kVstParameterIsSwitch: the parameter is on or off.
    bool IsSwitch() const { return (flags & kVstParameterIsSwitch) != 0; }
    // kVstParameterUsesIntegerMinMax: an integer range, minInteger..maxInteger.
    bool HasIntegerRange() const { return (flags & kVstParameterUsesIntegerMinMax) != 0; }
    int minInteger = 0;
    int maxInteger = 0;
    // kVstParameterUsesIntStep / kVstParameterUsesFloatStep: stepped, by these amounts.
    bool HasIntegerStep() const { return (flags & kVstParameterUsesIntStep) != 0; }
    int stepInteger = 0;
    int largeStepInteger = 0;
    bool HasFloatStep() const { return (flags & kVstParameterUsesFloatStep) != 0; }
    float stepFloat = 0.0f;
    float smallStepFloat = 0.0f;
    float largeStepFloat = 0.0f;
    bool CanRamp() const { return (flags & kVstParameterCanRamp) != 0; }
    // Bounded, terminated copies of the plug-in's texts (may be empty even when answered).
    char szLabel[kVstMaxLabelLen + 1] = {};
    char szShortLabel[kVstMaxShortLabelLen + 1] = {};
    // kVstParameterSupportsDisplayIndex: where a host shows it among the parameters.
    bool HasDisplayIndex() const { return (flags & kVstParameterSupportsDisplayIndex) != 0; }
    int displayIndex = 0;
    // kVstParameterSupportsDisplayCategory: its category, 1 and up, and the category's size.
    bool HasCategory() const { return (flags & kVstParameterSupportsDisplayCategory) != 0; }
    int category = 0;
    int numParametersInCategory = 0;
    char szCategoryLabel[kVstMaxCategLabelLen + 1] = {};
    // effCanBeAutomated's answer as given: 1 yes, 0 no or no answer (the opcode does not tell
    // them apart), -1 not asked (no plug-in, or it crashed).
    int iCanBeAutomated = -1;
};
