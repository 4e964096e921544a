// The VST preset (fxp) and bank (fxb) formats as pure functions on bytes: the record layouts,
// their byte order, the header writers and readers, the size rules and the bounds checks.
#pragma once

#include "Vst2Abi.h"

#include <cstdint>
#include <cstring>

// A preset (fxp) header, converted to the machine's byte order.
struct fxProgram
{
    VstInt32 chunkMagic;
    VstInt32 byteSize;
    VstInt32 fxMagic;
    VstInt32 version;
    VstInt32 fxID;
    VstInt32 fxVersion;
    VstInt32 numParams;
    char prgName[28];
    VstInt32 size; // chunk form only
};

// A bank (fxb) header, converted to the machine's byte order.
struct fxBank
{
    VstInt32 chunkMagic;
    VstInt32 byteSize;
    VstInt32 fxMagic;
    VstInt32 version;
    VstInt32 fxID;
    VstInt32 fxVersion;
    VstInt32 numPrograms;
    VstInt32 currentProgram;
    char future[124];
    VstInt32 size; // chunk form only
};

namespace nuv
{
constexpr VstInt32 kFxChunkMagic = 0x43636E4B;       // 'CcnK'
constexpr VstInt32 kFxPresetMagic = 0x4678436B;      // 'FxCk': one value per parameter
constexpr VstInt32 kFxPresetChunkMagic = 0x46504368; // 'FPCh': the program chunk
constexpr VstInt32 kFxBankMagic = 0x4678426B;        // 'FxBk': one preset per program
constexpr VstInt32 kFxBankChunkMagic = 0x46424368;   // 'FBCh': the bank chunk

// The stored header lengths. The chunk forms add the 32-bit chunk length.
constexpr long kPresetHeaderSize = 56;
constexpr long kPresetChunkHeaderSize = kPresetHeaderSize + 4;
constexpr long kBankHeaderSize = 156;
constexpr long kBankChunkHeaderSize = kBankHeaderSize + 4;
constexpr long kPresetNameSize = sizeof(fxProgram::prgName);
constexpr long kBankFutureSize = sizeof(fxBank::future);
static_assert(kPresetNameSize == 28 && kBankFutureSize == 124, "stored field lengths");

// Both formats store `byteSize` = total - 16 in 32 signed bits: nothing longer can be described.
constexpr long kLargestFxSize = 0x7fffffffL + 16;

inline long PresetHeaderSize(bool chunks)
{
    return chunks ? kPresetChunkHeaderSize : kPresetHeaderSize;
}

inline long BankHeaderSize(bool chunks)
{
    return chunks ? kBankChunkHeaderSize : kBankHeaderSize;
}

// The byte order of the files: every 32-bit field is big-endian, reversed on the way in and
// out when `swap` is set (a little-endian machine).
float SwapFloat(float value, bool swap);
// The low 32 bits reversed when `swap` is set, widened with their sign.
long SwapInt32(long value, bool swap);

// The stored fields, read and written in place. Inline: a bank passes every one of its values
// through them.
inline uint32_t ReverseBytes(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}

inline void PutStored32(char* at, long value, bool swap)
{
    uint32_t bits = static_cast<uint32_t>(value);
    if (swap) bits = ReverseBytes(bits);
    memcpy(at, &bits, sizeof(bits));
}

inline VstInt32 GetStored32(const char* at, bool swap)
{
    uint32_t bits;
    memcpy(&bits, at, sizeof(bits));
    return static_cast<VstInt32>(swap ? ReverseBytes(bits) : bits);
}

inline void PutStoredFloat(char* at, float value, bool swap)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    if (swap) bits = ReverseBytes(bits);
    memcpy(at, &bits, sizeof(bits));
}

inline float GetStoredFloat(const char* at, bool swap)
{
    uint32_t bits;
    memcpy(&bits, at, sizeof(bits));
    if (swap) bits = ReverseBytes(bits);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// The total length of a preset with `body` bytes after its header.
inline long PresetSize(bool chunks, long body)
{
    return PresetHeaderSize(chunks) + body;
}

// The total length of a bank: the chunk form holds `chunkLength` bytes, the other `programs`
// presets of `presetSize` bytes each. A bank that no file can describe gives kLargestFxSize + 1,
// which every writer refuses, rather than an overflow.
long BankSize(bool chunks, long programs, long presetSize, long chunkLength);

// Whether a file of `total` bytes can be described by its `byteSize` field.
inline bool StorableSize(long total)
{
    return total >= 0 && total <= kLargestFxSize;
}

// What a preset header says of the plug-in it was taken from.
struct SPresetHeader
{
    bool bChunks;
    long lUniqueID;
    long lVersion;
    long lNumParams;
    const char* pszName; // the current program's name; at most 27 characters are stored
};

// Writes the header of a preset of `size` bytes in all; the address just past it.
char* WritePresetHeader(char* buffer, long size, const SPresetHeader& header, bool swap);

// Converts a stored preset header into `record`, and without chunks the record's `numParams`
// values after it in place; the address of the content. The caller has made sure that the
// values are there (PresetContentFits).
char* ReadPresetHeader(char* buffer, fxProgram* record, bool chunks, bool swap);
// The same, with the values left as they are stored (read them with GetStoredFloat).
const char* ReadPresetFields(const char* buffer, fxProgram* record, bool chunks, bool swap);

// Whether the values or the chunk that the stored header at `buffer` announces lie within
// `length` bytes; `length` is at least the header's.
bool PresetContentFits(const char* buffer, long length, bool chunks, bool swap);

// Whether a converted header describes a preset of `length` bytes of this plug-in in its form.
bool PresetAccepted(const fxProgram& record, long length, long uniqueID, bool chunks);

// The bounded reader of a preset of `length` bytes: checks that the content fits, converts the
// header (and the values in place) and checks it. The content's address when the preset is
// accepted, null when it is refused; a refused preset is left unconverted when its content
// does not fit.
char* ParsePreset(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                  fxProgram& record);
// The same checks with the values left as they are stored: nothing in `buffer` is changed.
const char* ParsePresetFields(const char* buffer, long length, long uniqueID, bool chunks,
                              bool swap, fxProgram& record);

// What a bank header says of the plug-in it was taken from.
struct SBankHeader
{
    bool bChunks;
    long lUniqueID;
    long lVersion;
    long lNumPrograms;
    long lCurrentProgram;
};

// Writes the header of a bank of `size` bytes in all; the address just past it.
char* WriteBankHeader(char* buffer, long size, const SBankHeader& header, bool swap);

// Converts a stored bank header into `record`; the address of the content.
char* ReadBankHeader(char* buffer, fxBank* record, bool chunks, bool swap);

// Whether a converted header describes a bank of `length` bytes of this plug-in in its form.
bool BankAccepted(const fxBank& record, long length, long uniqueID, bool chunks);

// The bounded reader of a bank of `length` bytes (at least a header): converts the header and
// checks it and, in the chunk form, that the stored chunk lies within the bytes present. The
// content's address when the bank is accepted, null when it is refused.
char* ParseBank(char* buffer, long length, long uniqueID, bool chunks, bool swap, fxBank& record);

// Lenient reading, for the files other hosts write: their `byteSize` is also accepted as
// total - 8 (the VST SDK's definition: everything after the field) or 0 (as JUCE writes it).
// Every other check stays, the stored value count and chunk length against the bytes present
// included. What the library writes is unchanged: total - 16.
bool StoredSizeAccepted(VstInt32 byteSize, long length);
char* ParsePresetLenient(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                         fxProgram& record);
const char* ParsePresetFieldsLenient(const char* buffer, long length, long uniqueID, bool chunks,
                                     bool swap, fxProgram& record);
char* ParseBankLenient(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                       fxBank& record);

// How many stored programs a plug-in of `programs` programs reads from a bank that stores
// `stored` of them in `available` bytes, each `presetSize` long: the smaller count, or -1 when
// those programs are not all present in full.
long BankProgramsToRead(long programs, long stored, long presetSize, long available);
} // namespace nuv
