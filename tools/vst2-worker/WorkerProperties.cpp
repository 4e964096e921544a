// The worker's answers to what the plug-in tells of its parameters, pins and MIDI keys, read by the
// library as for an in-process plug-in and written field after field (IsolationPropertyMessages.h).
#include "WorkerServer.h"

#include "IsolationPropertyMessages.h"
#include "PluginCallGuard.h"

using nuv::iso::CMessageReader;
using nuv::iso::CMessageWriter;
using nuv::iso::ECall;

// Each branch reads its whole request and checks it before asking the plug-in, and bytes left over
// count as malformed. The branches return, so what is below the last one serves
// kParameterProperties, the only other call Handle sends here.
bool CWorkerServer::HandleProperties(ECall call, CMessageReader& request)
{
    if (call == ECall::kSpeakerArrangement)
    {
        if (!request.Done()) return Refuse(call, "a malformed request");
        SSpeakerLayout inputs, outputs;
        // The flag travels in the reply: a plug-in that gives no arrangement is an ordinary
        // answer, not a refusal.
        const bool answered = m_plugin->GetSpeakerArrangement(inputs, outputs);
        CMessageWriter reply = Reply(call);
        nuv::iso::PutSpeakerArrangement(reply, answered, inputs, outputs);
        return Done(reply);
    }
    if (call == ECall::kOfferLayout)
    {
        // A count of 0 is allowed for either side; the -1 stands only until the request is read.
        int32_t inputs = -1, outputs = -1;
        if (!request.GetI32(inputs) || !request.GetI32(outputs) || !request.Done() || inputs < 0 ||
            outputs < 0 || inputs > nuv::iso::kMaxChannels || outputs > nuv::iso::kMaxChannels)
            return Refuse(call, "a malformed request");
        // As the render engine offers a layout: while the plug-in is switched off.
        AEffect* const effect = m_plugin->m_pEffect;
        const bool on = m_plugin->m_iState == 2 && effect && effect->dispatcher;
        // Goes to the dispatcher directly and leaves m_iState as it is; the guard is given the
        // plug-in's own crash flag. It relies on the null checks in `on`, so it may be called only
        // when that is true.
        auto mains = [&](VstIntPtr value)
        {
            nuv::GuardedCall(
                m_plugin->m_bCrashed, VstIntPtr(0),
                [&]
                { return effect->dispatcher(effect, effMainsChanged, 0, value, nullptr, 0.0f); });
        };
        if (on) mains(0);
        const bool accepted = m_plugin->OfferSpeakerArrangement(inputs, outputs);
        // Also done when the layout was refused, so a plug-in that was running is running again
        // afterwards.
        if (on) mains(1);
        CMessageWriter reply = Reply(call);
        reply.PutI32(accepted ? 1 : 0);
        return Done(reply);
    }
    if (call == ECall::kMidiKeyNames)
    {
        int32_t channel = -1, program = -1;
        if (!request.GetI32(channel) || !request.GetI32(program) || !request.Done() ||
            channel < 0 || channel > 15 || program < 0 || program > CVst2Plugin::kMaxPrograms)
            return Refuse(call, "a malformed request");
        // Gathered before the reply is begun, because the number of names is written ahead of
        // them. If only keys 36 and 38 have names, the reply holds 2, then 36 with its name and 38
        // with its name.
        std::vector<std::pair<int32_t, std::string>> names;
        char name[nuv::iso::kMaxKeyNameBytes + 1];
        for (int32_t key = 0; key < 128; ++key)
            if (m_plugin->GetMidiKeyName(channel, program, key, name, sizeof(name)))
                names.emplace_back(key, name);
        CMessageWriter reply = Reply(call);
        reply.PutI32(static_cast<int32_t>(names.size()));
        for (const auto& named : names)
        {
            reply.PutI32(named.first);
            reply.PutText(named.second.c_str());
        }
        return Done(reply);
    }
    if (call == ECall::kPinProperties)
    {
        // The value 1 asks for an input pin and 0 for an output pin.
        int32_t input = 0, pin = -1;
        if (!request.GetI32(input) || !request.GetI32(pin) || !request.Done() ||
            (input != 0 && input != 1))
            return Refuse(call, "a malformed request");
        // The range depends on the side: with two inputs and one output, pin 1 exists as an input
        // only.
        const long count = input ? m_plugin->m_lNumInputs : m_plugin->m_lNumOutputs;
        if (pin < 0 || pin >= count) return Refuse(call, "no such pin");
        SPinProperties properties;
        m_plugin->GetPinProperties(input == 1, pin, properties);
        CMessageWriter reply = Reply(call);
        nuv::iso::PutPinProperties(reply, properties);
        return Done(reply);
    }
    int32_t index = -1;
    if (!request.GetI32(index) || !request.Done()) return Refuse(call, "a malformed request");
    // Checked against the count as it is now, not as it was at the load, since the plug-in object
    // holds the current one.
    if (index < 0 || index >= m_plugin->m_lNumParams) return Refuse(call, "no such parameter");
    SParameterProperties properties;
    m_plugin->GetParameterProperties(index, properties);
    CMessageWriter reply = Reply(call);
    nuv::iso::PutParameterProperties(reply, properties);
    return Done(reply);
}
