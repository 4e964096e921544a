// Parameter properties as text and as JSON.
#include "PropertiesOutput.h"

#include "NumberText.h"

namespace
{
// Adds quotes without escaping anything inside, which suits the text listing; the JSON functions
// pass the bare text to the writer instead. The text must not be null.
std::string Quoted(const char* text)
{
    return std::string("\"") + text + "\"";
}

// Six significant digits hide the noise of a float widened to double: 0.1f shows as 0.1 and not as
// 0.100000001.
std::string Step(float value)
{
    return FormatNumber("%.6g", static_cast<double>(value));
}
} // namespace

// Builds one line from the properties that the plug-in marked as valid. A range of 0 to 10 with
// steps of 1 and 5 reads "integer 0..10, integer step 1 (large 5); automatable: yes".
std::string PropertyWords(const SParameterProperties& p)
{
    std::string words;
    // Puts the comma before a word only if something is there already, so the calls below can be
    // left out or reordered freely.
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
        // Repeats the four tests above in negated form; a new kind of step has to be added here
        // too, or it would be listed along with "no steps given".
        if (!p.IsSwitch() && !p.HasIntegerRange() && !p.HasIntegerStep() && !p.HasFloatStep())
            add("no steps given");
        if (p.CanRamp()) add("can ramp");
        // Labels have no flag tested here, so an empty one is what counts as not given.
        if (p.szLabel[0]) add("label " + Quoted(p.szLabel));
        if (p.szShortLabel[0]) add("short label " + Quoted(p.szShortLabel));
        if (p.HasCategory())
            add("category " + std::to_string(p.category) + " " + Quoted(p.szCategoryLabel) +
                " of " + std::to_string(p.numParametersInCategory));
        if (p.HasDisplayIndex()) add("display index " + std::to_string(p.displayIndex));
    }
    // Stands outside the branch because automation is kept apart from bAnswered: a plug-in may
    // leave its properties unanswered and still say whether a parameter can be automated.
    words += "; automatable: ";
    // Three states in one int: negative for not asked, 0 for no, and anything else for yes.
    words += p.iCanBeAutomated < 0 ? "not asked" : p.iCanBeAutomated ? "yes" : "no";
    return words;
}

void PrintParameterProperties(FILE* out, const SPluginFacts& facts)
{
    // Keeps the heading from standing over an empty list.
    if (facts.vctParameters.empty()) return;
    fprintf(out, "  parameter properties:\n");
    for (const SParameterFacts& p : facts.vctParameters)
        fprintf(out, "    %ld: %s\n", p.lIndex, PropertyWords(p.Properties).c_str());
}

// Writes two keys, "properties" and "can_be_automated", into an object that the caller has begun
// and will end.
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
        // The limits mean something only when the plug-in flagged them, so an unflagged range
        // becomes null and not [0, 0], which would look like a real answer. The step, category and
        // display index below follow the same rule.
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
    // Written after the properties object is closed, beside it and not inside, so that it survives
    // when the properties are null. A negative value becomes null, not false.
    json.Key("can_be_automated");
    if (p.iCanBeAutomated < 0)
        json.Null();
    else
        json.Bool(p.iCanBeAutomated != 0);
}

namespace
{
// A pin labelled Left with short label L that is active and half of a pair reads "Left" ("L"),
// active, stereo pair. The arrangement type is added only when the pin says that it uses it.
std::string PinWords(const SPinProperties& pin)
{
    if (!pin.bAnswered) return "not answered";
    std::string words = Quoted(pin.szLabel);
    if (pin.szShortLabel[0]) words += " (" + Quoted(pin.szShortLabel) + ")";
    if (pin.IsActive()) words += ", active";
    if (pin.IsStereo()) words += ", stereo pair";
    if (pin.UsesSpeaker()) words += ", arrangement type " + std::to_string(pin.arrangementType);
    return words;
}

// Each side has its own bAnswered, so one may read "not given" while the other shows its channels
// and type.
std::string LayoutWords(const SSpeakerLayout& layout)
{
    if (!layout.bAnswered) return "not given";
    return std::to_string(layout.lChannels) + " channels, type " + std::to_string(layout.type);
}

void WriteLayout(CJsonWriter& json, const char* key, const SSpeakerLayout& layout)
{
    json.Key(key);
    if (!layout.bAnswered)
    {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Field("type", static_cast<long>(layout.type));
    json.Field("channels", layout.lChannels);
    json.EndObject();
}
} // namespace

void PrintPins(FILE* out, const SPluginFacts& facts)
{
    for (bool input : {true, false})
    {
        const std::vector<SPinProperties>& pins = input ? facts.vctInputPins : facts.vctOutputPins;
        // A side without listed pins gets no heading, whereas the JSON form writes an empty array
        // for it.
        if (pins.empty()) continue;
        fprintf(out, "  %s pins:\n", input ? "input" : "output");
        for (size_t i = 0; i < pins.size(); ++i)
            fprintf(out, "    %zu: %s\n", i, PinWords(pins[i]).c_str());
    }
    if (!facts.bArrangement)
        fprintf(out, "  speaker arrangement: not answered\n");
    else
        fprintf(out, "  speaker arrangement: inputs %s; outputs %s\n",
                LayoutWords(facts.InputArrangement).c_str(),
                LayoutWords(facts.OutputArrangement).c_str());
}

void WritePins(CJsonWriter& json, const SPluginFacts& facts)
{
    json.Key("pins");
    json.BeginObject();
    for (bool input : {true, false})
    {
        json.Key(input ? "inputs" : "outputs");
        json.BeginArray();
        // Both choices are const vectors of the facts, so the loop runs over the chosen one in
        // place, without a copy.
        for (const SPinProperties& pin : input ? facts.vctInputPins : facts.vctOutputPins)
        {
            // An unanswered pin takes up its place as null, because the entries carry no index and
            // a reader finds the pin number from the position.
            if (!pin.bAnswered)
            {
                json.Null();
                continue;
            }
            json.BeginObject();
            json.Field("label", std::string(pin.szLabel));
            json.Field("short_label", std::string(pin.szShortLabel));
            json.Field("active", pin.IsActive());
            json.Field("stereo", pin.IsStereo());
            json.Key("arrangement_type");
            if (pin.UsesSpeaker())
                json.Integer(pin.arrangementType);
            else
                json.Null();
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    json.Key("speaker_arrangement");
    // Null when the plug-in gave no arrangement at all; otherwise an object in which WriteLayout
    // may still make a single side null.
    if (!facts.bArrangement)
        json.Null();
    else
    {
        json.BeginObject();
        WriteLayout(json, "inputs", facts.InputArrangement);
        WriteLayout(json, "outputs", facts.OutputArrangement);
        json.EndObject();
    }
}

// Prints one line for each channel that has names, such as channel 9: 36 "Kick" 38 "Snare". It
// relies on the names being grouped by channel, as GatherKeyNames stores them; mixed channels
// would repeat the heading.
void PrintKeyNames(FILE* out, const SPluginFacts& facts)
{
    // A plug-in that was not asked gets no line at all, so "not answered" below is kept for one
    // that was asked and named no key.
    if (!facts.bKeyNamesAsked) return;
    if (facts.vctKeyNames.empty())
    {
        fprintf(out, "  MIDI key names: not answered\n");
        return;
    }
    fprintf(out, "  MIDI key names (MIDI program 0):\n");
    // No channel is -1, so the first name opens a line, and the test below then knows that there
    // is no earlier line to end.
    int channel = -1;
    for (const SPluginFacts::SKeyName& name : facts.vctKeyNames)
    {
        if (name.iChannel != channel)
        {
            if (channel >= 0) fprintf(out, "\n");
            channel = name.iChannel;
            fprintf(out, "    channel %d:", channel);
        }
        fprintf(out, " %d \"%s\"", name.iKey, name.strName.c_str());
    }
    // Ends the last channel's line, which the loop leaves open.
    fprintf(out, "\n");
}

void WriteKeyNames(CJsonWriter& json, const SPluginFacts& facts)
{
    json.Key("midi_key_names");
    // Null covers both a plug-in that was not asked and one that gave no names; the text listing
    // tells these apart, the JSON does not.
    if (facts.vctKeyNames.empty())
    {
        json.Null();
        return;
    }
    json.BeginArray();
    for (const SPluginFacts::SKeyName& name : facts.vctKeyNames)
    {
        json.BeginObject();
        json.Field("channel", static_cast<long>(name.iChannel));
        json.Field("key", static_cast<long>(name.iKey));
        json.Field("name", name.strName);
        json.EndObject();
    }
    json.EndArray();
}
