// The preset and bank formats on the input's bytes alone, no plug-in: each reader, strict and
// lenient, in both forms and both byte orders on a block of exactly the input's length, with what
// an accepted file announces checked against the block, and each header writer read back.
#include "FxFormat.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace
{
// Touches every byte of [begin, begin + length): a range past the block is seen by
// AddressSanitizer. The sum keeps the reads from being optimised away.
volatile unsigned gSink;
void Touch(const char* begin, long length)
{
    unsigned sum = 0;
    for (long i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(begin[i]);
    gSink = sum;
}

void Require(bool condition)
{
    if (!condition) abort();
}

// The plug-in ID that makes the stored one match, so that the checks after it are reached.
long StoredID(const char* bytes, size_t size, bool swap)
{
    return size >= 20 ? nuv::GetStored32(bytes + 16, swap) : 0;
}

void ReadPreset(const uint8_t* data, size_t size, bool chunks, bool swap, bool lenient)
{
    std::unique_ptr<char[]> block(new char[size]);
    if (size > 0) memcpy(block.get(), data, size);
    const long length = static_cast<long>(size);
    fxProgram record{};
    const long id = StoredID(block.get(), size, swap);
    const char* content =
        lenient ? nuv::ParsePresetLenient(block.get(), length, id, chunks, swap, record)
                : nuv::ParsePreset(block.get(), length, id, chunks, swap, record);
    if (!content) return;
    const long available = length - (content - block.get());
    Require(content - block.get() == nuv::PresetHeaderSize(chunks));
    if (chunks)
    {
        Require(record.size >= 0 && record.size <= available);
        Touch(content, record.size);
    }
    else if (record.numParams > 0)
    {
        Require(record.numParams <= available / 4);
        Touch(content, 4L * record.numParams);
    }
}

void ReadBank(const uint8_t* data, size_t size, bool chunks, bool swap, bool lenient)
{
    std::unique_ptr<char[]> block(new char[size]);
    if (size > 0) memcpy(block.get(), data, size);
    const long length = static_cast<long>(size);
    fxBank record{};
    const long id = StoredID(block.get(), size, swap);
    char* content = lenient ? nuv::ParseBankLenient(block.get(), length, id, chunks, swap, record)
                            : nuv::ParseBank(block.get(), length, id, chunks, swap, record);
    if (!content) return;
    const long available = length - (content - block.get());
    if (chunks)
    {
        Require(record.size >= 0 && record.size <= available);
        Touch(content, record.size);
        return;
    }
    // The programs as a plug-in without chunks reads them, each preset of the length that the
    // first stored one announces.
    const long presetSize =
        available >= 8 ? static_cast<long>(nuv::GetStored32(content + 4, swap)) + 16 : 56;
    const long programs = nuv::BankProgramsToRead(16, record.numPrograms, presetSize, available);
    if (programs < 0) return;
    Require(programs == 0 || presetSize <= available / programs);
    for (long i = 0; i < programs; ++i, content += presetSize)
    {
        fxProgram program{};
        if (presetSize <= nuv::kPresetHeaderSize) continue;
        if (lenient)
            nuv::ParsePresetLenient(content, presetSize, record.fxID, false, swap, program);
        else
            nuv::ParsePreset(content, presetSize, record.fxID, false, swap, program);
    }
}

// Writes a header from fields of the input and reads it back unchanged.
void RoundTrip(const uint8_t* data, size_t size, bool chunks, bool swap)
{
    VstInt32 fields[5] = {};
    memcpy(fields, data, size < sizeof(fields) ? size : sizeof(fields));
    char name[40] = {};
    if (size > sizeof(fields))
        memcpy(name, data + sizeof(fields),
               size - sizeof(fields) < 39 ? size - sizeof(fields) : 39);

    char preset[nuv::kPresetChunkHeaderSize] = {};
    const nuv::SPresetHeader presetHeader{chunks, fields[0], fields[1], fields[2], name};
    const long presetTotal = nuv::PresetHeaderSize(chunks) + (fields[3] & 0xffff);
    char* after = nuv::WritePresetHeader(preset, presetTotal, presetHeader, swap);
    Require(after == preset + nuv::PresetHeaderSize(chunks));
    fxProgram program{};
    nuv::ReadPresetHeader(preset, &program, true, swap); // the chunk form converts no values
    Require(program.fxID == fields[0] && program.fxVersion == fields[1] &&
            program.numParams == fields[2] && program.byteSize == presetTotal - 16);
    Require(program.prgName[27] == 0 && strncmp(program.prgName, name, 27) == 0);
    Require(nuv::PresetAccepted(program, presetTotal, fields[0], chunks));

    char bank[nuv::kBankChunkHeaderSize] = {};
    const nuv::SBankHeader bankHeader{chunks, fields[0], fields[1], fields[2], fields[3]};
    const long bankTotal = nuv::BankHeaderSize(chunks) + (fields[4] & 0xffff);
    Require(nuv::WriteBankHeader(bank, bankTotal, bankHeader, swap) ==
            bank + nuv::BankHeaderSize(chunks));
    fxBank record{};
    nuv::ReadBankHeader(bank, &record, chunks, swap);
    Require(nuv::BankAccepted(record, bankTotal, fields[0], chunks));
    Require(record.numPrograms == fields[2] && record.currentProgram == fields[3]);
    if (chunks) Require(record.size == (fields[4] & 0xffff));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const bool chunks : {false, true})
        for (const bool swap : {false, true})
        {
            for (const bool lenient : {false, true})
            {
                ReadPreset(data, size, chunks, swap, lenient);
                ReadBank(data, size, chunks, swap, lenient);
            }
            RoundTrip(data, size, chunks, swap);
        }
    return 0;
}
