// The plug-in's state, chunks, preset (fxp) and bank (fxb) files: their layouts in the file's
// byte order, and the checks of a stored file against the bytes present.
#include "Vst2Plugin.h"

#include "FileBytes.h"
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
