/*
 * Writes what a plug-in answered about its parameters, pins and speaker layouts into a message,
 * and reads it back with checks. The fields carry no tags, so each Put function and the function
 * that reads its fields must keep the same order and types. The public parsers read into locals
 * and assign the caller's results only after the last check; a reply that fails leaves them as
 * they were and sets only `problem`.
 */
#include "IsolationPropertyMessages.h"

namespace nuv
{
namespace iso
{
namespace
{
bool Malformed(std::string& problem, const char* what)
{
    problem = what;
    return false;
}

bool IsFlag(int32_t value)
{
    return value == 0 || value == 1;
}

// A layout's channel count, as the library takes one from a plug-in.
constexpr int32_t kMaxLayoutChannels = 1024;

// All three fields are written even for an unanswered layout, so a layout has a fixed length and
// the reader finds the next one without looking at the flag.
void PutLayout(CMessageWriter& writer, const SSpeakerLayout& layout)
{
    writer.PutI32(layout.bAnswered ? 1 : 0);
    writer.PutI32(layout.type);
    writer.PutI32(static_cast<int32_t>(layout.lChannels));
}

// Reads one layout and leaves the rest of the message to the caller, which is why Done is not
// asked here: a second layout may follow. The channel count is checked even when the flag is 0, so
// an unanswered layout with 1025 channels is still malformed, while one with 2 channels gives an
// empty layout.
bool GetLayout(CMessageReader& reader, SSpeakerLayout& layout, std::string& problem)
{
    int32_t answered = 0, type = 0, channels = 0;
    if (!reader.GetI32(answered) || !reader.GetI32(type) || !reader.GetI32(channels))
        return Malformed(problem, "a speaker arrangement reply of the wrong length");
    if (!IsFlag(answered)) return Malformed(problem, "a layout's answer flag out of range");
    if (channels < 0 || channels > kMaxLayoutChannels)
        return Malformed(problem, "a layout's channel count out of range");
    layout = SSpeakerLayout();
    if (answered == 0) return true;
    layout.bAnswered = true;
    layout.type = type;
    layout.lChannels = channels;
    return true;
}
} // namespace

// Writes every field whatever the flags say; the parser decides which of them count.
void PutParameterProperties(CMessageWriter& writer, const SParameterProperties& p)
{
    writer.PutI32(p.bAnswered ? 1 : 0);
    writer.PutI32(p.iCanBeAutomated);
    writer.PutI32(p.flags);
    writer.PutI32(p.minInteger);
    writer.PutI32(p.maxInteger);
    writer.PutI32(p.stepInteger);
    writer.PutI32(p.largeStepInteger);
    writer.PutF32(p.stepFloat);
    writer.PutF32(p.smallStepFloat);
    writer.PutF32(p.largeStepFloat);
    writer.PutText(p.szLabel);
    writer.PutText(p.szShortLabel);
    writer.PutI32(p.displayIndex);
    writer.PutI32(p.category);
    writer.PutI32(p.numParametersInCategory);
    writer.PutText(p.szCategoryLabel);
}

bool ParseParameterProperties(CMessageReader& reader, SParameterProperties& properties,
                              std::string& problem)
{
    SParameterProperties read;
    int32_t answered = 0, automated = 0, flags = 0;
    int32_t minimum = 0, maximum = 0, step = 0, largeStep = 0, displayIndex = 0, category = 0,
            inCategory = 0;
    float stepFloat = 0.0f, smallStep = 0.0f, largeStepFloat = 0.0f;
    // The operands run from left to right and stop at the first failure, so their order is the
    // order of the fields on the wire. Done comes last and turns away a reply with bytes left
    // over.
    if (!reader.GetI32(answered) || !reader.GetI32(automated) || !reader.GetI32(flags) ||
        !reader.GetI32(minimum) || !reader.GetI32(maximum) || !reader.GetI32(step) ||
        !reader.GetI32(largeStep) || !reader.GetF32(stepFloat) || !reader.GetF32(smallStep) ||
        !reader.GetF32(largeStepFloat) || !reader.GetText(read.szLabel, sizeof(read.szLabel)) ||
        !reader.GetText(read.szShortLabel, sizeof(read.szShortLabel)) ||
        !reader.GetI32(displayIndex) || !reader.GetI32(category) || !reader.GetI32(inCategory) ||
        !reader.GetText(read.szCategoryLabel, sizeof(read.szCategoryLabel)) || !reader.Done())
        return Malformed(problem, "a parameter properties reply of the wrong length");
    if (!IsFlag(answered)) return Malformed(problem, "a properties answer flag out of range");
    // Checked before the answer flag is looked at, because this value is kept in both cases.
    if (automated < -1 || automated > 1)
        return Malformed(problem, "an automation answer out of range");
    if (answered == 0)
    {
        // Nothing but the automation answer is known of a parameter the plug-in did not answer.
        properties = SParameterProperties();
        properties.iCanBeAutomated = automated;
        return true;
    }
    read.bAnswered = true;
    read.iCanBeAutomated = automated;
    // The flags go in before the Has tests, which are asked of `read` itself. A group whose test
    // fails keeps the defaults of SParameterProperties, and the numbers sent for it are dropped.
    read.flags = flags;
    if (read.HasIntegerRange())
    {
        read.minInteger = minimum;
        read.maxInteger = maximum;
    }
    if (read.HasIntegerStep())
    {
        read.stepInteger = step;
        read.largeStepInteger = largeStep;
    }
    if (read.HasFloatStep())
    {
        read.stepFloat = stepFloat;
        read.smallStepFloat = smallStep;
        read.largeStepFloat = largeStepFloat;
    }
    if (read.HasDisplayIndex()) read.displayIndex = displayIndex;
    // Unlike the numbers, the category label was read straight into `read` before the flags were
    // known, so it has to be emptied when there is no category.
    if (read.HasCategory())
    {
        read.category = category;
        read.numParametersInCategory = inCategory;
    }
    else
        read.szCategoryLabel[0] = 0;
    properties = read;
    return true;
}

void PutPinProperties(CMessageWriter& writer, const SPinProperties& pin)
{
    writer.PutI32(pin.bAnswered ? 1 : 0);
    writer.PutI32(pin.flags);
    writer.PutI32(pin.arrangementType);
    writer.PutText(pin.szLabel);
    writer.PutText(pin.szShortLabel);
}

bool ParsePinProperties(CMessageReader& reader, SPinProperties& pin, std::string& problem)
{
    SPinProperties read;
    int32_t answered = 0, flags = 0, type = 0;
    if (!reader.GetI32(answered) || !reader.GetI32(flags) || !reader.GetI32(type) ||
        !reader.GetText(read.szLabel, sizeof(read.szLabel)) ||
        !reader.GetText(read.szShortLabel, sizeof(read.szShortLabel)) || !reader.Done())
        return Malformed(problem, "a pin properties reply of the wrong length");
    if (!IsFlag(answered)) return Malformed(problem, "a pin's answer flag out of range");
    // An unanswered pin is reset to its defaults, so neither old contents nor labels sent along
    // with a 0 flag reach the caller.
    pin = SPinProperties();
    if (answered == 0) return true;
    read.bAnswered = true;
    read.flags = flags;
    read.arrangementType = type;
    pin = read;
    return true;
}

void PutSpeakerArrangement(CMessageWriter& writer, bool answered, const SSpeakerLayout& inputs,
                           const SSpeakerLayout& outputs)
{
    writer.PutI32(answered ? 1 : 0);
    PutLayout(writer, inputs);
    PutLayout(writer, outputs);
}

bool ParseSpeakerArrangement(CMessageReader& reader, bool& answered, SSpeakerLayout& inputs,
                             SSpeakerLayout& outputs, std::string& problem)
{
    int32_t flag = 0;
    SSpeakerLayout in, out;
    if (!reader.GetI32(flag))
        return Malformed(problem, "a speaker arrangement reply of the wrong length");
    if (!IsFlag(flag)) return Malformed(problem, "an arrangement answer flag out of range");
    // Inputs come first, as they were written. GetLayout has already set `problem` when it fails.
    if (!GetLayout(reader, in, problem) || !GetLayout(reader, out, problem)) return false;
    if (!reader.Done())
        return Malformed(problem, "a speaker arrangement reply of the wrong length");
    // One answered side is enough: flag 1 with answered inputs and unanswered outputs passes, and
    // the outputs come back as an empty layout. Flag 1 with neither side answered contradicts
    // itself.
    if (flag == 1 && !in.bAnswered && !out.bAnswered)
        return Malformed(problem, "an arrangement answered without a layout");
    answered = flag == 1;
    // With flag 0 both layouts are emptied, even if the message marked one of them as answered, so
    // the caller never gets a layout together with `answered` false.
    inputs = answered ? in : SSpeakerLayout();
    outputs = answered ? out : SSpeakerLayout();
    return true;
}
} // namespace iso
} // namespace nuv
