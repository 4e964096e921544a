#include "Vst2Plugin.h"

#include "FileBytes.h"
#include "PluginBundle.h"
#include "Vst2Host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace
{
const char kDefaultEffectName[] = "scroob_the_doob";
const char kCanDoMidi[] = "receiveVstMidiEvent";

// Copies at most `capacity` - 1 characters of `text`, stopping at its terminator, and
// terminates the copy.
void CopyBounded(char* target, size_t capacity, const char* text, size_t textCapacity)
{
    if (capacity == 0) return;
    const size_t length = std::min(strnlen(text, textCapacity), capacity - 1);
    memmove(target, text, length);
    target[length] = 0;
}

// The answer of the MIDI text getters without a plug-in: an empty string apart from the text
// buffer.
char* EmptyText()
{
    static char empty[1];
    empty[0] = 0;
    return empty;
}

bool MachineIsBigEndian()
{
    const unsigned int probe = 0x61626364;
    const char cMem[] = "abcd";
    unsigned char bytes[4];
    memcpy(bytes, &probe, 4);
    for (int i = 0; i < 4; ++i)
        if (bytes[i] != static_cast<unsigned char>(cMem[i])) return false;
    return true;
}
} // namespace

CVst2Plugin::CVst2Plugin()
    : m_ulUniqueID(0), m_ulVersion(0), m_pBundle(nullptr), m_pChunk(nullptr), m_lChunkSize(0),
      m_lPresetSize(0), m_pMainEntry(nullptr), m_bLoaded(false), m_pEffect(nullptr),
      m_iState(0), m_szEffectName{}, m_szVendor{}, m_szProduct{}, m_lNumParams(0),
      m_lNumPrograms(0), m_bWantsMidi(false), m_bMidiRequested(false), m_bNeedsIdle(false),
      m_ppInputs(nullptr), m_ppOutputs(nullptr), m_VstEvents{}, m_pStateBuffer(nullptr), m_szText{},
      m_bSwap(false), m_szPluginText{}, m_pEventPool(nullptr)
{
    m_iInterfaceType = 0;
    m_lBlockSize = -1;
    m_ppOutputBuffers = nullptr;

    m_pEventPool = new VstMidiEvent[kEventPoolSize]();
    for (int i = 0; i < kEventPoolSize; ++i)
        m_VstEvents.events[i] = reinterpret_cast<VstEvent*>(&m_pEventPool[i]);
    m_VstEvents.numEvents = 0;

    // Preset and bank files are big-endian: swap on every machine that is not.
    m_bSwap = !MachineIsBigEndian();
}

CVst2Plugin::~CVst2Plugin()
{
    delete[] m_pStateBuffer;
    m_pStateBuffer = nullptr;
    DeleteMyOutputs();
    CleanupVstEvents();
    if (m_pEffect)
    {
        Dispatch(effMainsChanged, 0, 0);
        Dispatch(effClose);
    }
    if (m_pBundle)
    {
        CPluginBundle::UnloadExecutable(m_pBundle);
        CPluginBundle::Release(m_pBundle);
        m_pBundle = nullptr;
    }
    delete[] m_ppInputs;
    m_ppInputs = nullptr;
    delete[] m_ppOutputs;
    m_ppOutputs = nullptr;
}

VstIntPtr CVst2Plugin::Dispatch(VstInt32 opcode, long index, VstIntPtr value, void* ptr, float opt)
{
    return m_pEffect->dispatcher(m_pEffect, opcode, static_cast<VstInt32>(index), value, ptr, opt);
}

void CVst2Plugin::TextQuery(VstInt32 opcode, long index, char* target, size_t capacity)
{
    CopyBounded(m_szPluginText, sizeof(m_szPluginText), target, capacity);
    Dispatch(opcode, index, 0, m_szPluginText);
    CopyBounded(target, capacity, m_szPluginText, sizeof(m_szPluginText));
}

void CVst2Plugin::ReleaseBundle()
{
    CPluginBundle::UnloadExecutable(m_pBundle);
    CPluginBundle::Release(m_pBundle);
    m_pBundle = nullptr;
}

bool CVst2Plugin::Load(char* path, CVst2Host* host)
{
    if (!host || !path) return false;
    m_pBundle = CPluginBundle::Create(path);
    if (!m_pBundle) return false;
    if (!CPluginBundle::LoadExecutable(m_pBundle)) return false;

    void* entry = CPluginBundle::GetFunctionPointerForName(m_pBundle, "VSTPluginMain");
    if (!entry)
        entry =
            CPluginBundle::GetFunctionPointerForName(m_pBundle, CPluginBundle::kLegacyEntryName);
    m_pMainEntry = reinterpret_cast<VstPluginMainProc>(entry);
    if (!m_pMainEntry)
    {
        ReleaseBundle();
        return false;
    }

    try
    {
        m_pEffect = m_pMainEntry(&CVst2Host::AudioMasterCallback);
    }
    catch (...)
    {
        m_pEffect = nullptr;
        ReleaseBundle();
        return false;
    }
    if (!m_pEffect || m_pEffect->magic != kEffectMagic)
    {
        m_pEffect = nullptr;
        ReleaseBundle();
        return false;
    }

    if (m_pEffect->flags & effFlagsIsSynth) m_bIsInstrument = true;

    m_szEffectName[0] = m_szVendor[0] = m_szProduct[0] = 0;
    TextQuery(effGetEffectName, 0, m_szEffectName, sizeof(m_szEffectName));
    TextQuery(effGetVendorString, 0, m_szVendor, sizeof(m_szVendor));
    TextQuery(effGetProductString, 0, m_szProduct, sizeof(m_szProduct));
    if (!m_szEffectName[0])
        CopyBounded(m_szEffectName, sizeof(m_szEffectName), kDefaultEffectName,
                    sizeof(kDefaultEffectName));

    Dispatch(effGetVstVersion);

    m_lNumPrograms = m_pEffect->numPrograms;
    m_lNumParams = m_pEffect->numParams;
    m_lNumInputs = m_pEffect->numInputs;
    m_lNumOutputs = m_pEffect->numOutputs;
    m_ulUniqueID = static_cast<unsigned long>(static_cast<long>(m_pEffect->uniqueID));
    m_ulVersion = static_cast<unsigned long>(static_cast<long>(m_pEffect->version));

    if (m_lNumInputs > 0) m_ppInputs = new float*[m_lNumInputs]();
    if (m_lNumOutputs > 0) m_ppOutputs = new float*[m_lNumOutputs]();

    m_bWantsMidi = false;
    if (Dispatch(effCanDo, 0, 0, const_cast<char*>(kCanDoMidi)) == 1) m_bWantsMidi = true;

    GetPortList();

    if (m_bMidiRequested) m_bWantsMidi = true;
    m_iState = 1;
    m_bLoaded = true;
    return true;
}

void CVst2Plugin::GetPortList()
{
    m_vctInputPorts.clear();
    m_vctOutputPorts.clear();
    if (!m_pEffect) return;

    auto scan = [this](VstInt32 opcode, long count, std::vector<SIOPortDef>& ports)
    {
        long pin = 0;
        while (pin < count)
        {
            VstPinProperties properties{};
            const VstIntPtr known = Dispatch(opcode, pin, 0, &properties);
            SIOPortDef port{};
            CopyBounded(port.szName, sizeof(port.szName), properties.label,
                        sizeof(properties.label));
            if (known == 0) return;
            if (properties.flags & kVstPinIsStereo)
            {
                port.lChannels = 2;
                pin += 2;
            }
            else if (properties.flags & kVstPinUseSpeaker)
            {
                return;
            }
            else
            {
                port.lChannels = 1;
                pin += 1;
            }
            ports.push_back(port);
        }
    };
    scan(effGetInputProperties, m_lNumInputs, m_vctInputPorts);
    scan(effGetOutputProperties, m_lNumOutputs, m_vctOutputPorts);
}

void CVst2Plugin::FreeLib()
{
    if (!m_pBundle) return;
    ReleaseBundle();
}

char* CVst2Plugin::GetName()
{
    return m_szEffectName;
}

int CVst2Plugin::GetState()
{
    return m_iState;
}

bool CVst2Plugin::GetChannels(long& inputs, long& outputs)
{
    inputs = m_lNumInputs;
    outputs = m_lNumOutputs;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Editor

bool CVst2Plugin::OpenEditor(void* parent)
{
    if (!m_pEffect) return false;
    return Dispatch(effEditOpen, 0, 0, parent) != 0;
}

void CVst2Plugin::GetEditorSize(long& x, long& y, long& width, long& height)
{
    if (!m_pEffect) return;
    ERect* rect = nullptr;
    Dispatch(effEditGetRect, 0, 0, &rect);
    if (!rect) return; // a plug-in that gives no rectangle leaves the outputs as they were
    x = rect->left;
    y = rect->top;
    width = static_cast<long>(rect->right) - rect->left;
    height = static_cast<long>(rect->bottom) - rect->top;
}

bool CVst2Plugin::OpenEditor(void* parent, bool& flag, long& value, long& x, long& y, long& width,
                             long& height)
{
    flag = true;
    value = 40;
    if (!m_pEffect) return false;
    const bool opened = Dispatch(effEditOpen, 0, 0, parent) != 0;
    ERect* rect = nullptr;
    const bool measured = Dispatch(effEditGetRect, 0, 0, &rect) != 0;
    if (rect)
    {
        x = rect->left;
        y = rect->top;
        width = static_cast<long>(rect->right) - rect->left;
        height = static_cast<long>(rect->bottom) - rect->top;
    }
    return opened && measured;
}

void CVst2Plugin::CloseEditor()
{
    if (m_pEffect) Dispatch(effEditClose);
}

void CVst2Plugin::Idle()
{
    if (m_pEffect) Dispatch(effEditIdle);
}

bool CVst2Plugin::HasEditor()
{
    return m_pEffect && (m_pEffect->flags & effFlagsHasEditor);
}

long CVst2Plugin::VendorSpecific(long& handled, long index, long value, char* ptr, float opt)
{
    handled = m_pEffect ? 1 : 0;
    if (!m_pEffect) return 0;
    return Dispatch(effVendorSpecific, index, value, ptr, opt);
}

// ---------------------------------------------------------------------------------------------
// Parameters and programs

long CVst2Plugin::GetNumParameters()
{
    return m_pEffect ? m_pEffect->numParams : -1;
}

void CVst2Plugin::SetParameter(long index, float value)
{
    if (m_pEffect && m_pEffect->setParameter)
        m_pEffect->setParameter(m_pEffect, static_cast<VstInt32>(index), value);
}

float CVst2Plugin::GetParameter(long index)
{
    if (!m_pEffect || !m_pEffect->getParameter) return 0.0f;
    return m_pEffect->getParameter(m_pEffect, static_cast<VstInt32>(index));
}

char* CVst2Plugin::GetParameterDisplay(long index)
{
    m_pEffect ? TextQuery(effGetParamDisplay, index, m_szText, sizeof(m_szText))
              : void(m_szText[0] = 0);
    return m_szText;
}

char* CVst2Plugin::GetParameterName(long index)
{
    m_pEffect ? TextQuery(effGetParamName, index, m_szText, sizeof(m_szText))
              : void(m_szText[0] = 0);
    return m_szText;
}

char* CVst2Plugin::GetParameterLabel(long index)
{
    m_pEffect ? TextQuery(effGetParamLabel, index, m_szText, sizeof(m_szText))
              : void(m_szText[0] = 0);
    return m_szText;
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
    if (m_pEffect) Dispatch(effSetProgram, 0, program);
}

char* CVst2Plugin::GetProgramNameByIndex(long index)
{
    m_pEffect ? TextQuery(effGetProgramNameIndexed, index, m_szText, sizeof(m_szText))
              : void(m_szText[0] = 0);
    return m_szText;
}

long CVst2Plugin::GetNumMidiPrograms()
{
    if (!m_pEffect) return -1;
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
    CopyBounded(m_szText, sizeof(m_szText), category.name, sizeof(category.name));
    return m_szText;
}

char* CVst2Plugin::GetMidiProgram(long index)
{
    if (!m_pEffect) return EmptyText();
    MidiProgramName program{};
    program.flags = kMidiIsOmni;
    Dispatch(effGetMidiProgramName, index, 0, &program);

    MidiProgramCategory category{};
    const long categories = static_cast<long>(Dispatch(effGetMidiProgramCategory, 0, 0, &category));

    char categoryText[sizeof(category.name)] = "-";
    const long parent = program.parentCategoryIndex;
    if (parent >= 0 && parent < categories)
    {
        category = MidiProgramCategory{};
        Dispatch(effGetMidiProgramCategory, parent, 0, &category);
        CopyBounded(categoryText, sizeof(categoryText), category.name, sizeof(category.name));
    }
    char programName[sizeof(program.name)];
    CopyBounded(programName, sizeof(programName), program.name, sizeof(program.name));
    snprintf(m_szText, sizeof(m_szText), " %s ; ? ; %d ; %d ; %s ", categoryText,
             static_cast<int>(static_cast<signed char>(program.midiBankLsb)),
             static_cast<int>(static_cast<signed char>(program.midiBankMsb)), programName);
    return m_szText;
}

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
    Dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    Dispatch(effSetBlockSize, 0, blockSize);
    Dispatch(effOpen);
    Dispatch(effMainsChanged, 0, 1);
    m_iState = 2;
    // The one buffer array is the plug-in's input and output array: give it room for both.
    m_lInputChannels = std::max(m_lInputChannels, m_lNumInputs);
    m_lOutputChannels = std::max(m_lOutputChannels, m_lNumOutputs);
    CreateMyOutputs(blockSize);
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
    try
    {
        m_pEffect->processReplacing(m_pEffect, m_ppOutputBuffers, m_ppOutputBuffers,
                                    static_cast<VstInt32>(fitting));
    }
    catch (...)
    {
        m_bCrashed = true;
    }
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
    m_pEffect->processReplacing(m_pEffect, inputs, outputs, static_cast<VstInt32>(frames));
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
    m_pEffect->processReplacing(m_pEffect, m_ppInputs, m_ppOutputs, static_cast<VstInt32>(frames));
}

void CVst2Plugin::EffectIdle()
{
    if (m_bNeedsIdle && m_pEffect) Dispatch(effIdle);
}

// ---------------------------------------------------------------------------------------------
// State

void* CVst2Plugin::GetState(long& size)
{
    size = 0;
    if (!m_pEffect) return nullptr;
    if (GotChunk())
    {
        void* chunk = nullptr;
        const long reported = static_cast<long>(Dispatch(effGetChunk, 1, 0, &chunk));
        // A length without a chunk, or a negative one, describes nothing that could be copied.
        size = chunk ? std::max(reported, 0L) : 0;
        return chunk;
    }
    delete[] m_pStateBuffer;
    m_pStateBuffer = nullptr;
    const long n = std::max(GetNumParameters(), 0L);
    m_pStateBuffer = new float[n];
    for (long i = 0; i < n; ++i)
        m_pStateBuffer[i] = GetParameter(i);
    size = 4 * n;
    return m_pStateBuffer;
}

void CVst2Plugin::SetState(void* data, long size)
{
    if (!m_pEffect || !data || size < 0) return;
    if (GotChunk())
    {
        Dispatch(effSetChunk, 1, size, data);
        return;
    }
    const long values = std::min(size / 4, GetNumParameters());
    const char* bytes = static_cast<const char*>(data);
    for (long i = 0; i < values; ++i)
    {
        float value;
        memcpy(&value, bytes + 4 * i, sizeof(value));
        SetParameter(i, value);
    }
}

bool CVst2Plugin::GotChunk()
{
    return m_pEffect && (m_pEffect->flags & effFlagsProgramChunks);
}

// ---------------------------------------------------------------------------------------------
// Chunks, presets and banks

namespace
{
constexpr VstInt32 kChunkMagic = 0x43636E4B;       // 'CcnK'
constexpr VstInt32 kPresetMagic = 0x4678436B;      // 'FxCk': one value per parameter
constexpr VstInt32 kPresetChunkMagic = 0x46504368; // 'FPCh': the program chunk
constexpr VstInt32 kBankMagic = 0x4678426B;        // 'FxBk': one preset per program
constexpr VstInt32 kBankChunkMagic = 0x46424368;   // 'FBCh': the bank chunk
constexpr long kPresetHeaderSize = 56;             // 60 with the chunk size
constexpr long kBankHeaderSize = 156;              // 160 with the chunk size
constexpr long kPresetNameOffset = 28;
constexpr long kPresetNameSize = 28;
constexpr long kBankFutureOffset = 32;
constexpr long kBankFutureSize = 124;
// Both formats store `byteSize` = total - 16 in 32 signed bits: nothing longer can be described.
constexpr long kLargestStoredSize = 0x7fffffffL + 16;

inline uint32_t ReverseBytes(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}

// Stores a float's four bytes at `at`, reversed when `swap` is set.
inline void PutFloatBits(char* at, float value, bool swap)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    if (swap) bits = ReverseBytes(bits);
    memcpy(at, &bits, sizeof(bits));
}
} // namespace

float CVst2Plugin::Swap(float value)
{
    if (!m_bSwap) return value;
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = ReverseBytes(bits);
    memcpy(&value, &bits, sizeof(value));
    return value;
}

long CVst2Plugin::Swap(long value)
{
    if (!m_bSwap) return value;
    const uint32_t reversed = ReverseBytes(static_cast<uint32_t>(value));
    return static_cast<long>(static_cast<VstInt32>(reversed));
}

void CVst2Plugin::PutInt32(char* at, long value)
{
    const VstInt32 stored = static_cast<VstInt32>(Swap(value));
    memcpy(at, &stored, sizeof(stored));
}

VstInt32 CVst2Plugin::GetInt32(const char* at)
{
    VstInt32 stored;
    memcpy(&stored, at, sizeof(stored));
    return static_cast<VstInt32>(Swap(static_cast<long>(stored)));
}

long CVst2Plugin::FetchChunk(long index)
{
    m_pChunk = nullptr;
    const long reported = static_cast<long>(Dispatch(effGetChunk, index, 0, &m_pChunk));
    // No file describes more than kLargestStoredSize bytes; a longer report is kept at that, which
    // every writer refuses, so that no size computed from it overflows.
    m_lChunkSize = std::min(std::max(reported, 0L), kLargestStoredSize);
    return m_lChunkSize;
}

long CVst2Plugin::GetChunkSize()
{
    if (!m_pEffect) return 0;
    return FetchChunk(0);
}

void* CVst2Plugin::GetChunk()
{
    if (!m_pEffect) return nullptr;
    FetchChunk(0);
    return m_pChunk;
}

long CVst2Plugin::SetChunk(void* data, long size)
{
    if (!m_pEffect || size < 0 || (size > 0 && !data)) return 0;
    return static_cast<long>(Dispatch(effSetChunk, 0, size, data));
}

long CVst2Plugin::GetPresetHeaderSize()
{
    return GotChunk() ? kPresetHeaderSize + 4 : kPresetHeaderSize;
}

long CVst2Plugin::GetPresetSize()
{
    m_lPresetSize = 0;
    if (!m_pEffect) return 0;
    const bool chunks = GotChunk();
    const long body = chunks ? FetchChunk(1) : 4 * std::max(GetNumParameters(), 0L);
    m_lPresetSize = (chunks ? kPresetHeaderSize + 4 : kPresetHeaderSize) + body;
    return m_lPresetSize;
}

char* CVst2Plugin::WritePresetHeader(char* buffer, long size)
{
    if (!m_pEffect || !buffer) return nullptr;
    const bool chunks = GotChunk();
    PutInt32(buffer, kChunkMagic);
    PutInt32(buffer + 4, size - 16);
    PutInt32(buffer + 8, chunks ? kPresetChunkMagic : kPresetMagic);
    PutInt32(buffer + 12, 1);
    PutInt32(buffer + 16, m_pEffect->uniqueID);
    PutInt32(buffer + 20, m_pEffect->version);
    PutInt32(buffer + 24, m_pEffect->numParams);
    char* name = buffer + kPresetNameOffset;
    memset(name, 0, kPresetNameSize);
    const char* current = GetProgramNameByIndex(GetProgram());
    memcpy(name, current, strnlen(current, kPresetNameSize - 1));
    if (!chunks) return buffer + kPresetHeaderSize;
    PutInt32(buffer + kPresetHeaderSize, size - kPresetHeaderSize - 4);
    return buffer + kPresetHeaderSize + 4;
}

long CVst2Plugin::SavePreset(char* path, char* buffer)
{
    if (!m_pEffect || (!path && !buffer)) return -1;
    const bool chunks = GotChunk();
    const long total = GetPresetSize();
    if (total > kLargestStoredSize) return -1;
    std::unique_ptr<char[]> own;
    if (path)
    {
        own.reset(new (std::nothrow) char[static_cast<size_t>(total)]);
        if (!own) return -1;
        buffer = own.get();
    }
    const long header = chunks ? kPresetHeaderSize + 4 : kPresetHeaderSize;
    const long body = total - header;
    char* content = WritePresetHeader(buffer, total);
    if (content != buffer + header)
    {
        // The plug-in changed its form while it was saved: the preset describes nothing.
        memset(buffer, 0, static_cast<size_t>(total));
        return -1;
    }
    bool complete = true;
    if (chunks)
    {
        // A chunk that was reported but not given leaves zero bytes in its place, and the
        // preset is incomplete.
        if (m_pChunk)
            memcpy(content, m_pChunk, static_cast<size_t>(body));
        else
            memset(content, 0, static_cast<size_t>(body));
        complete = m_pChunk || body == 0;
    }
    else
    {
        // As many values as the size was computed for, whatever the plug-in says meanwhile.
        const long count = body / 4;
        for (long i = 0; i < count; ++i)
            PutFloatBits(content + 4 * i, GetParameter(i), m_bSwap);
    }
    if (path && !WriteFileBytes(path, buffer, total)) return -1;
    return complete ? total : -1;
}

char* CVst2Plugin::ReadPresetHeader(char* buffer, fxProgram* record)
{
    if (!buffer || !record) return nullptr;
    record->chunkMagic = GetInt32(buffer);
    record->byteSize = GetInt32(buffer + 4);
    record->fxMagic = GetInt32(buffer + 8);
    record->version = GetInt32(buffer + 12);
    record->fxID = GetInt32(buffer + 16);
    record->fxVersion = GetInt32(buffer + 20);
    record->numParams = GetInt32(buffer + 24);
    memcpy(record->prgName, buffer + kPresetNameOffset, kPresetNameSize);
    if (GotChunk())
    {
        record->size = GetInt32(buffer + kPresetHeaderSize);
        return buffer + kPresetHeaderSize + 4;
    }
    record->size = 0;
    // The values are converted where they lie. The caller has made sure that they are there.
    char* values = buffer + kPresetHeaderSize;
    const long count = record->numParams;
    if (m_bSwap)
        for (long i = 0; i < count; ++i)
        {
            uint32_t bits;
            memcpy(&bits, values + 4 * i, sizeof(bits));
            bits = ReverseBytes(bits);
            memcpy(values + 4 * i, &bits, sizeof(bits));
        }
    return values;
}

bool CVst2Plugin::PresetContentFits(const char* buffer, long length, bool chunks)
{
    if (chunks)
    {
        const long size = GetInt32(buffer + kPresetHeaderSize);
        return size >= 0 && size <= length - (kPresetHeaderSize + 4);
    }
    const long values = GetInt32(buffer + 24);
    return values <= (length - kPresetHeaderSize) / 4;
}

bool CVst2Plugin::ApplyPreset(char* buffer, long length)
{
    const bool chunks = GotChunk();
    // A preset that announces more values or chunk bytes than are present is refused before
    // anything is converted or handed on.
    if (!PresetContentFits(buffer, length, chunks)) return false;
    fxProgram record{};
    char* content = ReadPresetHeader(buffer, &record);
    const bool accepted = record.chunkMagic == kChunkMagic &&
                          static_cast<long>(record.byteSize) + 16 == length &&
                          record.fxID == m_pEffect->uniqueID &&
                          record.fxMagic == (chunks ? kPresetChunkMagic : kPresetMagic);
    if (!accepted) return false;
    if (chunks)
    {
        Dispatch(effSetChunk, 1, record.size, content);
    }
    else
    {
        const long count = std::min<long>(m_pEffect->numParams, record.numParams);
        for (long i = 0; i < count; ++i)
        {
            float value;
            memcpy(&value, content + 4 * i, sizeof(value));
            m_pEffect->setParameter(m_pEffect, static_cast<VstInt32>(i), value);
        }
    }
    // The stored name need not be terminated: hand on at most its first 27 characters.
    char name[kPresetNameSize];
    CopyBounded(name, sizeof(name), record.prgName, sizeof(record.prgName));
    Dispatch(effSetProgramName, 0, 0, name);
    return true;
}

bool CVst2Plugin::ReadPreset(char* path, char* data, long length)
{
    if (!m_pEffect) return false;
    if (path)
    {
        long fileLength = 0;
        const std::unique_ptr<char[]> bytes =
            ReadFileBytes(path, GetPresetHeaderSize(), kLargestStoredSize, fileLength);
        return bytes && ApplyPreset(bytes.get(), fileLength);
    }
    if (!data || length <= GetPresetHeaderSize()) return false;
    return ApplyPreset(data, length);
}

long CVst2Plugin::GetBankHeaderSize()
{
    return GotChunk() ? kBankHeaderSize + 4 : kBankHeaderSize;
}

long CVst2Plugin::GetBankSize()
{
    if (!m_pEffect) return 0;
    if (GotChunk()) return kBankHeaderSize + 4 + FetchChunk(0);
    const long programs = std::max(GetNumPrograms(), 0L);
    const long presetSize = GetPresetSize();
    // Counts no file can describe give a size that no writer accepts, rather than an overflow.
    if (programs > 0 && presetSize > (kLargestStoredSize - kBankHeaderSize) / programs)
        return kLargestStoredSize + 1;
    return kBankHeaderSize + programs * presetSize;
}

char* CVst2Plugin::WriteBankHeader(char* buffer, long size)
{
    if (!m_pEffect || !buffer) return nullptr;
    const bool chunks = GotChunk();
    PutInt32(buffer, kChunkMagic);
    PutInt32(buffer + 4, size - 16);
    PutInt32(buffer + 8, chunks ? kBankChunkMagic : kBankMagic);
    PutInt32(buffer + 12, 2);
    PutInt32(buffer + 16, m_pEffect->uniqueID);
    PutInt32(buffer + 20, m_pEffect->version);
    PutInt32(buffer + 24, GetNumPrograms());
    PutInt32(buffer + 28, GetProgram());
    memset(buffer + kBankFutureOffset, 0, kBankFutureSize);
    if (!chunks) return buffer + kBankHeaderSize;
    PutInt32(buffer + kBankHeaderSize, size - kBankHeaderSize - 4);
    return buffer + kBankHeaderSize + 4;
}

bool CVst2Plugin::WriteBank(char* path)
{
    if (!m_pEffect || !path) return false;
    m_pChunk = nullptr;
    const bool chunks = GotChunk();
    const long total = GetBankSize();
    if (total > kLargestStoredSize) return false;
    // Zero-filled, so that whatever the plug-in does not give is written as zero bytes.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(total)]());
    if (!buffer) return false;
    char* position = WriteBankHeader(buffer.get(), total);
    char* const end = buffer.get() + total;
    // A plug-in that changed its form while it was saved leaves the bank incomplete.
    bool complete = position == buffer.get() + (chunks ? kBankHeaderSize + 4 : kBankHeaderSize);
    if (chunks)
    {
        complete = complete && m_pChunk != nullptr;
        if (complete) memcpy(position, m_pChunk, static_cast<size_t>(end - position));
    }
    else if (complete)
    {
        const long current = GetProgram();
        const long programs = GetNumPrograms();
        for (long i = 0; i < programs; ++i)
        {
            SetProgram(i);
            // A plug-in whose form or parameter count changed since the size was taken no
            // longer fits.
            if (GotChunk() || GetPresetSize() > end - position)
            {
                complete = false;
                break;
            }
            SavePreset(nullptr, position);
            position += m_lPresetSize;
        }
        SetProgram(current);
    }
    const bool written = WriteFileBytes(path, buffer.get(), total);
    return written && complete;
}

char* CVst2Plugin::ReadBankHeader(char* buffer, fxBank* record)
{
    if (!buffer || !record) return nullptr;
    record->chunkMagic = GetInt32(buffer);
    record->byteSize = GetInt32(buffer + 4);
    record->fxMagic = GetInt32(buffer + 8);
    record->version = GetInt32(buffer + 12);
    record->fxID = GetInt32(buffer + 16);
    record->fxVersion = GetInt32(buffer + 20);
    record->numPrograms = GetInt32(buffer + 24);
    record->currentProgram = GetInt32(buffer + 28);
    memcpy(record->future, buffer + kBankFutureOffset, kBankFutureSize);
    if (!GotChunk())
    {
        record->size = 0;
        return buffer + kBankHeaderSize;
    }
    record->size = GetInt32(buffer + kBankHeaderSize);
    return buffer + kBankHeaderSize + 4;
}

bool CVst2Plugin::ApplyBank(char* buffer, long length)
{
    const bool chunks = GotChunk();
    fxBank record{};
    char* content = ReadBankHeader(buffer, &record);
    const bool accepted = record.chunkMagic == kChunkMagic &&
                          static_cast<long>(record.byteSize) + 16 == length &&
                          record.fxMagic == (chunks ? kBankChunkMagic : kBankMagic) &&
                          record.fxID == m_pEffect->uniqueID;
    if (!accepted) return false;
    const long available = length - (content - buffer);
    if (chunks)
    {
        // The plug-in is never handed more bytes than the file holds.
        if (record.size < 0 || record.size > available) return false;
        Dispatch(effSetChunk, 0, record.size, content);
        return true;
    }
    const long programs = std::max(std::min<long>(GetNumPrograms(), record.numPrograms), 0L);
    const long presetSize = GetPresetSize();
    // Every program that is to be read must be present in full.
    if (programs > 0 && presetSize > available / programs) return false;
    const long current = GetProgram();
    for (long i = 0; i < programs; ++i)
    {
        SetProgram(i);
        ReadPreset(nullptr, content, presetSize); // a refused program is simply not loaded
        content += presetSize;
    }
    SetProgram(current);
    return true;
}

bool CVst2Plugin::ReadBank(char* path)
{
    if (!m_pEffect || !path) return false;
    long length = 0;
    const std::unique_ptr<char[]> bytes =
        ReadFileBytes(path, GetBankHeaderSize(), kLargestStoredSize, length);
    return bytes && ApplyBank(bytes.get(), length);
}
