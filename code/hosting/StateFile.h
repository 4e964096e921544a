// The state file as pure functions on bytes: its header, which says whose state it is and how
// long, and the checks a file must pass before its state reaches a plug-in. No plug-in is called
// from here, so the reader is table-tested and fuzzed directly.
//
// Layout (the header's integers little-endian):
//   0   4  magic "NuvS"
//   4   4  format version, 1
//   8   4  the plug-in's unique ID (0 for a plug-in without one)
//   12  4  the state's form: 1 the plug-in's program chunk, 2 one float per parameter (in the
//          machine's byte order, as GetState gives them), 3 another kind of plug-in's state
//   16  8  the state's length in bytes: exactly the bytes after the header
//   24     the state
//
// The earlier format, one version byte 0 and then the state, is still read where it cannot be
// taken for anything else (ParseStateFile says when).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv
{
constexpr long kStateHeaderSize = 24;
constexpr uint32_t kStateFileVersion = 1;
constexpr char kStateMagic[4] = {'N', 'u', 'v', 'S'};
// The largest state a file may hold: 128 MB, the most a plug-in chunk may hold in JUCE, the
// largest maker of plug-ins.
constexpr long kLargestState = 128L * 1024 * 1024;

enum class EStateForm : uint32_t
{
    Chunk = 1,
    Values = 2,
    Other = 3,
};

// What a state file is checked against: the plug-in that is to take the state.
struct SStateIdentity
{
    uint32_t uniqueID = 0;
    EStateForm form = EStateForm::Other;
    long lParameters = 0; // the plug-in's parameter count, for a file of the earlier format
    // For a file of the earlier format with a chunk: the first bytes of the plug-in's own
    // chunk now (its signature), which such a file must begin with; null when there is none.
    const char* pCurrentChunk = nullptr;
    long lCurrentChunkLength = 0;
};

// Writes the header of a state of `stateLength` bytes of the plug-in `who` into `header`
// (kStateHeaderSize bytes).
void WriteStateHeader(char* header, const SStateIdentity& who, long stateLength);

// Checks the `length` bytes of a state file for the plug-in `who`. True, with the state's
// `offset` in the file and its `size`, when the file is a state of this plug-in in its form:
// - the header's magic, version, ID and form match, its length is exactly the bytes after the
//   header, and a state of parameter values holds whole, finite floats;
// - or it is of the earlier format: the byte 0, then either exactly one value per parameter of
//   the plug-in, each from 0 to 1, or a chunk that begins with the same four bytes as the
//   plug-in's own chunk now.
// False otherwise, with the reason in `reason` (cut to `capacity` bytes, always terminated).
bool ParseStateFile(const char* bytes, long length, const SStateIdentity& who, long& offset,
                    long& size, char* reason, size_t capacity);
} // namespace nuv
