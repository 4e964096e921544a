// Parameter properties as text and as JSON.
#include "PropertiesOutput.h"

#include "NumberText.h"

namespace
{
std::string Quoted(const char* text)
{
    return std::string("\"") + text + "\"";
}

std::string Step(float value)
{
    return FormatNumber("%.6g", static_cast<double>(value));
}
} // namespace

std::string PropertyWords(const SParameterProperties& p)
{
    std::string words;
    const auto add = [&words](const std::string& word)
    { words += (words.empty() ? "" : ", ") + word; };
    if (!p.bAnswered)
        add("not answered");
    else
    {
        if (p.IsSwitch()) add("switch");
        if (p.HasIntegerRange())
            add("integer " + std::to_string(p.minInteger) + ".." + std::to_string(p.maxInteger));
        if (p.HasIntegerStep())
            add("integer step " + std::to_string(p.stepInteger) + " (large " +
                std::to_string(p.largeStepInteger) + ")");
        if (p.HasFloatStep())
            add("step " + Step(p.stepFloat) + " (small " + Step(p.smallStepFloat) + ", large " +
                Step(p.largeStepFloat) + ")");
        if (!p.IsSwitch() && !p.HasIntegerRange() && !p.HasIntegerStep() && !p.HasFloatStep())
            add("no steps given");
        if (p.CanRamp()) add("can ramp");
        if (p.szLabel[0]) add("label " + Quoted(p.szLabel));
        if (p.szShortLabel[0]) add("short label " + Quoted(p.szShortLabel));
        if (p.HasCategory())
            add("category " + std::to_string(p.category) + " " + Quoted(p.szCategoryLabel) +
                " of " + std::to_string(p.numParametersInCategory));
        if (p.HasDisplayIndex()) add("display index " + std::to_string(p.displayIndex));
    }
    words += "; automatable: ";
    words += p.iCanBeAutomated < 0 ? "not asked" : p.iCanBeAutomated ? "yes" : "no";
    return words;
}

void PrintParameterProperties(FILE* out, const SPluginFacts& facts)
{
    if (facts.vctParameters.empty()) return;
    fprintf(out, "  parameter properties:\n");
    for (const SParameterFacts& p : facts.vctParameters)
        fprintf(out, "    %ld: %s\n", p.lIndex, PropertyWords(p.Properties).c_str());
}

void WriteParameterProperties(CJsonWriter& json, const SParameterProperties& p)
{
    json.Key("properties");
    if (!p.bAnswered)
        json.Null();
    else
    {
        json.BeginObject();
        json.Field("flags", static_cast<long>(p.flags));
        json.Field("switch", p.IsSwitch());
        json.Field("can_ramp", p.CanRamp());
        json.Field("label", std::string(p.szLabel));
        json.Field("short_label", std::string(p.szShortLabel));
        json.Key("integer_range");
        if (p.HasIntegerRange())
        {
            json.BeginArray();
            json.Integer(p.minInteger);
            json.Integer(p.maxInteger);
            json.EndArray();
        }
        else
            json.Null();
        json.Key("integer_step");
        if (p.HasIntegerStep())
        {
            json.BeginObject();
            json.Field("step", p.stepInteger);
            json.Field("large", p.largeStepInteger);
            json.EndObject();
        }
        else
            json.Null();
        json.Key("float_step");
        if (p.HasFloatStep())
        {
            json.BeginObject();
            json.Field("step", p.stepFloat);
            json.Field("small", p.smallStepFloat);
            json.Field("large", p.largeStepFloat);
            json.EndObject();
        }
        else
            json.Null();
        json.Key("category");
        if (p.HasCategory())
        {
            json.BeginObject();
            json.Field("index", p.category);
            json.Field("label", std::string(p.szCategoryLabel));
            json.Field("parameters", p.numParametersInCategory);
            json.EndObject();
        }
        else
            json.Null();
        json.Key("display_index");
        if (p.HasDisplayIndex())
            json.Integer(p.displayIndex);
        else
            json.Null();
        json.EndObject();
    }
    json.Key("can_be_automated");
    if (p.iCanBeAutomated < 0)
        json.Null();
    else
        json.Bool(p.iCanBeAutomated != 0);
}
