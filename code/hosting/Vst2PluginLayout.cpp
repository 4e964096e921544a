// Channel layouts: the speaker arrangements offered to a plug-in and read back, and the
// properties of its pins, each read into a record of the library's own with bounded texts.
#include "Vst2Plugin.h"

#include "PluginCallGuard.h"
#include "PluginText.h"

#include <cstring>
#include <vector>

namespace
{
// Room for an arrangement of `channels` speakers: the head and every speaker, contiguous.
VstSpeakerArrangement* MakeArrangement(long channels, std::vector<VstSpeakerArrangement>& store)
{
    store.assign(static_cast<size_t>(1 + channels / 8), VstSpeakerArrangement{});
    VstSpeakerArrangement* arrangement = store.data();
    arrangement->numChannels = static_cast<VstInt32>(channels);
    arrangement->type = channels == 0   ? kSpeakerArrEmpty
                        : channels == 1 ? kSpeakerArrMono
                        : channels == 2 ? kSpeakerArrStereo
                                        : kSpeakerArrUserDefined;
    VstSpeakerProperties* speakers = arrangement->speakers;
    for (long c = 0; c < channels; ++c)
        speakers[c].type = channels == 1   ? kSpeakerM
                           : channels == 2 ? (c == 0 ? kSpeakerL : kSpeakerR)
                                           : kSpeakerUndefined;
    return arrangement;
}

// A layout the plug-in reported, when its count is one a plug-in may have.
SSpeakerLayout TakeLayout(const VstSpeakerArrangement* arrangement)
{
    SSpeakerLayout layout;
    if (!arrangement || arrangement->numChannels < 0 ||
        arrangement->numChannels > CVst2Plugin::kMaxChannels)
        return layout;
    layout.bAnswered = true;
    layout.type = arrangement->type;
    layout.lChannels = arrangement->numChannels;
    return layout;
}
} // namespace

bool CVst2Plugin::OfferSpeakerArrangement(long inputs, long outputs)
{
    if (!m_pEffect || inputs < 0 || outputs < 0 || inputs > kMaxChannels || outputs > kMaxChannels)
        return false;
    std::vector<VstSpeakerArrangement> inputStore, outputStore;
    VstSpeakerArrangement* const in = MakeArrangement(inputs, inputStore);
    VstSpeakerArrangement* const out = MakeArrangement(outputs, outputStore);
    const VstIntPtr accepted =
        Dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in), out);
    return accepted != 0 && !nuv::FlagIsSet(m_bCrashed);
}

bool CVst2Plugin::GetSpeakerArrangement(SSpeakerLayout& inputs, SSpeakerLayout& outputs)
{
    inputs = SSpeakerLayout();
    outputs = SSpeakerLayout();
    if (!m_pEffect) return false;
    VstSpeakerArrangement* in = nullptr;
    VstSpeakerArrangement* out = nullptr;
    const VstIntPtr answered =
        Dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);
    if (answered == 0 || nuv::FlagIsSet(m_bCrashed)) return false;
    inputs = TakeLayout(in);
    outputs = TakeLayout(out);
    return inputs.bAnswered || outputs.bAnswered;
}

bool CVst2Plugin::GetPinProperties(bool input, long pin, SPinProperties& properties)
{
    properties = SPinProperties();
    if (!m_pEffect || pin < 0 || pin >= (input ? m_lNumInputs : m_lNumOutputs)) return false;
    // Zeroed, with room to spare after it, for a plug-in that writes past the record.
    struct SPadded
    {
        VstPinProperties record;
        char spare[256];
    } padded;
    std::memset(&padded, 0, sizeof(padded));
    const VstIntPtr answered =
        Dispatch(input ? effGetInputProperties : effGetOutputProperties, pin, 0, &padded.record);
    if (answered == 0 || nuv::FlagIsSet(m_bCrashed)) return false;
    properties.bAnswered = true;
    properties.flags = padded.record.flags;
    properties.arrangementType = padded.record.arrangementType;
    nuv::CopyBounded(properties.szLabel, sizeof(properties.szLabel), padded.record.label,
                     sizeof(padded.record.label));
    nuv::CopyBounded(properties.szShortLabel, sizeof(properties.szShortLabel),
                     padded.record.shortLabel, sizeof(padded.record.shortLabel));
    return true;
}
