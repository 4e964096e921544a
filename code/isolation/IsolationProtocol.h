// What the host and its plug-in worker say to each other.
//
// Control: a socket pair. Every message is a 32-bit length (of what follows it), a 32-bit call
// and the call's fields; a reply repeats the call and adds a 32-bit status (0 done, else
// failed, with a text saying why). Numbers are in the byte order of the machine (host and
// worker are one program's two halves on one machine); texts and byte blocks are a 32-bit
// length and their bytes. The shared region's descriptor travels with the Initialize request
// (SCM_RIGHTS); nothing else carries descriptors.
//
// Processing: the shared region (SRegionHeader, then the arrays SRegionLayout places). The host
// writes a block's request, raises the request word and wakes the worker if it sleeps; the
// worker processes, writes the reply, raises the reply word and wakes the host if it sleeps.
// One round trip per block, and nothing but the wake-up crosses the kernel.
//
// The host trusts nothing the worker writes: each field of a reply is read once and checked
// against its limits before use, and every place in the region is computed by the host from
// its own counts, never read from the region.
#pragma once

#include "HostExtensions.h"
#include "Vst2Abi.h"

#include <cstddef>
#include <cstdint>

namespace nuv
{
namespace iso
{
// Both halves must speak the same: the load request carries it, and a worker of another
// version refuses the load.
constexpr uint32_t kProtocolVersion = 3;
constexpr uint32_t kRegionMagic = 0x4E757649; // 'NuvI'

// The calls of the control channel, with their fields (request -> reply).
enum class ECall : uint32_t
{
    // text path [f64 rate, 0 for none [text shell's sub-plug-in: a name or an ID]] ->
    // SPluginInfo fields, or the reason of the failure
    kLoad = 1,
    kGetParameter,   // i32 index -> f32 value
    kSetParameter,   // i32 index, f32 value -> nothing
    kParameterTexts, // i32 index -> text name, text label, text display
    kGetProgram,     // nothing -> i32 program
    kSetProgram,     // i32 program -> nothing
    kProgramName,    // i32 program -> text name
    kGetChunk,       // nothing -> bytes: the plug-in's chunk (effGetChunk, index 0)
    kSetChunk,       // bytes -> i32 the plug-in's answer to effSetChunk
    kSavePreset,     // text path -> nothing
    kLoadPreset,     // text path -> nothing
    kSaveBank,       // text path -> nothing
    kLoadBank,       // text path -> nothing
    kInitialize,     // f64 rate, i32 block size, i32 offline, the region -> i32 latency
    kLatency,        // nothing -> i32 frames
    kTailSize,       // nothing -> i32 (0 unknown, 1 none, else frames)
    kClose,          // nothing -> nothing; the worker then ends

    // i32 index -> SParameterProperties fields (IsolationPropertyMessages.h)
    kParameterProperties,
    // i32 input (1) or output (0), i32 pin -> SPinProperties fields
    kPinProperties,
    // nothing -> i32 answered, then inputs and outputs: SSpeakerLayout
    kSpeakerArrangement,
    // i32 inputs, i32 outputs -> i32 accepted (1) or not (0): offered as the plug-in's speaker
    // arrangements while it is switched off, then switched on again
    kOfferLayout,
    // The plug-ins of one chain in one worker, processed in series within one round trip.
    // i32 version, i32 count, count texts (the paths), optional f64 rate, and the progress page
    // (SChainProgress) -> count times the SPluginInfo fields of kLoad
    kLoadChain,
    // i32 member -> nothing: the control calls after it address that member
    kSelectMember,
    // i32 MIDI channel (0..15), i32 program -> i32 count (0..128), then count times an i32 key
    // (0..127, rising) and a text name of at most kMaxKeyNameBytes: the keys effGetMidiKeyName
    // names
    kMidiKeyNames,
    kProcess = 100, // not a control call: the name of a processing round trip in errors
};
// "load", "set parameter", ...: the call's name in an error.
const char* CallName(ECall call);

// The limits of what either side accepts.
constexpr uint32_t kMaxChunkBytes = 128u * 1024 * 1024; // the most a chunk holds (as JUCE's)
constexpr uint32_t kMaxMessageBytes = kMaxChunkBytes + 4096;
constexpr uint32_t kMaxTextBytes = 4096; // a path or a reason
constexpr int32_t kMaxChannels = 1024;
constexpr int32_t kMaxBlockSize = 65536;
constexpr int32_t kMaxParameters = 65536;
constexpr int32_t kMaxPrograms = 65536;
constexpr int32_t kMaxLatency = 1 << 24; // frames: more than five minutes at 48 kHz
constexpr int32_t kMaxBlockEvents = 1024;
constexpr int32_t kMaxBlockChanges = 1024;
constexpr int32_t kMaxMidiOut = 1024;
// The SysEx bytes of one block each way (the request's events, the reply's MIDI output): any one
// message the host carries fits (kMaxSysExBytes), and the messages beyond the room are dropped.
constexpr uint32_t kMaxBlockSysExBytes = 2 * uint32_t(kMaxSysExBytes);
// The most audio bytes of one region: inputs and outputs at the block size.
constexpr size_t kMaxAudioBytes = size_t(256) * 1024 * 1024;

// The most plug-ins of one chain in one worker.
constexpr int32_t kMaxChainMembers = 64;

// The longest name of a MIDI key (MidiKeyName's 64 characters, terminated).
constexpr uint32_t kMaxKeyNameBytes = 63;

// What the host learns of a loaded plug-in.
struct SPluginInfo
{
    char name[256];
    char vendor[256];
    char product[256];
    int32_t uniqueId;
    int32_t version;
    int32_t numParameters;
    int32_t numPrograms;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags; // the AEffect's effFlags
    int32_t wantsMidi;
    int32_t latency;
};

// One MIDI event of a block, and one the plug-in sent out: its frame in the block and up to
// four bytes, status byte first; or a SysEx message (data[0] 0xF0, sysexSize > 0), whose bytes,
// F0 to F7, lie at sysexOffset in the block's SysEx area of the same way.
struct SBlockEvent
{
    int32_t deltaFrames;
    uint8_t data[4];
    uint32_t sysexOffset;
    uint32_t sysexSize; // 0: a short message
};

// A parameter value set just before the block is processed.
struct SBlockChange
{
    int32_t index;
    float value;
};

// A word the other side waits on, and whether that side sleeps on it (so that the waker calls
// the kernel only then).
struct SWakeWord
{
    uint32_t sequence;
    uint32_t sleeping;
};

struct SBlockRequest
{
    uint32_t sequence; // the request word's new value
    int32_t frames;
    int32_t numEvents;
    int32_t numChanges;
    int32_t hasTransport; // 1: the header's `transport` is the plug-in's time record
    int32_t reserved;
};

struct SBlockReply
{
    uint32_t sequence; // the request's sequence, answered
    int32_t status;    // 0 processed; else the worker refused the request
    int32_t midiOutCount;
    int32_t midiOutDropped;
    int32_t latency;
    int32_t reserved;
};

struct SRegionHeader
{
    uint32_t magic;
    uint32_t version;
    int32_t inputs;
    int32_t outputs;
    int32_t blockSize;
    int32_t reserved;
    // Each word shares its cache line with the record it announces, so that a block moves
    // one line each way besides its data; the two lines apart, as two sides write them.
    alignas(64) SWakeWord request; // host -> worker
    SBlockRequest block;
    alignas(64) SWakeWord reply; // worker -> host
    SBlockReply answer;
    alignas(64) VstTimeInfo transport; // read only for a block whose hasTransport is 1
};
static_assert(offsetof(SRegionHeader, block) + sizeof(SBlockRequest) <=
                  offsetof(SRegionHeader, request) + 64,
              "a request and its word share a cache line");
static_assert(offsetof(SRegionHeader, answer) + sizeof(SBlockReply) <=
                  offsetof(SRegionHeader, reply) + 64,
              "an answer and its word share a cache line");

// A page of a chain's worker, shared at kLoadChain, where the worker notes which member each of
// its threads is calling before it calls it: after a crash or a hang the host reads it (each word
// checked against the member count) to name the plug-in it happened in. -1: none.
struct SChainProgress
{
    alignas(64) int32_t controlMember; // the control thread: load, initialize, the control calls
    alignas(64) int32_t audioMember;   // the audio thread: a block's processing
};
constexpr size_t kChainProgressBytes = 4096;
static_assert(sizeof(SChainProgress) <= kChainProgressBytes, "the progress fits its page");

// The arrays before the audio lie at the same places in every region: whole cache lines each.
constexpr size_t LineAligned(size_t offset)
{
    return (offset + 63) & ~size_t(63);
}
constexpr size_t kEventsOffset = LineAligned(sizeof(SRegionHeader));
constexpr size_t kChangesOffset =
    LineAligned(kEventsOffset + sizeof(SBlockEvent) * kMaxBlockEvents);
constexpr size_t kMidiOutOffset =
    LineAligned(kChangesOffset + sizeof(SBlockChange) * kMaxBlockChanges);
constexpr size_t kSysExInOffset = LineAligned(kMidiOutOffset + sizeof(SBlockEvent) * kMaxMidiOut);
constexpr size_t kSysExOutOffset = LineAligned(kSysExInOffset + kMaxBlockSysExBytes);
constexpr size_t kAudioOffset = LineAligned(kSysExOutOffset + kMaxBlockSysExBytes);

// Where everything lies in a region for these counts, in bytes from its start; computed on
// each side from its own counts.
struct SRegionLayout
{
    size_t events = 0;   // SBlockEvent[kMaxBlockEvents]
    size_t changes = 0;  // SBlockChange[kMaxBlockChanges]
    size_t midiOut = 0;  // SBlockEvent[kMaxMidiOut]
    size_t sysexIn = 0;  // kMaxBlockSysExBytes: the SysEx bytes of the request's events
    size_t sysexOut = 0; // kMaxBlockSysExBytes: those of the reply's MIDI output
    size_t audioIn = 0;  // inputs x blockSize floats, channel after channel
    size_t audioOut = 0;
    size_t size = 0; // the whole region, a whole number of pages
};
// False for counts beyond the limits above (nothing is set then).
bool ComputeLayout(int32_t inputs, int32_t outputs, int32_t blockSize, SRegionLayout& layout);
} // namespace iso
} // namespace nuv
