// Parameter properties: effGetParameterProperties and effCanBeAutomated, read into a record of
// the library's own with every text bounded and terminated.
#include "Vst2Plugin.h"

#include "PluginCallGuard.h"
#include "PluginText.h"

#include <cstring>

namespace
{
// The plug-in's record taken over where its flags say the fields hold something.
void TakeProperties(const VstParameterProperties& from, SParameterProperties& to)
{
    to.bAnswered = true;
    to.flags = from.flags;
    if (to.HasFloatStep())
    {
        to.stepFloat = from.stepFloat;
        to.smallStepFloat = from.smallStepFloat;
        to.largeStepFloat = from.largeStepFloat;
    }
    if (to.HasIntegerRange())
    {
        to.minInteger = from.minInteger;
        to.maxInteger = from.maxInteger;
    }
    if (to.HasIntegerStep())
    {
        to.stepInteger = from.stepInteger;
        to.largeStepInteger = from.largeStepInteger;
    }
    nuv::CopyBounded(to.szLabel, sizeof(to.szLabel), from.label, sizeof(from.label));
    nuv::CopyBounded(to.szShortLabel, sizeof(to.szShortLabel), from.shortLabel,
                     sizeof(from.shortLabel));
    if (to.HasDisplayIndex()) to.displayIndex = from.displayIndex;
    if (to.HasCategory())
    {
        to.category = from.category;
        to.numParametersInCategory = from.numParametersInCategory;
        nuv::CopyBounded(to.szCategoryLabel, sizeof(to.szCategoryLabel), from.categoryLabel,
                         sizeof(from.categoryLabel));
    }
}
} // namespace

bool CVst2Plugin::GetParameterProperties(long index, SParameterProperties& properties)
{
    properties = SParameterProperties();
    AEffect* const effect = m_pEffect;
    if (!effect || !effect->dispatcher || index < 0 || index >= effect->numParams) return false;
    const VstInt32 parameter = static_cast<VstInt32>(index);
    // A record with room to spare on either side, zeroed: a plug-in that writes a little past
    // the record or leaves fields alone changes nothing outside it.
    struct SPadded
    {
        VstParameterProperties record;
        char spare[256];
    } padded;
    std::memset(&padded, 0, sizeof(padded));
    const VstIntPtr answered =
        nuv::GuardedCall(m_bCrashed, VstIntPtr(0),
                         [&]
                         {
                             return effect->dispatcher(effect, effGetParameterProperties, parameter,
                                                       0, &padded.record, 0.0f);
                         });
    if (nuv::FlagIsSet(m_bCrashed)) return false;
    if (answered != 0) TakeProperties(padded.record, properties);
    properties.iCanBeAutomated = static_cast<int>(nuv::GuardedCall(
        m_bCrashed, VstIntPtr(0),
        [&]
        { return effect->dispatcher(effect, effCanBeAutomated, parameter, 0, nullptr, 0.0f); }));
    if (nuv::FlagIsSet(m_bCrashed))
    {
        properties.iCanBeAutomated = -1;
        return false;
    }
    properties.iCanBeAutomated = properties.iCanBeAutomated != 0 ? 1 : 0;
    return properties.bAnswered;
}
