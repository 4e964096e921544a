// The isolated plug-in's control calls: parameters, programs, chunks, presets and banks,
// latency and tail. Each sends one request and checks every field of its reply.
#include "IsolatedPlugin.h"

namespace nuv
{
using iso::CMessageReader;
using iso::CMessageWriter;
using iso::ECall;

// The pattern of most calls here: check the index on this side, send, then parse the reply and
// hand the result with its problem text to CheckParsed. `value` is written only when the reply
// parsed whole.
bool CIsolatedPlugin::GetParameter(long index, float& value)
{
    if (!CheckIndex(ECall::kGetParameter, index, m_info.numParameters)) return false;
    CMessageWriter request(ECall::kGetParameter);
    // The narrowing is harmless only because the index was checked against numParameters first.
    request.PutI32(static_cast<int32_t>(index));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kGetParameter, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kGetParameter, iso::ParseFloatReply(reader, value, problem), problem);
}

// The float goes out as given, without clamping; the reply carries no field, only the success of
// the call.
bool CIsolatedPlugin::SetParameter(long index, float value)
{
    if (!CheckIndex(ECall::kSetParameter, index, m_info.numParameters)) return false;
    CMessageWriter request(ECall::kSetParameter);
    request.PutI32(static_cast<int32_t>(index));
    request.PutF32(value);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kSetParameter, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kSetParameter, iso::ParseEmptyReply(reader, problem), problem);
}

// The three texts come in one reply, so they belong to the same moment. `texts` is replaced as a
// whole or left alone.
bool CIsolatedPlugin::GetParameterTexts(long index, iso::SParameterTexts& texts)
{
    if (!CheckIndex(ECall::kParameterTexts, index, m_info.numParameters)) return false;
    CMessageWriter request(ECall::kParameterTexts);
    request.PutI32(static_cast<int32_t>(index));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kParameterTexts, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kParameterTexts, iso::ParseParameterTexts(reader, texts, problem),
                       problem);
}

// The range depends on the plug-in: with 16 programs only 0 to 15 pass, with none the whole int32
// range does. `program` keeps its value on failure.
bool CIsolatedPlugin::GetProgram(long& program)
{
    CMessageWriter request(ECall::kGetProgram);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kGetProgram, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    int32_t value = 0;
    // A plug-in without programs may answer anything; one with programs, one of them.
    const int32_t high = m_info.numPrograms > 0 ? m_info.numPrograms - 1 : INT32_MAX;
    const int32_t low = m_info.numPrograms > 0 ? 0 : INT32_MIN;
    if (!CheckParsed(ECall::kGetProgram,
                     iso::ParseCountReply(reader, low, high, value, "program", problem), problem))
        return false;
    program = value;
    return true;
}

// The index is checked against the count reported at load, so a program the plug-in did not
// declare is not sent.
bool CIsolatedPlugin::SetProgram(long program)
{
    if (!CheckIndex(ECall::kSetProgram, program, m_info.numPrograms)) return false;
    CMessageWriter request(ECall::kSetProgram);
    request.PutI32(static_cast<int32_t>(program));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kSetProgram, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kSetProgram, iso::ParseEmptyReply(reader, problem), problem);
}

bool CIsolatedPlugin::GetProgramName(long program, std::string& name)
{
    if (!CheckIndex(ECall::kProgramName, program, m_info.numPrograms)) return false;
    CMessageWriter request(ECall::kProgramName);
    request.PutI32(static_cast<int32_t>(program));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kProgramName, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    // Longer names are cut to 255 characters and a terminator, not refused. The parser writes into
    // this buffer, so `name` changes only after the check.
    char text[256];
    if (!CheckParsed(ECall::kProgramName, iso::ParseTextReply(reader, text, sizeof(text), problem),
                     problem))
        return false;
    name = text;
    return true;
}

bool CIsolatedPlugin::GetMidiKeyNames(long channel, long program,
                                      std::vector<std::pair<int32_t, std::string>>& names)
{
    // Emptied before the first check, so that a refused call cannot leave another program's names
    // behind.
    names.clear();
    if (!Usable(ECall::kMidiKeyNames)) return false;
    // MIDI has 16 channels, numbered from 0 here.
    if (channel < 0 || channel > 15 || program < 0 || program > iso::kMaxPrograms)
    {
        Fail(ECall::kMidiKeyNames, "a MIDI channel beyond 0 to 15 or a program out of range");
        return false;
    }
    CMessageWriter request(ECall::kMidiKeyNames);
    request.PutI32(static_cast<int32_t>(channel));
    request.PutI32(static_cast<int32_t>(program));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kMidiKeyNames, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kMidiKeyNames, iso::ParseKeyNamesReply(reader, names, problem),
                       problem);
}

// The parser fills `chunk` directly and looks for surplus bytes afterwards, so the content counts
// only when the call returns true.
bool CIsolatedPlugin::GetChunk(std::vector<uint8_t>& chunk)
{
    CMessageWriter request(ECall::kGetChunk);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kGetChunk, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kGetChunk, iso::ParseChunkReply(reader, chunk, problem), problem);
}

// True means that the worker replied properly, not that the plug-in liked the chunk: what the
// plug-in said is in `answer`, passed on uninterpreted.
bool CIsolatedPlugin::SetChunk(const void* data, size_t size, long& answer)
{
    if (!Usable(ECall::kSetChunk)) return false;
    // An empty chunk is allowed, even with null data, since PutBytes then sends only the length 0.
    // The upper limit also keeps the size within the 32-bit length that PutBytes writes.
    if (size > iso::kMaxChunkBytes || (size > 0 && !data))
    {
        Fail(ECall::kSetChunk, "a chunk of " + std::to_string(size) + " bytes cannot be sent");
        return false;
    }
    CMessageWriter request(ECall::kSetChunk);
    request.PutBytes(data, size);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kSetChunk, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    int32_t value = 0;
    // The full int32 range is given because no value is wrong here; the parse checks the reply's
    // length alone.
    if (!CheckParsed(ECall::kSetChunk,
                     iso::ParseCountReply(reader, INT32_MIN, INT32_MAX, value, "answer", problem),
                     problem))
        return false;
    answer = value;
    return true;
}

// The body shared by the preset and bank calls, which differ only in the call number. The request
// holds the path and none of the file's content. A null or empty path is refused before anything
// is sent.
bool CIsolatedPlugin::PathCall(ECall call, const char* path)
{
    if (!Usable(call)) return false;
    if (!path || !*path)
    {
        Fail(call, "no path given");
        return false;
    }
    CMessageWriter request(call);
    request.PutText(path);
    std::vector<uint8_t> reply;
    if (!Call(call, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(call, iso::ParseEmptyReply(reader, problem), problem);
}

bool CIsolatedPlugin::SavePreset(const char* path)
{
    return PathCall(ECall::kSavePreset, path);
}
bool CIsolatedPlugin::LoadPreset(const char* path)
{
    return PathCall(ECall::kLoadPreset, path);
}
bool CIsolatedPlugin::SaveBank(const char* path)
{
    return PathCall(ECall::kSaveBank, path);
}
bool CIsolatedPlugin::LoadBank(const char* path)
{
    return PathCall(ECall::kLoadBank, path);
}

// Asks the worker afresh, and leaves m_info.latency and m_blockLatency as they are. A value
// outside 0 to kMaxLatency fails the call and leaves `frames` untouched.
bool CIsolatedPlugin::GetLatency(long& frames)
{
    CMessageWriter request(ECall::kLatency);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kLatency, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    int32_t value = 0;
    if (!CheckParsed(ECall::kLatency,
                     iso::ParseCountReply(reader, 0, iso::kMaxLatency, value, "latency", problem),
                     problem))
        return false;
    frames = value;
    return true;
}

// In a chain the answer is that of the selected member, which GetChainTailSize uses to ask one
// after the other. Any int32 is let through because the value needs reading by the caller: there 0
// counts as unknown and 1 as no tail.
bool CIsolatedPlugin::GetTailSize(long& frames)
{
    CMessageWriter request(ECall::kTailSize);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kTailSize, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    int32_t value = 0;
    if (!CheckParsed(ECall::kTailSize,
                     iso::ParseCountReply(reader, INT32_MIN, INT32_MAX, value, "tail", problem),
                     problem))
        return false;
    frames = value;
    return true;
}
} // namespace nuv
