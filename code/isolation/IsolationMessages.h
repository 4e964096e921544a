// The control channel's messages: a writer, a reader that checks every field against the
// message's length, and the host's parsers of the worker's replies (each field checked against
// its limits, each text copied bounded and terminated).
#pragma once

#include "IsolationProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nuv
{
namespace iso
{
// "0.3 s", "5 s": a time limit in an error.
std::string SecondsText(double seconds);

// Builds one message: the length, the call, then the fields. The length is filled in by Bytes.
class CMessageWriter
{
public:
    explicit CMessageWriter(ECall call);
    void PutI32(int32_t value);
    void PutF32(float value);
    void PutF64(double value);
    void PutText(const char* text); // at most kMaxTextBytes of it
    void PutBytes(const void* data, size_t size);
    // The whole message, its length set.
    const std::vector<uint8_t>& Bytes();

private:
    void Put(const void* data, size_t size);
    std::vector<uint8_t> m_bytes;
};

// Reads the fields of one message body (what follows the length and the call). Each read
// checks what is left; after one that failed, every read fails.
class CMessageReader
{
public:
    CMessageReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool GetI32(int32_t& value);
    bool GetF32(float& value);
    bool GetF64(double& value);
    // A text of at most kMaxTextBytes into `target` of `capacity` bytes: cut to fit, ended at
    // its first zero byte, always terminated.
    bool GetText(char* target, size_t capacity);
    bool GetText(std::string& target);
    // A byte block of at most `limit` bytes.
    bool GetBytes(std::vector<uint8_t>& target, uint32_t limit);
    // True when every byte was read and no read failed: a reply with more than it should hold is
    // malformed as well.
    bool Done() const { return m_ok && m_offset == m_size; }
    bool Ok() const { return m_ok; }

private:
    bool Take(void* target, size_t size);
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    bool m_ok = true;
};

// Cuts the stream of the socket into messages. Bytes come in with Append; Next hands out each
// complete message's call and body in turn. A length below the call's 4 bytes or above
// kMaxMessageBytes makes the stream malformed for good.
class CMessageFramer
{
public:
    void Append(const uint8_t* data, size_t size);
    // The bytes the framer still needs for the message it is reading (at least 1).
    size_t Missing() const;
    // True with the next message; the body stays valid until the next Append or Next.
    bool Next(uint32_t& call, const uint8_t*& body, size_t& size);
    bool Malformed() const { return m_malformed; }
    void Clear();

private:
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0; // where the unread messages begin in m_buffer
    bool m_malformed = false;
};

// A reply's head: its call, status and, for a failed call, the reason. Parsed from the body
// handed out by the framer (the call already taken from it).
struct SReplyHead
{
    int32_t status = 0;
    std::string reason; // a failed call's text
};
// Reads the status and, when it is not 0, the reason, which then ends the message. False for a
// malformed head.
bool ParseReplyHead(CMessageReader& reader, SReplyHead& head);

// The fields of the replies that carry any, after the head. Each returns false, with what was
// wrong in `problem`, for a reply that is malformed: a field missing or left over, a count or
// value outside its limits.
bool ParseLoadReply(CMessageReader& reader, SPluginInfo& info, std::string& problem);
// A chain's load reply: `count` plug-ins' fields, one after another (the host's count, never
// one read from the reply).
bool ParseChainReply(CMessageReader& reader, size_t count, std::vector<SPluginInfo>& infos,
                     std::string& problem);
bool ParseFloatReply(CMessageReader& reader, float& value, std::string& problem);
bool ParseCountReply(CMessageReader& reader, int32_t low, int32_t high, int32_t& value,
                     const char* what, std::string& problem);
struct SParameterTexts
{
    char name[256];
    char label[256];
    char display[256];
};
bool ParseParameterTexts(CMessageReader& reader, SParameterTexts& texts, std::string& problem);
bool ParseTextReply(CMessageReader& reader, char* text, size_t capacity, std::string& problem);
bool ParseChunkReply(CMessageReader& reader, std::vector<uint8_t>& chunk, std::string& problem);
bool ParseEmptyReply(CMessageReader& reader, std::string& problem);
// The named keys of kMidiKeyNames: at most 128, keys 0..127 rising, each name non-empty and at
// most kMaxKeyNameBytes (a longer one is malformed, not cut).
bool ParseKeyNamesReply(CMessageReader& reader, std::vector<std::pair<int32_t, std::string>>& names,
                        std::string& problem);

// One processing reply, as the host reads it from the region: each field loaded once. False,
// with the problem, when the reply is not the one for `sequence` or holds a count beyond its
// limit.
struct SCheckedBlockReply
{
    int32_t status = 0;
    int32_t midiOutCount = 0;
    int32_t midiOutDropped = 0;
    int32_t latency = 0;
};
bool CheckBlockReply(const SBlockReply& reply, uint32_t sequence, SCheckedBlockReply& checked,
                     std::string& problem);
// One event of a reply's MIDI output, each field read once into `checked`: a short message, or a
// SysEx message of 1 to kMaxSysExBytes bytes lying within the reply's SysEx area
// (kMaxBlockSysExBytes). False, with the problem, for any other.
bool CheckBlockEvent(const SBlockEvent& event, SBlockEvent& checked, std::string& problem);
} // namespace iso
} // namespace nuv
