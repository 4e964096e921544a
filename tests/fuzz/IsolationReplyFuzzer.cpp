// The host's readers of an isolated plug-in's worker on bytes alone. The input is a block's
// answer as the shared region holds it (the sequence the host waits for, then the reply
// record), then the bytes of the control socket, which the framer cuts into messages, handed
// to it in pieces of the sizes the input's first bytes choose. Every message goes through the
// reply head and each reply parser. Whatever they accept must lie within the protocol's limits,
// with every text terminated within its buffer.
#include "IsolationMessages.h"
#include "IsolationPropertyMessages.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace nuv::iso;

namespace
{
void Require(bool condition)
{
    if (!condition) abort();
}

bool Terminated(const char* text, size_t capacity)
{
    return memchr(text, 0, capacity) != nullptr;
}

void RequireInfo(const SPluginInfo& info)
{
    Require(info.numParameters >= 0 && info.numParameters <= kMaxParameters);
    Require(info.numPrograms >= 0 && info.numPrograms <= kMaxPrograms);
    Require(info.numInputs >= 0 && info.numInputs <= kMaxChannels);
    Require(info.numOutputs >= 0 && info.numOutputs <= kMaxChannels);
    Require(info.latency >= 0 && info.latency <= kMaxLatency);
    Require(Terminated(info.name, sizeof(info.name)));
    Require(Terminated(info.vendor, sizeof(info.vendor)));
    Require(Terminated(info.product, sizeof(info.product)));
}

// The readers of what a plug-in tells of its parameters, pins and layouts: only what the flags
// give is filled in, every text terminated in its buffer, every count within its limit.
void ParseProperties(const std::vector<uint8_t>& copy)
{
    std::string problem;
    {
        CMessageReader reader(copy.data(), copy.size());
        SParameterProperties p;
        if (ParseParameterProperties(reader, p, problem))
        {
            Require(p.iCanBeAutomated >= -1 && p.iCanBeAutomated <= 1);
            Require(Terminated(p.szLabel, sizeof(p.szLabel)) &&
                    Terminated(p.szShortLabel, sizeof(p.szShortLabel)) &&
                    Terminated(p.szCategoryLabel, sizeof(p.szCategoryLabel)));
            Require(p.bAnswered || (p.flags == 0 && !p.szLabel[0] && !p.szShortLabel[0]));
            Require(p.HasIntegerRange() || (p.minInteger == 0 && p.maxInteger == 0));
            Require(p.HasCategory() || (p.category == 0 && !p.szCategoryLabel[0]));
        }
        else
            Require(!problem.empty());
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        SPinProperties pin;
        if (ParsePinProperties(reader, pin, problem))
        {
            Require(Terminated(pin.szLabel, sizeof(pin.szLabel)) &&
                    Terminated(pin.szShortLabel, sizeof(pin.szShortLabel)));
            Require(pin.bAnswered || (pin.flags == 0 && !pin.szLabel[0]));
        }
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        bool answered = false;
        SSpeakerLayout inputs, outputs;
        if (ParseSpeakerArrangement(reader, answered, inputs, outputs, problem))
        {
            for (const SSpeakerLayout* layout : {&inputs, &outputs})
                Require(layout->lChannels >= 0 && layout->lChannels <= kMaxChannels &&
                        (layout->bAnswered || layout->lChannels == 0));
            Require(answered == (inputs.bAnswered || outputs.bAnswered));
        }
    }
}

void ParseEveryWay(const uint8_t* body, size_t size)
{
    // Each parser on a copy of exactly the message's bytes, so that a read past them is seen.
    std::vector<uint8_t> copy(body, body + size);
    std::string problem;
    {
        CMessageReader reader(copy.data(), copy.size());
        SReplyHead head;
        if (ParseReplyHead(reader, head)) Require(head.reason.size() <= kMaxTextBytes);
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        SPluginInfo info{};
        if (ParseLoadReply(reader, info, problem))
            RequireInfo(info);
        else
            Require(!problem.empty());
    }
    for (size_t count = 1; count <= 3; ++count)
    {
        // A chain's load, for the host's count of members.
        CMessageReader reader(copy.data(), copy.size());
        std::vector<SPluginInfo> infos;
        if (ParseChainReply(reader, count, infos, problem))
        {
            Require(infos.size() == count);
            for (const SPluginInfo& info : infos)
                RequireInfo(info);
        }
        else
            Require(!problem.empty() && infos.empty());
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        SParameterTexts texts{};
        if (ParseParameterTexts(reader, texts, problem))
            Require(Terminated(texts.name, sizeof(texts.name)) &&
                    Terminated(texts.label, sizeof(texts.label)) &&
                    Terminated(texts.display, sizeof(texts.display)));
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        std::vector<std::pair<int32_t, std::string>> names;
        if (ParseKeyNamesReply(reader, names, problem))
        {
            Require(names.size() <= 128);
            for (size_t i = 0; i < names.size(); ++i)
                Require(names[i].first >= 0 && names[i].first <= 127 &&
                        (i == 0 || names[i].first > names[i - 1].first) &&
                        !names[i].second.empty() && names[i].second.size() <= kMaxKeyNameBytes);
        }
        else
            Require(!problem.empty() && names.empty());
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        int32_t value = -1;
        if (ParseCountReply(reader, 0, kMaxLatency, value, "latency", problem))
            Require(value >= 0 && value <= kMaxLatency);
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        char text[24];
        if (ParseTextReply(reader, text, sizeof(text), problem))
            Require(Terminated(text, sizeof(text)));
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        std::vector<uint8_t> chunk;
        if (ParseChunkReply(reader, chunk, problem)) Require(chunk.size() + 4 == size);
    }
    {
        CMessageReader reader(copy.data(), copy.size());
        float value = 0.0f;
        ParseFloatReply(reader, value, problem);
        CMessageReader empty(copy.data(), copy.size());
        Require(ParseEmptyReply(empty, problem) == (size == 0));
    }
    // Also after the head's status, where a reply's fields begin.
    ParseProperties(copy);
    if (copy.size() >= 4) ParseProperties(std::vector<uint8_t>(copy.begin() + 4, copy.end()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The block's answer.
    uint32_t sequence = 0;
    SBlockReply reply{};
    const size_t head = sizeof(sequence) + sizeof(reply);
    if (size >= head)
    {
        memcpy(&sequence, data, sizeof(sequence));
        memcpy(&reply, data + sizeof(sequence), sizeof(reply));
        SCheckedBlockReply checked;
        std::string problem;
        if (CheckBlockReply(reply, sequence, checked, problem))
        {
            Require(checked.midiOutCount >= 0 && checked.midiOutCount <= kMaxMidiOut);
            Require(checked.midiOutDropped >= 0);
            Require(checked.latency >= 0 && checked.latency <= kMaxLatency);
            Require(checked.status == 0 || checked.status == 1);
        }
        else
            Require(!problem.empty());
        data += head;
        size -= head;
    }
    // One event of the block's MIDI output: a SysEx message must lie within its area.
    SBlockEvent event{};
    if (size >= sizeof(event))
    {
        memcpy(&event, data, sizeof(event));
        SBlockEvent checked{};
        std::string problem;
        if (CheckBlockEvent(event, checked, problem))
        {
            Require(checked.sysexSize <= uint32_t(kMaxSysExBytes));
            Require(checked.sysexSize == 0 ||
                    (checked.sysexOffset < kMaxBlockSysExBytes &&
                     checked.sysexOffset + uint64_t(checked.sysexSize) <= kMaxBlockSysExBytes));
            Require(memcmp(&checked, &event, sizeof(event)) == 0);
        }
        else
            Require(!problem.empty() && event.sysexSize != 0);
        data += sizeof(event);
        size -= sizeof(event);
    }
    // The socket's bytes, in pieces.
    CMessageFramer framer;
    size_t offset = 0;
    size_t piece = 1;
    while (offset < size && !framer.Malformed())
    {
        piece = 1 + (data[offset] % 64) * piece % 4093;
        const size_t take = std::min(piece, size - offset);
        framer.Append(data + offset, take);
        offset += take;
        Require(framer.Missing() >= 1);
        uint32_t call = 0;
        const uint8_t* body = nullptr;
        size_t length = 0;
        while (framer.Next(call, body, length))
        {
            Require(length + 4 <= kMaxMessageBytes);
            ParseEveryWay(body, length);
        }
    }
    return 0;
}
