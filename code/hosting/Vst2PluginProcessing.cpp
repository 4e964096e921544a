// MIDI events and audio: the event pool filled for a delivery, Initialize with its buffers, and
// the processing forms.
#include "Vst2Plugin.h"

#include "PluginCallGuard.h"
#include "PluginText.h"

#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Events and processing

void CVst2Plugin::ProcessEvents(VstEvents* events)
{
    if (m_bWantsMidi && m_pEffect && events && events->numEvents > 0)
        Dispatch(effProcessEvents, 0, 0, events);
}

namespace
{
// Fills one pool record for a MIDI message: its type, size, frame offset, bytes and detune.
// Its other fields were zeroed with the pool and are not the plug-in's to change. The records
// are reached through the pool, never through the block's pointers, which a plug-in could
// change.
inline void FillMidiRecord(VstMidiEvent& record, unsigned long message, VstInt32 deltaFrames)
{
    // Two stores: type, size, frame offset and the zero flags; then the bytes, status byte
    // first, the zero detune and the three zero bytes behind it.
    const VstInt32 head[4] = {kVstMidiType, static_cast<VstInt32>(sizeof(VstMidiEvent)),
                              deltaFrames, 0};
    const unsigned char tail[8] = {static_cast<unsigned char>(message & 0xff),
                                   static_cast<unsigned char>((message >> 8) & 0xff),
                                   static_cast<unsigned char>((message >> 16) & 0xff),
                                   static_cast<unsigned char>((message >> 24) & 0xff),
                                   0,
                                   0,
                                   0,
                                   0};
    static_assert(offsetof(VstMidiEvent, flags) + sizeof(VstInt32) == sizeof(head), "head");
    static_assert(offsetof(VstMidiEvent, reserved2) + 1 == offsetof(VstMidiEvent, midiData) + 8,
                  "tail");
    memcpy(&record, head, sizeof(head));
    memcpy(record.midiData, tail, sizeof(tail));
}
} // namespace

void CVst2Plugin::ProcessEvents(long count, unsigned long* messages, unsigned long* deltaFrames)
{
    if (count == 0 || !messages || !m_pEventPool)
    {
        m_VstEvents.numEvents = 0;
        return;
    }
    const long n = std::min<long>(std::max<long>(count, 0), kEventPoolSize);
    // The loop works on locals only: the character stores of a fill could alias members, which
    // would then be read again for every record. Without frame offsets every record reads the
    // same zero.
    static const unsigned long kNoDelta = 0;
    const unsigned long* delta = deltaFrames ? deltaFrames : &kNoDelta;
    const long deltaStep = deltaFrames ? 1 : 0;
    VstMidiEvent* record = m_pEventPool;
    for (const unsigned long* message = messages; message != messages + n; ++message)
    {
        FillMidiRecord(*record++, *message, static_cast<VstInt32>(static_cast<uint32_t>(*delta)));
        delta += deltaStep;
    }
    m_VstEvents.numEvents = static_cast<VstInt32>(n);
    if (m_bWantsMidi && m_pEffect && m_VstEvents.numEvents > 0)
        Dispatch(effProcessEvents, 0, 0, &m_VstEvents);
}

void CVst2Plugin::ProcessEvents(const std::vector<SMidiMsg>& messages)
{
    if (!m_bWantsMidi || !m_pEventPool) return;
    // Locals only in the loop, as above.
    const SMidiMsg* const first = messages.data();
    const SMidiMsg* const end = first + std::min<size_t>(messages.size(), kEventPoolSize);
    const long master = m_lMasterIndex;
    VstMidiEvent* const pool = m_pEventPool;
    long filled = 0;
    for (const SMidiMsg* message = first; message != end; ++message)
    {
        if (message->lTarget >= 0 && message->lTarget != master) continue;
        FillMidiRecord(pool[filled++], message->ulMsg, 0);
    }
    m_VstEvents.numEvents = static_cast<VstInt32>(filled);
    if (filled > 0 && m_pEffect) Dispatch(effProcessEvents, 0, 0, &m_VstEvents);
}

void CVst2Plugin::CleanupVstEvents()
{
    for (VstEvent*& event : m_VstEvents.events)
        event = nullptr;
    delete[] m_pEventPool;
    m_pEventPool = nullptr;
}

bool CVst2Plugin::Initialize(long blockSize, float sampleRate)
{
    if (!m_pEffect) return false;
    // A running plug-in is switched off before its rate or block size change.
    if (m_iState == 2)
    {
        Dispatch(effMainsChanged, 0, 0);
        m_iState = 1;
    }
    // The host answers audioMasterGetSampleRate and audioMasterGetBlockSize with these from now.
    m_fSampleRate = sampleRate;
    m_lBufferSize = blockSize;
    Dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    Dispatch(effSetBlockSize, 0, blockSize);
    Dispatch(effOpen);
    // Plug-ins that build their processing only at effOpen learn the settings only now.
    Dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    Dispatch(effSetBlockSize, 0, blockSize);

    // The one buffer array is the plug-in's input and output array: give it room for both.
    // Without memory for it the plug-in stays switched off, with no buffers.
    m_lInputChannels = std::max(m_lInputChannels, m_lNumInputs);
    m_lOutputChannels = std::max(m_lOutputChannels, m_lNumOutputs);
    CreateMyOutputs(blockSize);
    if (!m_ppOutputBuffers) return false;

    Dispatch(effMainsChanged, 0, 1);
    m_iState = 2;
    return true;
}

float** CVst2Plugin::Process(long frames, long& numOutputs)
{
    numOutputs = m_lNumOutputs;
    if (m_iState != 2 || !m_pEffect || !m_pEffect->processReplacing) return m_ppOutputBuffers;
    // Never more channels or frames than the buffers hold.
    const bool buffersFit = m_ppOutputBuffers && m_lNumOutputBuffers >= m_lNumInputs &&
                            m_lNumOutputBuffers >= m_lNumOutputs;
    if (!buffersFit) return m_ppOutputBuffers;
    const long fitting = std::max(0L, std::min(frames, m_lBlockSize));
    nuv::GuardedCall(m_bCrashed,
                     [&]
                     {
                         m_pEffect->processReplacing(m_pEffect, m_ppOutputBuffers,
                                                     m_ppOutputBuffers,
                                                     static_cast<VstInt32>(fitting));
                     });
    return m_ppOutputBuffers;
}

float** CVst2Plugin::Process()
{
    long outputs = 0;
    return Process(m_lBlockSize, outputs);
}

void CVst2Plugin::Process(float** inputs, float** outputs, long frames)
{
    if (!m_pEffect || !m_pEffect->processReplacing) return;
    nuv::GuardedCall(m_bCrashed,
                     [&] {
                         m_pEffect->processReplacing(m_pEffect, inputs, outputs,
                                                     static_cast<VstInt32>(frames));
                     });
}

void CVst2Plugin::Process(float** channels, long frames, long numInputIndices, long* inputIndices,
                          long numOutputIndices, long* outputIndices)
{
    if (m_iState != 2 || !m_pEffect || !m_pEffect->processReplacing) return;
    if (numInputIndices >= m_lNumInputs)
        for (long c = 0; c < m_lNumInputs; ++c)
            m_ppInputs[c] = channels[inputIndices[c]];
    if (numOutputIndices >= m_lNumOutputs)
        for (long c = 0; c < m_lNumOutputs; ++c)
            m_ppOutputs[c] = channels[outputIndices[c]];
    // A side that no call has given channels yet has nothing the plug-in could use.
    for (long c = 0; c < m_lNumInputs; ++c)
        if (!m_ppInputs[c]) return;
    for (long c = 0; c < m_lNumOutputs; ++c)
        if (!m_ppOutputs[c]) return;
    nuv::GuardedCall(m_bCrashed,
                     [&]
                     {
                         m_pEffect->processReplacing(m_pEffect, m_ppInputs, m_ppOutputs,
                                                     static_cast<VstInt32>(frames));
                     });
}

void CVst2Plugin::EffectIdle()
{
    if (m_bNeedsIdle && m_pEffect) Dispatch(effIdle);
}
