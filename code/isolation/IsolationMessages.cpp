/*
 * Builds and reads the messages that pass between host and worker, and checks what the worker says
 * before it is used. A CMessageWriter gathers the call number and fields behind a length; a
 * CMessageFramer cuts a byte stream back into such messages; a CMessageReader takes a body apart
 * field by field. The reader remembers a failure, so the parsers can chain their reads and ask
 * Done at the end to refuse surplus bytes. Block answers and events lie in shared memory instead,
 * so their checks first copy each field into a local and judge the copy.
 */
#include "IsolationMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nuv
{
namespace iso
{
// Returns string literals, so the result needs no freeing. A number that is no known call falls
// out of the switch to the last line. Both kinds of load share one name.
const char* CallName(ECall call)
{
    switch (call)
    {
    case ECall::kLoad:
        return "load";
    case ECall::kGetParameter:
        return "get parameter";
    case ECall::kSetParameter:
        return "set parameter";
    case ECall::kParameterTexts:
        return "parameter texts";
    case ECall::kGetProgram:
        return "get program";
    case ECall::kSetProgram:
        return "set program";
    case ECall::kProgramName:
        return "program name";
    case ECall::kGetChunk:
        return "get chunk";
    case ECall::kSetChunk:
        return "set chunk";
    case ECall::kSavePreset:
        return "save preset";
    case ECall::kLoadPreset:
        return "load preset";
    case ECall::kSaveBank:
        return "save bank";
    case ECall::kLoadBank:
        return "load bank";
    case ECall::kInitialize:
        return "initialize";
    case ECall::kLatency:
        return "latency";
    case ECall::kTailSize:
        return "tail size";
    case ECall::kClose:
        return "close";
    case ECall::kParameterProperties:
        return "parameter properties";
    case ECall::kPinProperties:
        return "pin properties";
    case ECall::kSpeakerArrangement:
        return "speaker arrangement";
    case ECall::kOfferLayout:
        return "offer layout";
    case ECall::kLoadChain:
        return "load";
    case ECall::kSelectMember:
        return "select member";
    case ECall::kMidiKeyNames:
        return "MIDI key names";
    case ECall::kProcess:
        return "process";
    }
    return "unknown call";
}

std::string SecondsText(double seconds)
{
    // Room enough for any double: %g gives at most six significant digits, as in "0.25 s".
    char text[32];
    snprintf(text, sizeof(text), "%g s", seconds);
    return text;
}

// Depends on its three numbers alone, so two processes that pass the same ones get the same
// offsets. `layout` is written only on success.
bool ComputeLayout(int32_t inputs, int32_t outputs, int32_t blockSize, SRegionLayout& layout)
{
    if (inputs < 0 || outputs < 0 || inputs > kMaxChannels || outputs > kMaxChannels) return false;
    if (blockSize <= 0 || blockSize > kMaxBlockSize) return false;
    const size_t channelBytes = size_t(blockSize) * sizeof(float);
    // The channel counts and the block size are bounded above before they are multiplied, and the
    // product is then held to the audio limit.
    if (channelBytes * size_t(inputs + outputs) > kMaxAudioBytes) return false;
    SRegionLayout result;
    result.events = kEventsOffset;
    result.changes = kChangesOffset;
    result.midiOut = kMidiOutOffset;
    result.sysexIn = kSysExInOffset;
    result.sysexOut = kSysExOutOffset;
    result.audioIn = kAudioOffset;
    // The outputs begin at an aligned offset behind the inputs, not straight after the last
    // sample.
    size_t offset = LineAligned(kAudioOffset + channelBytes * size_t(inputs));
    result.audioOut = offset;
    offset = LineAligned(offset + channelBytes * size_t(outputs));
    // Rounded up to a multiple of 4096: 10000 becomes 12288, and 8192 stays.
    result.size = (offset + 4095) & ~size_t(4095);
    layout = result;
    return true;
}

CMessageWriter::CMessageWriter(ECall call)
{
    // Room for the length, which is known only when Bytes() is called.
    m_bytes.resize(4);
    const uint32_t value = static_cast<uint32_t>(call);
    Put(&value, sizeof(value));
}

// Appends the bytes as they lie in memory, with no change of byte order; both processes run on one
// machine.
void CMessageWriter::Put(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

void CMessageWriter::PutI32(int32_t value)
{
    Put(&value, sizeof(value));
}
void CMessageWriter::PutF32(float value)
{
    Put(&value, sizeof(value));
}
void CMessageWriter::PutF64(double value)
{
    Put(&value, sizeof(value));
}

// Sends a length and the characters without a terminator: "abc" takes 4 + 3 bytes. A null pointer
// is sent as an empty text.
void CMessageWriter::PutText(const char* text)
{
    const size_t length = text ? strnlen(text, kMaxTextBytes) : 0;
    PutBytes(text, length);
}

// The length is written even for 0 bytes, since the reader expects it. It has 32 bits, so callers
// must bound the size first, as SetChunk does.
void CMessageWriter::PutBytes(const void* data, size_t size)
{
    const uint32_t length = static_cast<uint32_t>(size);
    Put(&length, sizeof(length));
    if (size > 0) Put(data, size);
}

// The length leaves out its own four bytes: a call with one int32 has length 8 and takes 12 bytes.
// It is worked out anew each time, so fields may still be added after a call.
const std::vector<uint8_t>& CMessageWriter::Bytes()
{
    const uint32_t length = static_cast<uint32_t>(m_bytes.size() - 4);
    memcpy(m_bytes.data(), &length, sizeof(length));
    return m_bytes;
}

// The one place where fixed-size fields are taken. m_offset does not pass m_size, so the
// subtraction cannot wrap. After a failure m_ok stays false and later reads fail too, even ones
// that would fit.
bool CMessageReader::Take(void* target, size_t size)
{
    if (!m_ok || size > m_size - m_offset) return m_ok = false;
    if (size > 0) memcpy(target, m_data + m_offset, size);
    m_offset += size;
    return true;
}

bool CMessageReader::GetI32(int32_t& value)
{
    return Take(&value, sizeof(value));
}
bool CMessageReader::GetF32(float& value)
{
    return Take(&value, sizeof(value));
}
bool CMessageReader::GetF64(double& value)
{
    return Take(&value, sizeof(value));
}

// Cuts a text that is too long for the target but moves on by its full length, so that the next
// field is read from its proper place. A text of 10 into 8 bytes keeps 7 and a terminator, and
// moves on by 10.
bool CMessageReader::GetText(char* target, size_t capacity)
{
    if (capacity == 0) return m_ok = false;
    target[0] = 0;
    uint32_t length = 0;
    if (!Take(&length, sizeof(length))) return false;
    if (length > kMaxTextBytes || length > m_size - m_offset) return m_ok = false;
    const char* text = reinterpret_cast<const char*>(m_data + m_offset);
    // A zero byte inside the text ends it early, as it would for any reader of the C string.
    const size_t kept = std::min({size_t(length), strnlen(text, length), capacity - 1});
    memcpy(target, text, kept);
    target[kept] = 0;
    m_offset += length;
    return true;
}

bool CMessageReader::GetText(std::string& target)
{
    // One byte more than the longest text allowed, so nothing is cut here.
    char text[kMaxTextBytes + 1];
    if (!GetText(text, sizeof(text))) return false;
    target = text;
    return true;
}

bool CMessageReader::GetBytes(std::vector<uint8_t>& target, uint32_t limit)
{
    uint32_t length = 0;
    if (!Take(&length, sizeof(length))) return false;
    // Tested before the assign, so that a false length cannot cause a large allocation or a read
    // past the message.
    if (length > limit || length > m_size - m_offset) return m_ok = false;
    target.assign(m_data + m_offset, m_data + m_offset + length);
    m_offset += length;
    return true;
}

// Bytes already handed out are dropped here and not in Next, because the body pointer from Next
// refers to this buffer. Such a pointer is therefore good until the next Append or Clear.
void CMessageFramer::Append(const uint8_t* data, size_t size)
{
    if (m_start > 0)
    {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

// How many bytes to ask for next without reaching into the following message. Nothing held gives
// 4, for the length; four bytes held that say 8 give 8. It returns 1 for a complete or malformed
// message, so the result is not 0.
size_t CMessageFramer::Missing() const
{
    const size_t held = m_buffer.size() - m_start;
    if (held < 4) return 4 - held;
    uint32_t length = 0;
    memcpy(&length, m_buffer.data() + m_start, sizeof(length));
    if (length < 4 || length > kMaxMessageBytes) return 1;
    return held >= 4 + size_t(length) ? 1 : 4 + size_t(length) - held;
}

// Gives out one message per call, and false when none is complete. The length counts the call
// number but not itself, so with a length of 12 the body starts at byte 8 and has 8 bytes.
bool CMessageFramer::Next(uint32_t& call, const uint8_t*& body, size_t& size)
{
    if (m_malformed) return false;
    const size_t held = m_buffer.size() - m_start;
    if (held < 4) return false;
    uint32_t length = 0;
    memcpy(&length, m_buffer.data() + m_start, sizeof(length));
    if (length < 4 || length > kMaxMessageBytes)
    {
        // Remembered until Clear: after a false length there is no telling where the next message
        // starts.
        m_malformed = true;
        return false;
    }
    if (held < 4 + size_t(length)) return false;
    memcpy(&call, m_buffer.data() + m_start + 4, sizeof(call));
    body = m_buffer.data() + m_start + 8;
    size = length - 4;
    m_start += 4 + size_t(length);
    return true;
}

void CMessageFramer::Clear()
{
    m_buffer.clear();
    m_start = 0;
    m_malformed = false;
}

// Status 0 leaves the reader at the call's own fields, for its parser. Any other status must be
// followed by a reason and nothing else.
bool ParseReplyHead(CMessageReader& reader, SReplyHead& head)
{
    if (!reader.GetI32(head.status)) return false;
    head.reason.clear();
    if (head.status == 0) return true;
    return reader.GetText(head.reason) && reader.Done();
}

namespace
{
// Returns false so that a parser can set the problem and leave in one statement.
bool Malformed(std::string& problem, const char* what)
{
    problem = what;
    return false;
}

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}
} // namespace

namespace
{
// The fields of one plug-in's SPluginInfo, each checked; nothing may follow for a Done.
bool ParseInfo(CMessageReader& reader, SPluginInfo& info, std::string& problem)
{
    // Read in the order of the message, which must match the writer's. Done is not asked here,
    // because ParseChainReply reads several records from one message.
    SPluginInfo read{};
    if (!reader.GetText(read.name, sizeof(read.name)) ||
        !reader.GetText(read.vendor, sizeof(read.vendor)) ||
        !reader.GetText(read.product, sizeof(read.product)) || !reader.GetI32(read.uniqueId) ||
        !reader.GetI32(read.version) || !reader.GetI32(read.numParameters) ||
        !reader.GetI32(read.numPrograms) || !reader.GetI32(read.numInputs) ||
        !reader.GetI32(read.numOutputs) || !reader.GetI32(read.flags) ||
        !reader.GetI32(read.wantsMidi) || !reader.GetI32(read.latency))
        return Malformed(problem, "a load reply of the wrong length");
    // The counts later bound index checks and channel loops on the host's side, so none outside
    // its limits may be stored.
    if (!InRange(read.numParameters, 0, kMaxParameters))
        return Malformed(problem, "a parameter count out of range");
    if (!InRange(read.numPrograms, 0, kMaxPrograms))
        return Malformed(problem, "a program count out of range");
    if (!InRange(read.numInputs, 0, kMaxChannels) || !InRange(read.numOutputs, 0, kMaxChannels))
        return Malformed(problem, "a channel count out of range");
    if (!InRange(read.wantsMidi, 0, 1)) return Malformed(problem, "a MIDI flag out of range");
    if (!InRange(read.latency, 0, kMaxLatency)) return Malformed(problem, "a latency out of range");
    info = read;
    return true;
}
} // namespace

bool ParseLoadReply(CMessageReader& reader, SPluginInfo& info, std::string& problem)
{
    SPluginInfo read{};
    if (!ParseInfo(reader, read, problem)) return false;
    if (!reader.Done()) return Malformed(problem, "a load reply of the wrong length");
    info = read;
    return true;
}

// Exactly `count` records must be there: one too few fails in ParseInfo, one too many at Done.
// `infos` is swapped in only when all were read.
bool ParseChainReply(CMessageReader& reader, size_t count, std::vector<SPluginInfo>& infos,
                     std::string& problem)
{
    std::vector<SPluginInfo> read(count);
    for (SPluginInfo& info : read)
        if (!ParseInfo(reader, info, problem)) return false;
    if (!reader.Done()) return Malformed(problem, "a chain's load reply of the wrong length");
    infos.swap(read);
    return true;
}

// Checks the length alone: any float passes, a NaN included.
bool ParseFloatReply(CMessageReader& reader, float& value, std::string& problem)
{
    float read = 0.0f;
    if (!reader.GetF32(read) || !reader.Done())
        return Malformed(problem, "a value reply of the wrong length");
    value = read;
    return true;
}

// `what` names the quantity in the problem text, as in "latency out of range: -1". Both limits are
// allowed values.
bool ParseCountReply(CMessageReader& reader, int32_t low, int32_t high, int32_t& value,
                     const char* what, std::string& problem)
{
    int32_t read = 0;
    if (!reader.GetI32(read) || !reader.Done())
        return Malformed(problem, "a number reply of the wrong length");
    if (!InRange(read, low, high))
    {
        problem = std::string(what) + " out of range: " + std::to_string(read);
        return false;
    }
    value = read;
    return true;
}

bool ParseParameterTexts(CMessageReader& reader, SParameterTexts& texts, std::string& problem)
{
    SParameterTexts read{};
    if (!reader.GetText(read.name, sizeof(read.name)) ||
        !reader.GetText(read.label, sizeof(read.label)) ||
        !reader.GetText(read.display, sizeof(read.display)) || !reader.Done())
        return Malformed(problem, "a parameter text reply of the wrong length");
    texts = read;
    return true;
}

// Writes straight into the caller's buffer, which may be changed even if the reply turns out too
// long.
bool ParseTextReply(CMessageReader& reader, char* text, size_t capacity, std::string& problem)
{
    if (!reader.GetText(text, capacity) || !reader.Done())
        return Malformed(problem, "a text reply of the wrong length");
    return true;
}

bool ParseChunkReply(CMessageReader& reader, std::vector<uint8_t>& chunk, std::string& problem)
{
    if (!reader.GetBytes(chunk, kMaxChunkBytes) || !reader.Done())
        return Malformed(problem, "a chunk reply of the wrong length");
    return true;
}

// The keys must rise strictly, which also rules out duplicates: after 36 and 38 a second 38 is
// refused, as the next must be 39 to 127. Every failure leaves the list empty, not half filled.
bool ParseKeyNamesReply(CMessageReader& reader, std::vector<std::pair<int32_t, std::string>>& names,
                        std::string& problem)
{
    names.clear();
    int32_t count = -1;
    // 128 is the number of MIDI keys, so no larger count could have distinct ones.
    if (!reader.GetI32(count) || !InRange(count, 0, 128))
        return Malformed(problem, "a count of MIDI key names out of range");
    int32_t last = -1;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t key = -1;
        std::string name;
        if (!reader.GetI32(key) || !reader.GetText(name))
        {
            names.clear();
            return Malformed(problem, "a MIDI key names reply of the wrong length");
        }
        if (!InRange(key, last + 1, 127) || name.empty() || name.size() > kMaxKeyNameBytes)
        {
            names.clear();
            return Malformed(problem, "a MIDI key or its name out of range");
        }
        last = key;
        names.emplace_back(key, std::move(name));
    }
    if (!reader.Done())
    {
        names.clear();
        return Malformed(problem, "a MIDI key names reply of the wrong length");
    }
    return true;
}

bool ParseEmptyReply(CMessageReader& reader, std::string& problem)
{
    if (!reader.Done()) return Malformed(problem, "a reply with fields where none belong");
    return true;
}

bool CheckBlockReply(const SBlockReply& reply, uint32_t sequence, SCheckedBlockReply& checked,
                     std::string& problem)
{
    // Each field loaded once, as the worker may change them while they are read.
    const uint32_t answered = __atomic_load_n(&reply.sequence, __ATOMIC_ACQUIRE);
    // The sequence was loaded first and with acquire order, so the fields read after it are those
    // written before that number was stored.
    SCheckedBlockReply read;
    read.status = __atomic_load_n(&reply.status, __ATOMIC_RELAXED);
    read.midiOutCount = __atomic_load_n(&reply.midiOutCount, __ATOMIC_RELAXED);
    read.midiOutDropped = __atomic_load_n(&reply.midiOutDropped, __ATOMIC_RELAXED);
    read.latency = __atomic_load_n(&reply.latency, __ATOMIC_RELAXED);
    // Another number means that the fields belong to a different block, so they are not looked at.
    if (answered != sequence)
    {
        problem = "the answer to block " + std::to_string(sequence) + " was numbered " +
                  std::to_string(answered);
        return false;
    }
    if (!InRange(read.status, 0, 1)) return Malformed(problem, "a block status out of range");
    if (!InRange(read.midiOutCount, 0, kMaxMidiOut))
        return Malformed(problem, "a MIDI output count out of range");
    if (read.midiOutDropped < 0) return Malformed(problem, "a negative count of dropped events");
    if (!InRange(read.latency, 0, kMaxLatency)) return Malformed(problem, "a latency out of range");
    checked = read;
    return true;
}

// The relaxed loads suffice because Process has already acquired the reply's sequence. deltaFrames
// is not judged here; TakeMidiOutput clamps it to the block.
bool CheckBlockEvent(const SBlockEvent& event, SBlockEvent& checked, std::string& problem)
{
    SBlockEvent read;
    read.deltaFrames = __atomic_load_n(&event.deltaFrames, __ATOMIC_RELAXED);
    for (int i = 0; i < 4; ++i)
        read.data[i] = __atomic_load_n(&event.data[i], __ATOMIC_RELAXED);
    read.sysexOffset = __atomic_load_n(&event.sysexOffset, __ATOMIC_RELAXED);
    read.sysexSize = __atomic_load_n(&event.sysexSize, __ATOMIC_RELAXED);
    // A size of 0 marks a plain event, whose offset is ignored. The offset is tested before the
    // subtraction so that this cannot wrap: in an area of 1000 bytes, offset 900 allows a size of
    // 100 but not 101.
    if (read.sysexSize != 0 &&
        (read.sysexSize > uint32_t(kMaxSysExBytes) || read.sysexOffset > kMaxBlockSysExBytes ||
         read.sysexSize > kMaxBlockSysExBytes - read.sysexOffset))
        return Malformed(problem, "a SysEx message's size or place out of its area");
    checked = read;
    return true;
}
} // namespace iso
} // namespace nuv
