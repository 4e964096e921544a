// The re-creation of a plug-in at its first Initialize. Every plug-in is opened as it loads, and
// plug-ins built with DPF ask the host's rate and block size there, once, to build their
// processing object; a host that learns its settings only when it initialises has answered the
// open with other ones (or with 0, which DPF takes for 44.1 kHz), and a plug-in that does not
// take a later effSetSampleRate into account would then play at the wrong pitch. Such a plug-in
// is closed and made anew through its entry point (its code stays loaded), with its current
// program and every program's values and name kept (or its bank chunk), as a bank keeps them,
// while the host answers the settings of the Initialize.
#include "Vst2Plugin.h"

#include "AEffectCheck.h"
#include "FxFormat.h"
#include "HostRegistry.h"
#include "PluginCallGuard.h"
#include "PluginText.h"
#include "Vst2Host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// What the closed instance held and the new one is given: its current program, and the bank
// chunk of a plug-in that keeps its state in chunks, else every program's values and name, as
// a bank keeps them.
struct CVst2Plugin::SKeptProgram
{
    std::vector<float> values;
    char name[nuv::kPresetNameSize] = {};
};

struct CVst2Plugin::SKeptState
{
    long program = -1;
    std::vector<char> chunk;
    bool fromChunk = false;
    // One per program (numPrograms of them), or the current values alone for a plug-in without
    // programs.
    std::vector<SKeptProgram> programs;
    bool allPrograms = false;
};

namespace
{
// The most values kept for a re-creation: 64 MB. A plug-in of more programs times parameters
// keeps only its current program's values.
constexpr long kMostKeptValues = 16L * 1024 * 1024;
} // namespace

namespace
{
// The refusal of a re-created instance in `text`, cut to its `capacity` when the reason is long.
const char* RecreatedRefusal(char* text, size_t capacity, const char* reason)
{
    if (snprintf(text, capacity, "re-created for its rate, the plug-in was refused: %s", reason) <
        0)
        text[0] = 0;
    return text;
}
} // namespace

bool CVst2Plugin::RefuseRecreated(char* text, size_t capacity, const char* reason)
{
    return RefuseInitialize(RecreatedRefusal(text, capacity, reason));
}

void CVst2Plugin::NoteSettingAnswer(int opcode, VstIntPtr answer)
{
    if (!m_bOpeningAtLoad) return;
    if (opcode == audioMasterGetSampleRate)
    {
        m_bAskedRateAtOpen = true;
        m_lRateAnsweredAtOpen = answer;
    }
    else if (opcode == audioMasterGetBlockSize)
    {
        m_bAskedBlockAtOpen = true;
        m_lBlockAnsweredAtOpen = answer;
    }
}

const char* CVst2Plugin::GetInitializeError() const
{
    return m_szInitializeError;
}

bool CVst2Plugin::RefuseInitialize(const char* reason)
{
    nuv::CopyBounded(m_szInitializeError, sizeof(m_szInitializeError), reason, strlen(reason) + 1);
    return false;
}

bool CVst2Plugin::NeedsRecreation(long blockSize, float sampleRate) const
{
    // An open editor draws the instance it was opened on: that one stays.
    if (m_bEditorOpen || !m_pEffect || !m_pMainEntry) return false;
    // The same rounding as the host's answer.
    const VstIntPtr rate = sampleRate > 0.0f ? static_cast<VstIntPtr>(std::lround(sampleRate)) : 0;
    return (m_bAskedRateAtOpen && m_lRateAnsweredAtOpen != rate) ||
           (m_bAskedBlockAtOpen && m_lBlockAnsweredAtOpen != static_cast<VstIntPtr>(blockSize));
}

void CVst2Plugin::KeepProgramValues(SKeptProgram& kept)
{
    kept.values.resize(static_cast<size_t>(m_lNumParams));
    for (long i = 0; i < m_lNumParams; ++i)
        kept.values[static_cast<size_t>(i)] = GetParameter(i);
}

void CVst2Plugin::KeepState(SKeptState& kept)
{
    kept.program = m_lNumPrograms > 0 ? GetProgram() : -1;
    if (m_pEffect->flags & effFlagsProgramChunks)
    {
        FetchChunk(0);
        if (m_pChunk && m_lChunkSize > 0)
        {
            kept.chunk.assign(m_pChunk, m_pChunk + m_lChunkSize);
            kept.fromChunk = true;
        }
        // The plug-in's memory goes with the instance.
        m_pChunk = nullptr;
        m_lChunkSize = 0;
    }
    // A chunk plug-in that gives no chunk keeps its parameters at least.
    if (kept.fromChunk) return;
    // Every program, when the plug-in names a current one among them and they fit.
    kept.allPrograms = kept.program >= 0 && kept.program < m_lNumPrograms &&
                       m_lNumParams <= kMostKeptValues / m_lNumPrograms;
    if (!kept.allPrograms)
    {
        kept.programs.resize(1);
        KeepProgramValues(kept.programs[0]);
        return;
    }
    kept.programs.resize(static_cast<size_t>(m_lNumPrograms));
    for (long p = 0; p < m_lNumPrograms; ++p)
    {
        SKeptProgram& program = kept.programs[static_cast<size_t>(p)];
        SetProgram(p);
        KeepProgramValues(program);
        nuv::CopyBounded(program.name, sizeof(program.name), GetProgramNameByIndex(p),
                         sizeof(m_szText));
    }
    SetProgram(kept.program);
}

void CVst2Plugin::RestoreProgramValues(const SKeptProgram& kept)
{
    // Only the values the new instance does not already hold: a value set again is not always
    // a value kept (Nekobi's tuning, set to the value it reports at its start, moves the pitch
    // by a third).
    for (size_t i = 0; i < kept.values.size(); ++i)
        if (GetParameter(static_cast<long>(i)) != kept.values[i])
            SetParameter(static_cast<long>(i), kept.values[i]);
}

void CVst2Plugin::RestoreState(const SKeptState& kept)
{
    if (kept.fromChunk)
    {
        // The program first: selecting it loads its stored values, which the chunk replaces.
        if (kept.program >= 0) SetProgram(kept.program);
        Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(kept.chunk.size()),
                 const_cast<char*>(kept.chunk.data()));
        return;
    }
    if (!kept.allPrograms)
    {
        if (kept.program >= 0) SetProgram(kept.program);
        if (!kept.programs.empty()) RestoreProgramValues(kept.programs[0]);
        return;
    }
    // Every program as it was, its name included; the current one last, so that it stays
    // selected with its values.
    const long count = static_cast<long>(kept.programs.size());
    for (long step = 1; step <= count; ++step)
    {
        const long p = (kept.program + step) % count;
        const SKeptProgram& program = kept.programs[static_cast<size_t>(p)];
        SetProgram(p);
        RestoreProgramValues(program);
        if (strncmp(GetProgramNameByIndex(p), program.name, sizeof(program.name)) != 0)
        {
            char name[sizeof(program.name)];
            memcpy(name, program.name, sizeof(name));
            Dispatch(effSetProgramName, 0, 0, name);
        }
    }
}

bool CVst2Plugin::Recreate()
{
    SKeptState kept;
    try
    {
        KeepState(kept);
    }
    catch (const std::bad_alloc&)
    {
        // Nothing is closed yet: the plug-in stays as it is, at the settings of its open.
        if (kept.program >= 0 && kept.allPrograms) SetProgram(kept.program);
        return RefuseInitialize("no memory to keep the plug-in's state for its re-creation");
    }

    AEffect* const old = m_pEffect;
    // Re-created only before its first start: it was never switched on, so it is only closed.
    // From here the object holds no effect.
    CloseEffect();
    nuv::RememberCallbackOwner(old);

    // The entry point finds this object by its null effect, and the host answers it the rate
    // and block size of this Initialize.
    AEffect* effect = nullptr;
    char refusal[128] = {};
    const char* reason = CreateEffect(effect, refusal, sizeof(refusal));
    char text[sizeof(m_szInitializeError)];
    if (reason)
    {
        // A record that fails the checks is not called: the plug-in stays closed.
        return RefuseRecreated(text, sizeof(text), reason);
    }
    m_pEffect = effect;
    {
        const nuv::CShellLoadScope asked(nullptr, this, m_iShellId);
        Dispatch(effOpen);
    }

    // The host's buffers and port lists were made for the counts of the load.
    if (!nuv::AEffectRefusal(*m_pEffect, refusal, sizeof(refusal)))
    {
        const struct
        {
            const char* name;
            VstInt32 now;
            long atLoad;
        } counts[] = {
            {"numInputs", m_pEffect->numInputs, m_lNumInputs},
            {"numOutputs", m_pEffect->numOutputs, m_lNumOutputs},
            {"numParams", m_pEffect->numParams, m_lNumParams},
            {"numPrograms", m_pEffect->numPrograms, m_lNumPrograms},
        };
        for (const auto& count : counts)
        {
            if (count.now == count.atLoad) continue;
            snprintf(refusal, sizeof(refusal), "%s %d, %ld at load", count.name,
                     static_cast<int>(count.now), count.atLoad);
            break;
        }
    }
    if (refusal[0])
    {
        CloseEffect();
        nuv::RememberCallbackOwner(effect);
        return RefuseRecreated(text, sizeof(text), refusal);
    }
    nuv::RememberCallbackOwner(effect);

    RestoreState(kept);
    return true;
}
