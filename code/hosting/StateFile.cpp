// The state file's header and its checks; see StateFile.h for the layout.
#include "StateFile.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nuv
{
namespace
{
// Each offset is the sum of the field sizes before it: 4 magic, 4 version, 4 ID, 4 form, then 8 of
// length, which ends at 24, kStateHeaderSize. The writer and the reader share these, so moving one
// changes the format for both.
constexpr long kVersionOffset = 4;
constexpr long kIdOffset = 8;
constexpr long kFormOffset = 12;
constexpr long kLengthOffset = 16;
// The earlier format: the version byte ccIPluginVersion (0), then the state.
constexpr unsigned char kEarlierVersion = 0;
// How many first bytes of a chunk are its signature.
constexpr long kChunkSignature = 4;

// Shifts instead of copying memory, so the file's bytes are the same on a machine of either byte
// order: 1 in 4 bytes gives 01 00 00 00.
void PutLittle(char* at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint64_t GetLittle(const char* at, int bytes)
{
    uint64_t value = 0;
    // Goes from the highest byte down: 01 02 00 00 gives 0x0201, 513. The unsigned cast keeps a
    // byte of 0x80 or more from being sign-extended over the bytes already gathered.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// An ID as its four characters, with '.' for those that do not print.
void IdText(uint32_t id, char text[5])
{
    for (int i = 0; i < 4; ++i)
    {
        // The highest byte comes first, so 0x50725331 reads "PrS1". It is unsigned because isprint
        // is undefined for negative values other than EOF.
        const unsigned char c = static_cast<unsigned char>((id >> (24 - 8 * i)) & 0xff);
        text[i] = isprint(c) ? static_cast<char>(c) : '.';
    }
    text[4] = 0;
}

// Takes the raw number, not the enum, since a file may hold a form that no enumerator names.
const char* FormText(uint64_t form)
{
    switch (form)
    {
    case static_cast<uint64_t>(EStateForm::Chunk):
        return "a chunk";
    case static_cast<uint64_t>(EStateForm::Values):
        return "parameter values";
    case static_cast<uint64_t>(EStateForm::Other):
        return "another kind of plug-in's state";
    default:
        return "an unknown form";
    }
}

bool Refuse(char* reason, size_t capacity, const char* text)
{
    // The text goes through "%s" because it can contain a '%' from a stored ID. A capacity of 0
    // leaves `reason` untouched.
    if (capacity > 0) snprintf(reason, capacity, "%s", text);
    return false;
}

// Whether `count` floats at `values` are all finite, and with `unit` all from 0 to 1.
bool ValuesFit(const char* values, long count, bool unit)
{
    for (long i = 0; i < count; ++i)
    {
        float value;
        // Copied out because the state starts 1 or 24 bytes into the file, so a float there need
        // not be aligned.
        memcpy(&value, values + 4 * i, sizeof(value));
        if (!std::isfinite(value)) return false;
        if (unit && !(value >= 0.0f && value <= 1.0f)) return false;
    }
    return true;
}

// Sets `offset` and `size` only on success; on refusal they keep the zeros ParseStateFile gave
// them.
bool ParseEarlier(const char* bytes, long length, const SStateIdentity& who, long& offset,
                  long& size, char* reason, size_t capacity)
{
    const char* state = bytes + 1;
    const long stateLength = length - 1;
    if (who.form == EStateForm::Values)
    {
        // With 3 parameters the state must be 12 bytes, so the whole file is 13.
        if (stateLength != 4 * who.lParameters || who.lParameters <= 0)
        {
            char text[160];
            snprintf(text, sizeof(text),
                     "not a state file: no header, and %ld bytes after the first are not one "
                     "value for each of the plug-in's %ld parameters",
                     stateLength, who.lParameters);
            return Refuse(reason, capacity, text);
        }
        if (!ValuesFit(state, who.lParameters, true))
            return Refuse(reason, capacity,
                          "not a state file: no header, and its values are not all from 0 to 1");
    }
    else if (who.form == EStateForm::Chunk)
    {
        // Both lengths are tested before memcmp, which reads four bytes from each side. Without a
        // current chunk there is nothing to compare with, so the file is refused.
        if (!who.pCurrentChunk || who.lCurrentChunkLength < kChunkSignature ||
            stateLength < kChunkSignature || memcmp(state, who.pCurrentChunk, kChunkSignature) != 0)
            return Refuse(reason, capacity,
                          "not a state file: no header, and what follows the first byte does not "
                          "begin as this plug-in's chunk does");
    }
    else
        return Refuse(reason, capacity, "not a state file: no header");
    offset = 1;
    size = stateLength;
    return true;
}
} // namespace

void WriteStateHeader(char* header, const SStateIdentity& who, long stateLength)
{
    memcpy(header, kStateMagic, sizeof(kStateMagic));
    PutLittle(header + kVersionOffset, kStateFileVersion, 4);
    PutLittle(header + kIdOffset, who.uniqueID, 4);
    PutLittle(header + kFormOffset, static_cast<uint32_t>(who.form), 4);
    // A negative length is written as 0; cast directly, it would become a huge unsigned number.
    PutLittle(header + kLengthOffset, static_cast<uint64_t>(stateLength < 0 ? 0 : stateLength), 8);
}

bool ParseStateFile(const char* bytes, long length, const SStateIdentity& who, long& offset,
                    long& size, char* reason, size_t capacity)
{
    offset = size = 0;
    if (capacity > 0) reason[0] = 0;
    if (!bytes || length < 1) return Refuse(reason, capacity, "not a state file: it is empty");
    // The length test comes first so that memcmp never reads past a short file. A file shorter
    // than the header may still be of the earlier format, whose first byte 0 cannot be confused
    // with the magic's 'N'.
    if (length < kStateHeaderSize || memcmp(bytes, kStateMagic, sizeof(kStateMagic)) != 0)
    {
        if (static_cast<unsigned char>(bytes[0]) == kEarlierVersion && length >= 2)
            return ParseEarlier(bytes, length, who, offset, size, reason, capacity);
        return Refuse(reason, capacity, "not a state file: no state file header");
    }
    char text[160];
    const uint64_t version = GetLittle(bytes + kVersionOffset, 4);
    // Checked before the other fields, so a file of another format is refused by its version
    // number.
    if (version != kStateFileVersion)
    {
        snprintf(text, sizeof(text), "a state file of format %llu; this library reads format %u",
                 static_cast<unsigned long long>(version), kStateFileVersion);
        return Refuse(reason, capacity, text);
    }
    const uint32_t id = static_cast<uint32_t>(GetLittle(bytes + kIdOffset, 4));
    if (id != who.uniqueID)
    {
        char stored[5], own[5];
        IdText(id, stored);
        IdText(who.uniqueID, own);
        snprintf(text, sizeof(text), "the state of another plug-in (ID '%s'; this one is '%s')",
                 stored, own);
        return Refuse(reason, capacity, text);
    }
    const uint64_t form = GetLittle(bytes + kFormOffset, 4);
    if (form != static_cast<uint64_t>(who.form))
    {
        snprintf(text, sizeof(text), "a state of %s; this plug-in keeps %s", FormText(form),
                 FormText(static_cast<uint64_t>(who.form)));
        return Refuse(reason, capacity, text);
    }
    const uint64_t stated = GetLittle(bytes + kLengthOffset, 8);
    // Not negative here, as shorter files have already left above.
    const long present = length - kStateHeaderSize;
    // Must match exactly, so both a cut file and one with extra bytes are refused: a stated 100
    // needs a file of 124 bytes.
    if (stated != static_cast<uint64_t>(present))
    {
        snprintf(text, sizeof(text), "the header says %llu bytes of state, the file holds %ld",
                 static_cast<unsigned long long>(stated), present);
        return Refuse(reason, capacity, text);
    }
    const char* state = bytes + kStateHeaderSize;
    if (who.form == EStateForm::Values)
    {
        if (present % 4 != 0)
            return Refuse(reason, capacity,
                          "a state of parameter values that are not whole floats");
        // Unlike the earlier format, neither the 0 to 1 range nor the parameter count is checked
        // here.
        if (!ValuesFit(state, present / 4, false))
            return Refuse(reason, capacity, "a state with a parameter value that is not a number");
    }
    offset = kStateHeaderSize;
    size = present;
    return true;
}
} // namespace nuv
