// The isolated plug-in's calls for what the plug-in tells of its parameters and pins: one
// request each, every field of the reply checked (IsolationPropertyMessages.h).
#include "IsolatedPlugin.h"

namespace nuv
{
using iso::CMessageReader;
using iso::CMessageWriter;
using iso::ECall;

// In a chain the index counts within the selected member, because m_info holds that member's
// parameter count. GetMemberParameterBase gives the offset for a numbering through the whole
// chain.
bool CIsolatedPlugin::GetParameterProperties(long index, SParameterProperties& properties)
{
    if (!CheckIndex(ECall::kParameterProperties, index, m_info.numParameters)) return false;
    CMessageWriter request(ECall::kParameterProperties);
    request.PutI32(static_cast<int32_t>(index));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kParameterProperties, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kParameterProperties,
                       iso::ParseParameterProperties(reader, properties, problem), problem);
}

// Example: in a chain of a plug-in with 2 outputs before one with 1, m_info says 1 output
// whichever is selected. With the first selected, its own record says 2, so its pin 1 can be asked
// for.
bool CIsolatedPlugin::GetPinProperties(bool input, long pin, SPinProperties& properties)
{
    // A chain's member has pins of its own; the chain's record holds the counts of its ends.
    const iso::SPluginInfo& pins = GetMemberCount() > 0 ? GetMemberInfo(m_selected) : m_info;
    if (!CheckIndex(ECall::kPinProperties, pin, input ? pins.numInputs : pins.numOutputs))
        return false;
    CMessageWriter request(ECall::kPinProperties);
    request.PutI32(input ? 1 : 0);
    request.PutI32(static_cast<int32_t>(pin));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kPinProperties, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kPinProperties, iso::ParsePinProperties(reader, properties, problem),
                       problem);
}

// The return value tells whether the exchange worked; `answered` is a result of its own and has to
// be looked at before the two layouts are used.
bool CIsolatedPlugin::GetSpeakerArrangement(bool& answered, SSpeakerLayout& inputs,
                                            SSpeakerLayout& outputs)
{
    CMessageWriter request(ECall::kSpeakerArrangement);
    std::vector<uint8_t> reply;
    if (!Call(ECall::kSpeakerArrangement, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    return CheckParsed(ECall::kSpeakerArrangement,
                       iso::ParseSpeakerArrangement(reader, answered, inputs, outputs, problem),
                       problem);
}
// Two outcomes are kept apart: the return value is false if the call failed, while a plug-in that
// declines gives true with `accepted` false. InitializeNode depends on the difference.
bool CIsolatedPlugin::OfferSpeakerArrangement(long inputs, long outputs, bool& accepted)
{
    if (!Usable(ECall::kOfferLayout)) return false;
    if (inputs < 0 || outputs < 0 || inputs > iso::kMaxChannels || outputs > iso::kMaxChannels)
    {
        Fail(ECall::kOfferLayout, "channel counts out of range");
        return false;
    }
    CMessageWriter request(ECall::kOfferLayout);
    request.PutI32(static_cast<int32_t>(inputs));
    request.PutI32(static_cast<int32_t>(outputs));
    std::vector<uint8_t> reply;
    if (!Call(ECall::kOfferLayout, request, reply)) return false;
    CMessageReader reader(reply.data(), reply.size());
    std::string problem;
    int32_t answer = 0;
    // The range of 0 to 1 makes any other number a malformed reply rather than a yes.
    if (!CheckParsed(ECall::kOfferLayout,
                     iso::ParseCountReply(reader, 0, 1, answer, "layout answer", problem), problem))
        return false;
    accepted = answer == 1;
    return true;
}

// Sends nothing: the counts are only kept, and InitializeNode offers them after its next
// Initialize. Both at -1 restore the plug-in's own layout; -1 for just one of them, as in (-1, 2),
// is refused. A refusal leaves the earlier counts in place.
bool CIsolatedPlugin::SetRunChannels(long inputs, long outputs)
{
    const bool own = inputs == -1 && outputs == -1;
    if (!own &&
        (inputs < 0 || outputs < 0 || inputs > iso::kMaxChannels || outputs > iso::kMaxChannels))
        return false;
    // A chain in one worker runs its plug-ins at their own counts.
    if (!own && IsChain()) return false;
    m_runInputs = own ? -1 : inputs;
    m_runOutputs = own ? -1 : outputs;
    return true;
}
} // namespace nuv
