// The re-creation of a plug-in at its first Initialize. Every plug-in is opened as it loads, and
// plug-ins built with DPF ask the host's rate and block size there, once, to build their
// processing object; a host that learns its settings only when it initialises has answered the
// open with other ones (or with 0, which DPF takes for 44.1 kHz), and a plug-in that does not
// take a later effSetSampleRate into account would then play at the wrong pitch. Such a plug-in
// is closed and made anew through its entry point (its code stays loaded), with its program and
// values kept, while the host answers the settings of the Initialize.
#include "Vst2Plugin.h"

#include "AEffectCheck.h"
#include "HostRegistry.h"
#include "PluginCallGuard.h"
#include "PluginText.h"
#include "Vst2Host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// What the closed instance held and the new one is given: the program, and the bank chunk of a
// plug-in that keeps its state in chunks, else every parameter's value.
struct SKeptState
{
    long program = -1;
    std::vector<char> chunk;
    std::vector<float> values;
    bool fromChunk = false;
};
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

bool CVst2Plugin::Recreate()
{
    SKeptState kept;
    try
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
        if (!kept.fromChunk)
        {
            kept.values.resize(static_cast<size_t>(m_lNumParams));
            for (long i = 0; i < m_lNumParams; ++i)
                kept.values[static_cast<size_t>(i)] = GetParameter(i);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Nothing is closed yet: the plug-in stays as it is, at the settings of its open.
        return RefuseInitialize("no memory to keep the plug-in's state for its re-creation");
    }

    AEffect* const old = m_pEffect;
    // Re-created only before its first start: it was never switched on, so it is only closed.
    // From here the object holds no effect.
    CloseEffect(false);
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
    Dispatch(effOpen);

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

    // The program first: selecting it loads its stored values, which the kept ones replace.
    if (kept.program >= 0) SetProgram(kept.program);
    if (kept.fromChunk)
        Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(kept.chunk.size()), kept.chunk.data());
    // Only the values the new instance does not already hold: a value set again is not always
    // a value kept (Nekobi's tuning, set to the value it reports at its start, moves the pitch
    // by a third).
    for (size_t i = 0; i < kept.values.size(); ++i)
        if (GetParameter(static_cast<long>(i)) != kept.values[i])
            SetParameter(static_cast<long>(i), kept.values[i]);
    return true;
}
