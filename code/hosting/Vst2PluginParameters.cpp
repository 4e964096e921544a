// Parameters, programs and MIDI program names: counts, values and the texts that land in
// the object's one text buffer.
#include "Vst2Plugin.h"

#include "PluginCallGuard.h"
#include "PluginText.h"

#include <cstdio>

namespace
{
// The answer of the MIDI text getters without a plug-in: an empty string apart from the text
// buffer.
char* EmptyText()
{
    // Static, so the pointer stays valid after the return; the terminator is set again on each
    // call because a caller gets it as writable text.
    static char empty[1];
    empty[0] = 0;
    return empty;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Parameters and programs

char* CVst2Plugin::TextReply(VstInt32 opcode, long index)
{
    // Both branches leave their answer in m_szText, so a later text getter overwrites it: a caller
    // that needs a name and a label together must copy the first before asking for the second.
    if (m_pEffect)
        TextQuery(opcode, index, m_szText, sizeof(m_szText));
    else
        m_szText[0] = 0;
    return m_szText;
}

// Returns -1 when the gate is closed as well as without a plug-in, so callers that compute sizes
// from the count clamp it to 0 first.
long CVst2Plugin::GetNumParameters()
{
    // Around every read of the plug-in's record from a thread other than the host's: at exit
    // the record is closed and freed.
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return -1;
    return m_pEffect ? m_pEffect->numParams : -1;
}

void CVst2Plugin::SetParameter(long index, float value)
{
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return;
    // One local copy serves the check and the call, so both use the same record.
    AEffect* const effect = m_pEffect;
    if (!effect || !effect->setParameter) return;
    nuv::GuardedCall(m_bCrashed,
                     [=] { effect->setParameter(effect, static_cast<VstInt32>(index), value); });
}

float CVst2Plugin::GetParameter(long index)
{
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return 0.0f;
    AEffect* const effect = m_pEffect;
    if (!effect || !effect->getParameter) return 0.0f;
    // The 0.0f handed to the guard is the value returned when the plug-in's call throws.
    return nuv::GuardedCall(m_bCrashed, 0.0f,
                            [=]
                            { return effect->getParameter(effect, static_cast<VstInt32>(index)); });
}

char* CVst2Plugin::GetParameterDisplay(long index)
{
    return TextReply(effGetParamDisplay, index);
}

char* CVst2Plugin::GetParameterName(long index)
{
    return TextReply(effGetParamName, index);
}

char* CVst2Plugin::GetParameterLabel(long index)
{
    return TextReply(effGetParamLabel, index);
}

long CVst2Plugin::GetNumPrograms()
{
    return m_pEffect ? m_pEffect->numPrograms : -1;
}

long CVst2Plugin::GetProgram()
{
    return m_pEffect ? static_cast<long>(Dispatch(effGetProgram)) : -1;
}

void CVst2Plugin::SetProgram(long program)
{
    // The program number travels in the value argument, with the index left at 0.
    if (m_pEffect) Dispatch(effSetProgram, 0, program);
}

char* CVst2Plugin::GetProgramNameByIndex(long index)
{
    return TextReply(effGetProgramNameIndexed, index);
}

long CVst2Plugin::GetNumMidiPrograms()
{
    if (!m_pEffect) return -1;
    // The count is the return value of a query for program 0; the record only gives the plug-in
    // somewhere to write and is then dropped.
    MidiProgramName program{};
    program.thisProgramIndex = 0;
    program.flags = kMidiIsOmni;
    return static_cast<long>(Dispatch(effGetMidiProgramName, 0, 0, &program));
}

long CVst2Plugin::GetNumMidiCategories()
{
    if (!m_pEffect) return -1;
    MidiProgramCategory category{};
    return static_cast<long>(Dispatch(effGetMidiProgramCategory, 0, 0, &category));
}

char* CVst2Plugin::GetMidiCategory(long index)
{
    if (!m_pEffect) return EmptyText();
    MidiProgramCategory category{};
    Dispatch(effGetMidiProgramCategory, index, 0, &category);
    // The record starts zeroed, so a plug-in that fills in nothing yields an empty string.
    nuv::CopyBounded(m_szText, sizeof(m_szText), category.name, sizeof(category.name));
    return m_szText;
}

char* CVst2Plugin::GetMidiProgram(long index)
{
    if (!m_pEffect) return EmptyText();
    MidiProgramName program{};
    program.flags = kMidiIsOmni;
    Dispatch(effGetMidiProgramName, index, 0, &program);

    MidiProgramCategory category{};
    // Asked only for the number of categories, which bounds the parent index below.
    const long categories = static_cast<long>(Dispatch(effGetMidiProgramCategory, 0, 0, &category));

    // The dash stays when the parent is out of range: with 3 categories, parents -1 and 3 keep it,
    // while 2 is looked up.
    char categoryText[sizeof(category.name)] = "-";
    const long parent = program.parentCategoryIndex;
    if (parent >= 0 && parent < categories)
    {
        // Cleared so that nothing from the counting query for category 0 shows up under the
        // parent's name.
        category = MidiProgramCategory{};
        Dispatch(effGetMidiProgramCategory, parent, 0, &category);
        nuv::CopyBounded(categoryText, sizeof(categoryText), category.name, sizeof(category.name));
    }
    char programName[sizeof(program.name)];
    nuv::CopyBounded(programName, sizeof(programName), program.name, sizeof(program.name));
    // Category "Keys", bank bytes 0 and 0xFF and program "Piano" give " Keys ; ? ; 0 ; -1 ; Piano
    // "; the signed char casts keep 0xFF at -1 even where plain char is unsigned.
    snprintf(m_szText, sizeof(m_szText), " %s ; ? ; %d ; %d ; %s ", categoryText,
             static_cast<int>(static_cast<signed char>(program.midiBankLsb)),
             static_cast<int>(static_cast<signed char>(program.midiBankMsb)), programName);
    return m_szText;
}
