// The preset (fxp) and bank (fxb) formats: writing and reading their headers, their sizes and
// the checks of stored bytes against the bytes present. No plug-in is called from here.
#include "FxFormat.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace nuv
{
namespace
{
// Field offsets shared by both headers.
constexpr long kByteSizeOffset = 4;
constexpr long kFxMagicOffset = 8;
constexpr long kVersionOffset = 12;
constexpr long kFxIdOffset = 16;
constexpr long kFxVersionOffset = 20;
constexpr long kCountOffset = 24; // numParams, numPrograms
// Preset and bank fields.
constexpr long kPresetNameOffset = 28;
// Offset 28 holds the name in a preset but the current program in a bank, so the form must be
// known before anything past the count is read.
constexpr long kCurrentProgramOffset = 28;
constexpr long kBankFutureOffset = 32;
// Ties the offsets to the stored lengths: 28 + 28 = 56 for a preset and 32 + 124 = 156 for a bank.
// A changed field length stops the build instead of shifting whatever follows the header.
static_assert(kPresetNameOffset + kPresetNameSize == kPresetHeaderSize, "preset header layout");
static_assert(kBankFutureOffset + kBankFutureSize == kBankHeaderSize, "bank header layout");
// What `byteSize` leaves out: the magic and itself, and the magic and version after it.
constexpr long kByteSizeExcluded = 16;

inline uint32_t GetBits(const char* at)
{
    uint32_t bits;
    // Copied bytewise because the values sit in a char buffer at any address; reading through a
    // cast pointer could break alignment and aliasing rules.
    memcpy(&bits, at, sizeof(bits));
    return bits;
}

// The fields both headers begin with: magic, byteSize, fxMagic, version, fxID, fxVersion.
void PutCommonFields(char* buffer, long size, VstInt32 fxMagic, long version, long uniqueID,
                     long fxVersion, bool swap)
{
    PutStored32(buffer, kFxChunkMagic, swap);
    // A plain preset with one value is 56 + 4 = 60 bytes long and stores 44 here. The value is cut
    // to 32 bits, so `size` has to satisfy StorableSize beforehand.
    PutStored32(buffer + kByteSizeOffset, size - kByteSizeExcluded, swap);
    PutStored32(buffer + kFxMagicOffset, fxMagic, swap);
    PutStored32(buffer + kVersionOffset, version, swap);
    PutStored32(buffer + kFxIdOffset, uniqueID, swap);
    PutStored32(buffer + kFxVersionOffset, fxVersion, swap);
}

// The end of a header of `headerSize` bytes before the chunk length, which the chunk form adds:
// the rest of the `size` bytes. The address just past the header.
char* EndHeader(char* buffer, long size, long headerSize, bool chunks, bool swap)
{
    if (!chunks) return buffer + headerSize;
    // `size` is the total, so the chunk length is derived and not passed in: a chunk preset of 100
    // bytes stores 100 - 56 - 4 = 40. A caller that gives a wrong total thereby writes a wrong
    // chunk length too.
    PutStored32(buffer + headerSize, size - headerSize - 4, swap);
    return buffer + headerSize + 4;
}

// The fields both headers begin with, converted into a preset or bank record.
template <typename Record> void GetCommonFields(const char* buffer, Record* record, bool swap)
{
    record->chunkMagic = GetStored32(buffer, swap);
    record->byteSize = GetStored32(buffer + kByteSizeOffset, swap);
    record->fxMagic = GetStored32(buffer + kFxMagicOffset, swap);
    record->version = GetStored32(buffer + kVersionOffset, swap);
    record->fxID = GetStored32(buffer + kFxIdOffset, swap);
    record->fxVersion = GetStored32(buffer + kFxVersionOffset, swap);
}

// The checks both readers make: the magic, the length, the plug-in and the form. The lenient
// reading also takes the lengths other hosts store (StoredSizeAccepted).
bool Accepted(VstInt32 chunkMagic, VstInt32 byteSize, VstInt32 fxMagic, VstInt32 fxID, long length,
              long uniqueID, VstInt32 expectedMagic, bool lenient = false)
{
    // `byteSize` is widened before the 16 is added, as a stored value near 0x7fffffff would
    // overflow in 32 bits.
    const bool sized = lenient ? StoredSizeAccepted(byteSize, length)
                               : static_cast<long>(byteSize) + kByteSizeExcluded == length;
    // The ID is narrowed to the 32 bits that a header can hold, so an ID with its top bit set
    // matches the negative number read back from the file.
    return chunkMagic == kFxChunkMagic && sized && fxID == static_cast<VstInt32>(uniqueID) &&
           fxMagic == expectedMagic;
}

// What a lenient `byteSize` may be besides the library's total - 16: total - 8, the VST SDK's
// definition (everything after the field itself), and 0, as JUCE writes it.
constexpr long kSdkByteSizeExcluded = 8;

// The preset readers of both rules; the content's address, or null.
template <typename Buffer>
Buffer ParsePresetWith(Buffer buffer, long length, long uniqueID, bool chunks, bool swap,
                       fxProgram& record, bool lenient)
{
    // This has to come first: PresetContentFits reads the count at offset 24 or the chunk length
    // at offset 56 without checking that those bytes exist.
    if (!buffer || length < PresetHeaderSize(chunks)) return nullptr;
    // A preset that announces more values or chunk bytes than are present is refused before
    // anything is converted.
    if (!PresetContentFits(buffer, length, chunks, swap)) return nullptr;
    // The constness of `Buffer` picks the reader at compile time: a const buffer keeps its values
    // as stored, a writable one has them converted in place. A plain `if` would not compile, since
    // ReadPresetHeader takes no const pointer.
    Buffer content;
    if constexpr (std::is_const_v<std::remove_pointer_t<Buffer>>)
        content = ReadPresetFields(buffer, &record, chunks, swap);
    else
        content = ReadPresetHeader(buffer, &record, chunks, swap);
    // The header is judged after the conversion, so a writable plain preset refused here may
    // already have its values reversed, while its header bytes are untouched. A second in-place
    // parse of the same buffer would reverse those values again.
    return Accepted(record.chunkMagic, record.byteSize, record.fxMagic, record.fxID, length,
                    uniqueID, chunks ? kFxPresetChunkMagic : kFxPresetMagic, lenient)
               ? content
               : nullptr;
}

char* ParseBankWith(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                    fxBank& record, bool lenient)
{
    // ReadBankHeader is given no length, so this check is what keeps its reads of 156 or 160 bytes
    // inside the buffer.
    if (!buffer || length < BankHeaderSize(chunks)) return nullptr;
    // Only `record` receives converted fields; the bank's bytes stay as stored, so a refused bank
    // can be parsed again in another form.
    char* content = ReadBankHeader(buffer, &record, chunks, swap);
    if (!Accepted(record.chunkMagic, record.byteSize, record.fxMagic, record.fxID, length, uniqueID,
                  chunks ? kFxBankChunkMagic : kFxBankMagic, lenient))
        return nullptr;
    // The plug-in is never handed more chunk bytes than the bank holds.
    const long available = length - (content - buffer);
    // In a chunk bank of 200 bytes, 40 are available: a stored size of 40 or less passes, 41 is
    // refused. The plain form is not bounded here; BankProgramsToRead does that once the size of
    // one preset is known.
    if (chunks && (record.size < 0 || record.size > available)) return nullptr;
    return content;
}
} // namespace

bool StoredSizeAccepted(VstInt32 byteSize, long length)
{
    const long stored = static_cast<long>(byteSize);
    // For a file of 200 bytes the accepted values are 184, 192 and 0. A 0 says nothing about the
    // length, which leaves the content checks as the only bound on what is read.
    return stored + kByteSizeExcluded == length || stored + kSdkByteSizeExcluded == length ||
           stored == 0;
}

float SwapFloat(float value, bool swap)
{
    if (!swap) return value;
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    // The bit pattern is reversed, not the number: 1.0f is 0x3F800000 and becomes 0x0000803F.
    bits = ReverseBytes(bits);
    memcpy(&value, &bits, sizeof(value));
    return value;
}

long SwapInt32(long value, bool swap)
{
    if (!swap) return value;
    const uint32_t reversed = ReverseBytes(static_cast<uint32_t>(value));
    // The cast through VstInt32 restores the sign: 0xFF reversed is 0xFF000000, returned as
    // -16777216 and not as 4278190080.
    return static_cast<long>(static_cast<VstInt32>(reversed));
}

long BankSize(bool chunks, long programs, long presetSize, long chunkLength)
{
    if (chunks)
    {
        const long length = std::max(chunkLength, 0L);
        // The header is subtracted from the limit instead of added to `length`, so the comparison
        // itself cannot overflow.
        if (length > kLargestFxSize - kBankChunkHeaderSize) return kLargestFxSize + 1;
        return kBankChunkHeaderSize + length;
    }
    programs = std::max(programs, 0L);
    presetSize = std::max(presetSize, 0L);
    // Dividing the limit avoids a product that could overflow, and `programs > 0` guards the
    // division. With 128 programs of 60 bytes the check passes and the total is 156 + 7680 = 7836.
    if (programs > 0 && presetSize > (kLargestFxSize - kBankHeaderSize) / programs)
        return kLargestFxSize + 1;
    return kBankHeaderSize + programs * presetSize;
}

char* WritePresetHeader(char* buffer, long size, const SPresetHeader& header, bool swap)
{
    // Beyond null nothing is checked: the buffer must have room for 56 bytes, or 60 with a chunk.
    // The values or the chunk are left for the caller to write at the returned address.
    if (!buffer) return nullptr;
    const bool chunks = header.bChunks;
    PutCommonFields(buffer, size, chunks ? kFxPresetChunkMagic : kFxPresetMagic, 1,
                    header.lUniqueID, header.lVersion, swap);
    PutStored32(buffer + kCountOffset, header.lNumParams, swap);
    char* name = buffer + kPresetNameOffset;
    // Clearing all 28 bytes first and copying at most 27 leaves a terminator even after a name
    // that was cut, and no leftover memory reaches the file. strnlen also stops the read of a
    // longer name at that limit.
    memset(name, 0, kPresetNameSize);
    if (header.pszName) memcpy(name, header.pszName, strnlen(header.pszName, kPresetNameSize - 1));
    return EndHeader(buffer, size, kPresetHeaderSize, chunks, swap);
}

const char* ReadPresetFields(const char* buffer, fxProgram* record, bool chunks, bool swap)
{
    if (!buffer || !record) return nullptr;
    GetCommonFields(buffer, record, swap);
    record->numParams = GetStored32(buffer + kCountOffset, swap);
    // The name is copied as stored, with no terminator added, so code that reads `prgName` has to
    // stop at 28 bytes.
    memcpy(record->prgName, buffer + kPresetNameOffset, kPresetNameSize);
    // In the plain form offset 56 is where the first value begins, or the end of the preset, so it
    // is not read as a length.
    record->size = chunks ? GetStored32(buffer + kPresetHeaderSize, swap) : 0;
    return buffer + PresetHeaderSize(chunks);
}

char* ReadPresetHeader(char* buffer, fxProgram* record, bool chunks, bool swap)
{
    if (!ReadPresetFields(buffer, record, chunks, swap)) return nullptr;
    char* values = buffer + PresetHeaderSize(chunks);
    if (chunks) return values;
    const long count = record->numParams;
    if (swap)
        for (long i = 0; i < count; ++i)
        {
            // Values are reversed as integers, so no stored pattern passes through a float on the
            // way. The reversal undoes itself, which means a second call on the same buffer
            // restores the stored order.
            const uint32_t bits = ReverseBytes(GetBits(values + 4 * i));
            memcpy(values + 4 * i, &bits, sizeof(bits));
        }
    return values;
}

bool PresetContentFits(const char* buffer, long length, bool chunks, bool swap)
{
    if (chunks)
    {
        const long size = GetStored32(buffer + kPresetHeaderSize, swap);
        // Bytes left over after the chunk are allowed; only a chunk that runs past the end, or a
        // negative size, is refused.
        return size >= 0 && size <= length - kPresetChunkHeaderSize;
    }
    const long values = GetStored32(buffer + kCountOffset, swap);
    // Division rounds down, so a partial value does not count: 67 bytes leave 11 after the header,
    // room for 2 values, and a count of 3 is refused. It also avoids multiplying a count taken
    // from the file.
    return values <= (length - kPresetHeaderSize) / 4;
}

bool PresetAccepted(const fxProgram& record, long length, long uniqueID, bool chunks)
{
    // Applies the strict length rule to the header alone; whether the content fits is a separate
    // question for PresetContentFits.
    return Accepted(record.chunkMagic, record.byteSize, record.fxMagic, record.fxID, length,
                    uniqueID, chunks ? kFxPresetChunkMagic : kFxPresetMagic);
}

char* ParsePreset(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                  fxProgram& record)
{
    return ParsePresetWith(buffer, length, uniqueID, chunks, swap, record, false);
}

const char* ParsePresetFields(const char* buffer, long length, long uniqueID, bool chunks,
                              bool swap, fxProgram& record)
{
    // The const pointer makes the template choose ReadPresetFields, so the values still need
    // GetStoredFloat with the same `swap`.
    return ParsePresetWith(buffer, length, uniqueID, chunks, swap, record, false);
}

char* ParsePresetLenient(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                         fxProgram& record)
{
    return ParsePresetWith(buffer, length, uniqueID, chunks, swap, record, true);
}

const char* ParsePresetFieldsLenient(const char* buffer, long length, long uniqueID, bool chunks,
                                     bool swap, fxProgram& record)
{
    return ParsePresetWith(buffer, length, uniqueID, chunks, swap, record, true);
}

char* WriteBankHeader(char* buffer, long size, const SBankHeader& header, bool swap)
{
    if (!buffer) return nullptr;
    const bool chunks = header.bChunks;
    // Banks are written with format version 2 and presets with 1; the readers copy this field into
    // the record but do not test it.
    PutCommonFields(buffer, size, chunks ? kFxBankChunkMagic : kFxBankMagic, 2, header.lUniqueID,
                    header.lVersion, swap);
    PutStored32(buffer + kCountOffset, header.lNumPrograms, swap);
    PutStored32(buffer + kCurrentProgramOffset, header.lCurrentProgram, swap);
    memset(buffer + kBankFutureOffset, 0, kBankFutureSize);
    return EndHeader(buffer, size, kBankHeaderSize, chunks, swap);
}

char* ReadBankHeader(char* buffer, fxBank* record, bool chunks, bool swap)
{
    if (!buffer || !record) return nullptr;
    GetCommonFields(buffer, record, swap);
    record->numPrograms = GetStored32(buffer + kCountOffset, swap);
    record->currentProgram = GetStored32(buffer + kCurrentProgramOffset, swap);
    // Copied without any byte reversal, whatever `swap` says, as the block is treated as raw
    // bytes.
    memcpy(record->future, buffer + kBankFutureOffset, kBankFutureSize);
    if (!chunks)
    {
        // A plain bank has its first preset at offset 156, so no length is read there and `size`
        // is set to a defined 0.
        record->size = 0;
        return buffer + kBankHeaderSize;
    }
    record->size = GetStored32(buffer + kBankHeaderSize, swap);
    return buffer + kBankChunkHeaderSize;
}

bool BankAccepted(const fxBank& record, long length, long uniqueID, bool chunks)
{
    // The chunk length in `record.size` is not looked at here; ParseBank adds that check.
    return Accepted(record.chunkMagic, record.byteSize, record.fxMagic, record.fxID, length,
                    uniqueID, chunks ? kFxBankChunkMagic : kFxBankMagic);
}

char* ParseBank(char* buffer, long length, long uniqueID, bool chunks, bool swap, fxBank& record)
{
    return ParseBankWith(buffer, length, uniqueID, chunks, swap, record, false);
}

char* ParseBankLenient(char* buffer, long length, long uniqueID, bool chunks, bool swap,
                       fxBank& record)
{
    return ParseBankWith(buffer, length, uniqueID, chunks, swap, record, true);
}

long BankProgramsToRead(long programs, long stored, long presetSize, long available)
{
    // A negative count from either side becomes 0, which is returned without looking at the sizes.
    const long count = std::max(std::min(programs, stored), 0L);
    // Only the programs to be read must be present. With 16 wanted, 128 stored and 60 bytes each,
    // 960 available bytes give 16, while 959 give 959 / 16 = 59, less than 60, and so -1.
    if (count > 0 && (presetSize < 0 || presetSize > available / count)) return -1;
    return count;
}
} // namespace nuv
