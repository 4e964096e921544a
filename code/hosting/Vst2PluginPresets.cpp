// The plug-in's state, chunks, preset (fxp) and bank (fxb) files: what the plug-in is asked for
// and handed back; the formats themselves are in FxFormat.
#include "Vst2Plugin.h"

#include "FileBytes.h"
#include "FxFormat.h"
#include "PluginCallGuard.h"
#include "PluginText.h"

#include <algorithm>
#include <cstring>
#include <memory>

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

nuv::SStateIdentity CVst2Plugin::GetStateIdentity()
{
    nuv::SStateIdentity who;
    if (!m_pEffect) return who;
    who.uniqueID = static_cast<uint32_t>(m_pEffect->uniqueID);
    who.form = GotChunk() ? nuv::EStateForm::Chunk : nuv::EStateForm::Values;
    who.lParameters = std::max(GetNumParameters(), 0L);
    return who;
}

bool CVst2Plugin::GotChunk()
{
    return m_pEffect && (m_pEffect->flags & effFlagsProgramChunks);
}

// ---------------------------------------------------------------------------------------------
// Chunks, presets and banks: the plug-in is asked for its data here, and the bytes are laid out
// and checked by the format functions.

float CVst2Plugin::Swap(float value)
{
    return nuv::SwapFloat(value, m_bSwap);
}

long CVst2Plugin::Swap(long value)
{
    return nuv::SwapInt32(value, m_bSwap);
}

long CVst2Plugin::FetchChunk(long index)
{
    m_pChunk = nullptr;
    const long reported = static_cast<long>(Dispatch(effGetChunk, index, 0, &m_pChunk));
    // No file describes more than kLargestFxSize bytes; a longer report is kept at that, which
    // every writer refuses, so that no size computed from it overflows.
    m_lChunkSize = std::min(std::max(reported, 0L), nuv::kLargestFxSize);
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
    return nuv::PresetHeaderSize(GotChunk());
}

long CVst2Plugin::GetPresetSize()
{
    m_lPresetSize = 0;
    if (!m_pEffect) return 0;
    const bool chunks = GotChunk();
    const long body = chunks ? FetchChunk(1) : 4 * std::max(GetNumParameters(), 0L);
    m_lPresetSize = nuv::PresetSize(chunks, body);
    return m_lPresetSize;
}

char* CVst2Plugin::WritePresetHeader(char* buffer, long size)
{
    if (!m_pEffect || !buffer) return nullptr;
    nuv::SPresetHeader header{GotChunk(), m_pEffect->uniqueID, m_pEffect->version,
                              m_pEffect->numParams, nullptr};
    header.pszName = GetProgramNameByIndex(GetProgram());
    return nuv::WritePresetHeader(buffer, size, header, m_bSwap);
}

long CVst2Plugin::SavePreset(char* path, char* buffer)
{
    if (!m_pEffect || (!path && !buffer)) return -1;
    // The caller's buffer was made for the size of the last GetPresetSize. The plug-in is asked
    // for its data again below, and a chunk can grow meanwhile (automation between the two
    // calls): data that no longer fits is not written at all, and the new size is then in
    // m_lPresetSize for a larger buffer.
    const long given = m_lPresetSize;
    const bool chunks = GotChunk();
    const long total = GetPresetSize();
    if (!nuv::StorableSize(total) || (!path && total > given)) return -1;
    std::unique_ptr<char[]> own;
    if (path)
    {
        own.reset(new (std::nothrow) char[static_cast<size_t>(total)]);
        if (!own) return -1;
        buffer = own.get();
    }
    const long header = nuv::PresetHeaderSize(chunks);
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
        GetStoredValues(content, body / 4);
    }
    // An incomplete preset is never written: the file keeps what it held.
    if (!complete) return -1;
    if (path && !nuv::WriteFileBytes(path, buffer, total)) return -1;
    return total;
}

char* CVst2Plugin::ReadPresetHeader(char* buffer, fxProgram* record)
{
    return nuv::ReadPresetHeader(buffer, record, GotChunk(), m_bSwap);
}

// The plug-in's first `count` values stored at `values`, each read as GetParameter reads it (0
// when the plug-in has no getParameter or its call throws).
void CVst2Plugin::GetStoredValues(char* values, long count)
{
    AEffect* const effect = m_pEffect;
    const bool swap = m_bSwap;
    nuv::GuardedEach(
        m_bCrashed, count,
        [=](long i)
        {
            const AEffectGetParameterProc get = effect->getParameter;
            const float value = get ? get(effect, static_cast<VstInt32>(i)) : 0.0f;
            nuv::PutStoredFloat(values + 4 * i, value, swap);
        },
        [=](long i) { nuv::PutStoredFloat(values + 4 * i, 0.0f, swap); });
}

// The first `count` values at `values`, in the file's byte order when `swap` is set, handed to
// the plug-in, each as SetParameter hands it on; the bytes are left as they are.
void CVst2Plugin::SetStoredValues(const char* values, long count, bool swap)
{
    AEffect* const effect = m_pEffect;
    nuv::GuardedEach(
        m_bCrashed, count,
        [=](long i)
        {
            const AEffectSetParameterProc set = effect->setParameter;
            if (set)
                set(effect, static_cast<VstInt32>(i), nuv::GetStoredFloat(values + 4 * i, swap));
        },
        [](long) {});
}

bool CVst2Plugin::ApplyPreset(char* buffer, long length, bool convertInPlace, bool lenient)
{
    const bool chunks = GotChunk();
    const long uniqueID = m_pEffect->uniqueID;
    fxProgram record{};
    const char* content;
    if (lenient)
        content =
            convertInPlace
                ? nuv::ParsePresetLenient(buffer, length, uniqueID, chunks, m_bSwap, record)
                : nuv::ParsePresetFieldsLenient(buffer, length, uniqueID, chunks, m_bSwap, record);
    else
        content = convertInPlace
                      ? nuv::ParsePreset(buffer, length, uniqueID, chunks, m_bSwap, record)
                      : nuv::ParsePresetFields(buffer, length, uniqueID, chunks, m_bSwap, record);
    if (!content) return false;
    if (chunks)
        Dispatch(effSetChunk, 1, record.size, const_cast<char*>(content));
    else
        SetStoredValues(content, std::min<long>(m_pEffect->numParams, record.numParams),
                        m_bSwap && !convertInPlace);
    // The stored name need not be terminated: hand on at most its first 27 characters.
    char name[nuv::kPresetNameSize];
    nuv::CopyBounded(name, sizeof(name), record.prgName, sizeof(record.prgName));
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
            nuv::ReadFileBytes(path, GetPresetHeaderSize(), nuv::kLargestFxSize, fileLength);
        return bytes && ApplyPreset(bytes.get(), fileLength, false);
    }
    if (!data || length <= GetPresetHeaderSize()) return false;
    return ApplyPreset(data, length, true);
}

bool CVst2Plugin::ReadPresetLenient(char* path, char* data, long length)
{
    if (!m_pEffect) return false;
    if (path)
    {
        long fileLength = 0;
        const std::unique_ptr<char[]> bytes =
            nuv::ReadFileBytes(path, GetPresetHeaderSize(), nuv::kLargestFxSize, fileLength);
        return bytes && ApplyPreset(bytes.get(), fileLength, false, true);
    }
    if (!data || length <= GetPresetHeaderSize()) return false;
    return ApplyPreset(data, length, true, true);
}

long CVst2Plugin::GetBankHeaderSize()
{
    return nuv::BankHeaderSize(GotChunk());
}

long CVst2Plugin::GetBankSize()
{
    if (!m_pEffect) return 0;
    if (GotChunk()) return nuv::BankSize(true, 0, 0, FetchChunk(0));
    const long programs = GetNumPrograms();
    return nuv::BankSize(false, programs, GetPresetSize(), 0);
}

char* CVst2Plugin::WriteBankHeader(char* buffer, long size)
{
    if (!m_pEffect || !buffer) return nullptr;
    nuv::SBankHeader header{GotChunk(), m_pEffect->uniqueID, m_pEffect->version, 0, 0};
    header.lNumPrograms = GetNumPrograms();
    header.lCurrentProgram = GetProgram();
    return nuv::WriteBankHeader(buffer, size, header, m_bSwap);
}

bool CVst2Plugin::WriteBank(char* path)
{
    if (!m_pEffect || !path) return false;
    m_pChunk = nullptr;
    const bool chunks = GotChunk();
    const long total = GetBankSize();
    if (!nuv::StorableSize(total)) return false;
    // Every byte is set below: by the header, the presets and the zeros after the last of them.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (!buffer) return false;
    char* position = WriteBankHeader(buffer.get(), total);
    char* const end = buffer.get() + total;
    // A plug-in that changed its form while it was saved leaves the bank incomplete.
    bool complete = position == buffer.get() + nuv::BankHeaderSize(chunks);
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
            if (SavePreset(nullptr, position) < 0)
            {
                complete = false;
                break;
            }
            position += m_lPresetSize;
        }
        SetProgram(current);
        // Zeros after the presets of a plug-in whose parameters shrank meanwhile.
        if (complete) memset(position, 0, static_cast<size_t>(end - position));
    }
    // An incomplete bank is never written: the file keeps what it held.
    return complete && nuv::WriteFileBytes(path, buffer.get(), total);
}

char* CVst2Plugin::ReadBankHeader(char* buffer, fxBank* record)
{
    return nuv::ReadBankHeader(buffer, record, GotChunk(), m_bSwap);
}

bool CVst2Plugin::ApplyBank(char* buffer, long length, bool lenient)
{
    const bool chunks = GotChunk();
    fxBank record{};
    char* content =
        lenient
            ? nuv::ParseBankLenient(buffer, length, m_pEffect->uniqueID, chunks, m_bSwap, record)
            : nuv::ParseBank(buffer, length, m_pEffect->uniqueID, chunks, m_bSwap, record);
    if (!content) return false;
    if (chunks)
    {
        Dispatch(effSetChunk, 0, record.size, content);
        return true;
    }
    const long presetSize = GetPresetSize();
    const long programs = nuv::BankProgramsToRead(GetNumPrograms(), record.numPrograms, presetSize,
                                                  length - (content - buffer));
    // Every program that is to be read must be present in full.
    if (programs < 0) return false;
    const long current = GetProgram();
    for (long i = 0; i < programs; ++i)
    {
        SetProgram(i);
        // A refused program is simply not loaded. The bytes are the bank's own: read in place,
        // also a program that is only its header (a plug-in without parameters), whose name
        // is all it holds.
        ApplyPreset(content, presetSize, false, lenient);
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
        nuv::ReadFileBytes(path, GetBankHeaderSize(), nuv::kLargestFxSize, length);
    return bytes && ApplyBank(bytes.get(), length);
}

bool CVst2Plugin::ReadBankLenient(char* path)
{
    if (!m_pEffect || !path) return false;
    long length = 0;
    const std::unique_ptr<char[]> bytes =
        nuv::ReadFileBytes(path, GetBankHeaderSize(), nuv::kLargestFxSize, length);
    return bytes && ApplyBank(bytes.get(), length, true);
}
