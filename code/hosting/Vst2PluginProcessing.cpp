// MIDI events and audio: the event pool filled for a delivery, Initialize with its buffers, and
// the processing forms.
#include "Vst2Plugin.h"

#include "PluginCallGuard.h"
#include "PluginText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------------------------
// MIDI output

namespace
{
// The plug-in whose processing call runs on this thread, or null: a plug-in's outgoing events
// are kept only from inside its own processing, where the list belongs to that thread alone.
thread_local const CVst2Plugin* tProcessing = nullptr;
} // namespace

class CVst2Plugin::CProcessingCall
{
public:
    explicit CProcessingCall(CVst2Plugin& plugin) : m_pOuter(tProcessing)
    {
        plugin.m_lMidiOutCount = 0;
        plugin.m_lMidiOutDropped = 0;
        plugin.m_lMidiOutSysExUsed = 0;
        tProcessing = &plugin;
    }
    ~CProcessingCall() { tProcessing = m_pOuter; }
    CProcessingCall(const CProcessingCall&) = delete;
    CProcessingCall& operator=(const CProcessingCall&) = delete;

private:
    const CVst2Plugin* m_pOuter; // a plug-in processing inside another's processing
};

bool CVst2Plugin::KeepMidiOutput(const VstEvents* events)
{
    if (tProcessing != this || !m_pMidiOut) return false;
    if (!events) return true;
    VstEvent* const* const list = VstEventPointers(*events);
    for (VstInt32 i = 0; i < events->numEvents; ++i)
    {
        if (m_lMidiOutCount >= kMidiOutCapacity)
        {
            m_lMidiOutDropped += events->numEvents - i; // the rest is not even looked at
            break;
        }
        const VstEvent* event = list[i];
        if (event && event->type == kVstSysExType)
        {
            if (!KeepSysEx(*reinterpret_cast<const VstMidiSysexEvent*>(event))) ++m_lMidiOutDropped;
            continue;
        }
        if (!event || event->type != kVstMidiType)
        {
            ++m_lMidiOutDropped;
            continue;
        }
        const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(event);
        SMidiOutEvent& kept = m_pMidiOut[m_lMidiOutCount++];
        kept.deltaFrames = midi->deltaFrames;
        memcpy(kept.data, midi->midiData, sizeof(kept.data));
        kept.sysex = nullptr;
        kept.sysexSize = 0;
    }
    return true;
}

bool CVst2Plugin::KeepSysEx(const VstMidiSysexEvent& event)
{
    // The plug-in's record is read no further than its declared layout, and its bytes no
    // further than dumpBytes, once that is within the bounds and the room left.
    if (!m_pMidiOutSysEx || !event.sysexDump || event.dumpBytes < 1 ||
        event.dumpBytes > kMaxSysExBytes ||
        event.dumpBytes > kMidiOutSysExCapacity - m_lMidiOutSysExUsed)
        return false;
    unsigned char* bytes = m_pMidiOutSysEx + m_lMidiOutSysExUsed;
    memcpy(bytes, event.sysexDump, static_cast<size_t>(event.dumpBytes));
    m_lMidiOutSysExUsed += event.dumpBytes;
    SMidiOutEvent& kept = m_pMidiOut[m_lMidiOutCount++];
    kept.deltaFrames = event.deltaFrames;
    memset(kept.data, 0, sizeof(kept.data));
    kept.data[0] = 0xF0;
    kept.sysex = bytes;
    kept.sysexSize = event.dumpBytes;
    return true;
}

long CVst2Plugin::GetMidiOutput(const SMidiOutEvent*& events) const
{
    events = m_pMidiOut;
    return m_lMidiOutCount;
}

long CVst2Plugin::GetMidiOutputDropped() const
{
    return m_lMidiOutDropped;
}

// ---------------------------------------------------------------------------------------------
// Events and processing

void CVst2Plugin::ProcessEvents(VstEvents* events)
{
    if (nuv::FlagIsSet(m_bWantsMidi) && m_pEffect && events && events->numEvents > 0)
        Dispatch(effProcessEvents, 0, 0, events);
}

namespace
{
// Four 32-bit lanes stored at once: half a record. The head holds the type, size, frame offset
// and flags; the tail the note length and offset, the bytes, detune and the bytes after it.
typedef VstInt32 RecordHalf __attribute__((vector_size(16)));
static_assert(2 * sizeof(RecordHalf) == sizeof(VstMidiEvent), "two halves make a record");
static_assert(offsetof(VstMidiEvent, deltaFrames) == 2 * sizeof(VstInt32), "lane 2 of the head");
static_assert(offsetof(VstMidiEvent, midiData) == sizeof(RecordHalf) + 2 * sizeof(VstInt32),
              "lane 2 of the tail");

// The four bytes of a packed message, status byte first, as they lie in a record.
inline VstInt32 MidiBytes(unsigned long message)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(message & 0xff),
                                    static_cast<unsigned char>((message >> 8) & 0xff),
                                    static_cast<unsigned char>((message >> 16) & 0xff),
                                    static_cast<unsigned char>((message >> 24) & 0xff)};
    VstInt32 lane;
    memcpy(&lane, bytes, sizeof(lane));
    return lane;
}

// Fills one pool record for a MIDI message in two 16-byte stores: `head` holds its type, size,
// frame offset and zero flags; the tail its bytes and zero in every other field. A list
// delivery needs this form to stay within twice a plain copy of the records, and a packed one
// is faster with it too. The records are reached through the pool, never through the block's
// pointers, which a plug-in could change.
inline void FillMidiRecord(VstMidiEvent& record, RecordHalf head, unsigned long message)
{
    const RecordHalf tail = {0, 0, MidiBytes(message), 0};
    char* at = reinterpret_cast<char*>(&record);
    memcpy(at, &head, sizeof(head));
    memcpy(at + sizeof(head), &tail, sizeof(tail));
}

// The head of a record without a frame offset. Read once per delivery from here: a head the
// compiler sees as constant would be written as two 8-byte stores.
volatile RecordHalf gHeadWithoutOffset = {kVstMidiType, static_cast<VstInt32>(sizeof(VstMidiEvent)),
                                          0, 0};
} // namespace

void CVst2Plugin::ProcessEvents(long count, unsigned long* messages, unsigned long* deltaFrames)
{
    if (count == 0 || !messages || !m_pEventPool)
    {
        m_VstEvents.numEvents = 0;
        return;
    }
    const long n = std::min<long>(std::max<long>(count, 0), kEventPoolSize);
    // Locals only in the loops: the stores of a fill could alias members, which would then be
    // read again for every record.
    const RecordHalf plainHead = gHeadWithoutOffset;
    VstMidiEvent* const pool = m_pEventPool;
    if (deltaFrames)
    {
        for (long i = 0; i < n; ++i)
        {
            // The frame offset, the low 32 bits of its entry, into lane 2 of the head.
            const RecordHalf offset = {static_cast<VstInt32>(static_cast<uint32_t>(deltaFrames[i])),
                                       0, 0, 0};
            FillMidiRecord(pool[i], __builtin_shufflevector(plainHead, offset, 0, 1, 4, 5),
                           messages[i]);
        }
    }
    else
    {
        for (long i = 0; i < n; ++i)
            FillMidiRecord(pool[i], plainHead, messages[i]);
    }
    m_VstEvents.numEvents = static_cast<VstInt32>(n);
    if (nuv::FlagIsSet(m_bWantsMidi) && m_pEffect && m_VstEvents.numEvents > 0)
        Dispatch(effProcessEvents, 0, 0, &m_VstEvents);
}

void CVst2Plugin::ProcessEvents(const std::vector<SMidiMsg>& messages)
{
    if (!nuv::FlagIsSet(m_bWantsMidi) || !m_pEventPool) return;
    // Locals only in the loops, as above.
    const SMidiMsg* const first = messages.data();
    const SMidiMsg* const end = first + std::min<size_t>(messages.size(), kEventPoolSize);
    VstMidiEvent* const pool = m_pEventPool;
    // Decided once for the delivery: a list whose examined messages are all addressed to every
    // plug-in, as a host-wide list usually is, needs no check per message. The fill only ANDs
    // the targets together, whose sign bit stays set when every target is negative.
    const RecordHalf head = gHeadWithoutOffset;
    long targets = -1;
    VstMidiEvent* record = pool;
    for (const SMidiMsg* message = first; message != end; ++message)
    {
        targets &= message->lTarget;
        FillMidiRecord(*record++, head, message->ulMsg);
    }
    long filled = end - first;
    if (targets >= 0)
    {
        // Some message is addressed to one plug-in: fill again with the messages for this one.
        // The records past the count are not the plug-in's to read.
        const long master = m_lMasterIndex;
        filled = 0;
        for (const SMidiMsg* message = first; message != end; ++message)
        {
            if (message->lTarget >= 0 && message->lTarget != master) continue;
            FillMidiRecord(pool[filled++], head, message->ulMsg);
        }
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
    m_szInitializeError[0] = 0;
    if (!m_pEffect) return RefuseInitialize("the plug-in is closed");
    // A block size or rate that is not positive (a host's -1 before SetBufferSize or
    // SetSampleRate) is refused before anything reaches the plug-in: real plug-ins hang, crash
    // or abort at their first block when opened with them.
    if (blockSize <= 0 || !(sampleRate > 0.0f))
        return RefuseInitialize("the block size and the sample rate must be positive");
    const bool first = !m_bInitialized;
    m_bInitialized = true;
    // A running plug-in is switched off before its rate or block size change.
    if (m_iState == 2)
    {
        SwitchOff();
        m_iState = 1;
    }
    // The host answers audioMasterGetSampleRate and audioMasterGetBlockSize with these from now.
    m_fSampleRate = sampleRate;
    m_lBufferSize = blockSize;
    // A plug-in that built its processing for other settings at its load-time open is made anew
    // for these, once: some (DPF's Nekobi) never take a later rate into account.
    if (first && NeedsRecreation(blockSize, sampleRate) && !Recreate()) return false;
    // The plug-in is open already (at its load, or its re-creation): effOpen is sent once per
    // instance, never again here.
    Dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    Dispatch(effSetBlockSize, 0, blockSize);

    // The one buffer array is the plug-in's input and output array: give it room for both.
    // Without memory for it the plug-in stays switched off, with no buffers.
    m_lInputChannels = std::max(m_lInputChannels, m_lNumInputs);
    m_lOutputChannels = std::max(m_lOutputChannels, m_lNumOutputs);
    CreateMyOutputs(blockSize);
    if (!m_ppOutputBuffers) return RefuseInitialize("no memory for the processing buffers");

    Dispatch(effMainsChanged, 0, 1);
    m_bSwitchedOn = true;
    // A plug-in may take other counts as it is switched on (or since its load, on a speaker
    // arrangement or with audioMasterIOChanged): the buffers of the in-place form are made
    // again to hold what its record says now, up to the most a plug-in may have.
    const long inputsNow = m_pEffect->numInputs, outputsNow = m_pEffect->numOutputs;
    if (inputsNow <= kMaxChannels && outputsNow <= kMaxChannels &&
        (inputsNow > m_lInputChannels || outputsNow > m_lOutputChannels))
    {
        m_lInputChannels = std::max(m_lInputChannels, inputsNow);
        m_lOutputChannels = std::max(m_lOutputChannels, outputsNow);
        CreateMyOutputs(blockSize);
        if (!m_ppOutputBuffers)
        {
            SwitchOff();
            return RefuseInitialize("no memory for the processing buffers");
        }
    }
    m_iState = 2;
    m_bInPlaceReady = m_pEffect->processReplacing && m_lNumOutputBuffers >= m_lNumInputs &&
                      m_lNumOutputBuffers >= m_lNumOutputs;
    return true;
}

bool CVst2Plugin::ChannelsFit(long inputs, long outputs)
{
    // Read once for the call: the plug-in processes as many channels as its record says, which
    // it may change at any time (audioMasterIOChanged, a speaker arrangement, its switch-on).
    // Unsigned, a negative count is larger than any array.
    const unsigned long inputsNow = static_cast<uint32_t>(m_pEffect->numInputs);
    const unsigned long outputsNow = static_cast<uint32_t>(m_pEffect->numOutputs);
    if (__builtin_expect(inputsNow <= static_cast<unsigned long>(std::max(inputs, 0L)) &&
                             outputsNow <= static_cast<unsigned long>(std::max(outputs, 0L)),
                         1))
        return true;
    NoteChannelRefusal();
    return false;
}

void CVst2Plugin::NoteChannelRefusal()
{
    ++m_lChannelRefusals;
    m_lRefusedInputs = m_pEffect->numInputs;
    m_lRefusedOutputs = m_pEffect->numOutputs;
}

long CVst2Plugin::GetChannelRefusals(long& inputs, long& outputs) const
{
    inputs = m_lRefusedInputs;
    outputs = m_lRefusedOutputs;
    return m_lChannelRefusals;
}

void CVst2Plugin::GetChannelsNow(long& inputs, long& outputs)
{
    inputs = outputs = 0;
    const nuv::CPluginCallGate gate;
    if (!gate.Open() || !m_pEffect) return;
    inputs = std::min(std::max(static_cast<long>(m_pEffect->numInputs), 0L), kMaxChannels);
    outputs = std::min(std::max(static_cast<long>(m_pEffect->numOutputs), 0L), kMaxChannels);
}

namespace
{
void Silence(float* const* channels, long count, long frames)
{
    if (!channels || frames <= 0) return;
    for (long c = 0; c < count; ++c)
        if (channels[c]) std::fill(channels[c], channels[c] + frames, 0.0f);
}
} // namespace

float** CVst2Plugin::Process(long frames, long& numOutputs)
{
    numOutputs = m_lNumOutputs;
    CProcessingCall call(*this);
    // Around everything that reads the plug-in's record: at exit it is closed and freed.
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return m_ppOutputBuffers;
    // Whether the plug-in has an in-place entry and the buffers hold its channels was decided
    // at Initialize; the buffers are gone only after a DeleteMyOutputs. Never more frames than
    // they hold.
    if (m_iState != 2 || !m_bInPlaceReady || !m_ppOutputBuffers) return m_ppOutputBuffers;
    // The entry is read once for the call: a plug-in may still take it away after Initialize.
    const auto process = m_pEffect->processReplacing;
    if (!process) return m_ppOutputBuffers;
    const long fitting = std::max(0L, std::min(frames, m_lBlockSize));
    if (!ChannelsFit(m_lNumOutputBuffers, m_lNumOutputBuffers))
    {
        Silence(m_ppOutputBuffers, m_lNumOutputBuffers, fitting);
        return m_ppOutputBuffers;
    }
    nuv::GuardedCall(m_bCrashed,
                     [&] {
                         process(m_pEffect, m_ppOutputBuffers, m_ppOutputBuffers,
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
    Process(inputs, m_lNumInputs, outputs, m_lNumOutputs, frames);
}

bool CVst2Plugin::Process(float** inputs, long numInputs, float** outputs, long numOutputs,
                          long frames)
{
    CProcessingCall call(*this);
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return false;
    if (!m_pEffect || !m_pEffect->processReplacing) return false;
    if (!ChannelsFit(numInputs, numOutputs))
    {
        Silence(outputs, numOutputs, frames);
        return false;
    }
    nuv::GuardedCall(m_bCrashed,
                     [&] {
                         m_pEffect->processReplacing(m_pEffect, inputs, outputs,
                                                     static_cast<VstInt32>(frames));
                     });
    return true;
}

void CVst2Plugin::Process(float** channels, long frames, long numInputIndices, long* inputIndices,
                          long numOutputIndices, long* outputIndices)
{
    CProcessingCall call(*this);
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return;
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
    if (!ChannelsFit(m_lNumInputs, m_lNumOutputs))
    {
        Silence(m_ppOutputs, m_lNumOutputs, frames);
        return;
    }
    nuv::GuardedCall(m_bCrashed,
                     [&]
                     {
                         m_pEffect->processReplacing(m_pEffect, m_ppInputs, m_ppOutputs,
                                                     static_cast<VstInt32>(frames));
                     });
}

void CVst2Plugin::EffectIdle()
{
    if (nuv::FlagIsSet(m_bNeedsIdle) && m_pEffect) Dispatch(effIdle);
}

long CVst2Plugin::GetLatency()
{
    const nuv::CPluginCallGate gate;
    if (!gate.Open()) return 0;
    return m_pEffect ? static_cast<long>(m_pEffect->initialDelay) : 0;
}

long CVst2Plugin::GetTailSize()
{
    return m_pEffect ? static_cast<long>(Dispatch(effGetTailSize)) : 0;
}
