// The host's readers of what a plug-in tells of its parameters, pins and speaker arrangements,
// on bytes alone: what the worker writes comes back as it was, and a reply with a field missing
// or left over, a flag or count out of range is refused.
#include "IsolationPropertyMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace nuv::iso;

// A reply's fields after its head, as the host's call hands them to a parser.
std::vector<uint8_t> Fields(CMessageWriter& writer)
{
    const std::vector<uint8_t>& bytes = writer.Bytes();
    // The head is the writer's first 8 bytes, so the writer must hold at least those. The result
    // is a copy, which callers keep in a vector of their own while a reader works on its pointer
    // and size.
    return std::vector<uint8_t>(bytes.begin() + 8, bytes.end());
}

SParameterProperties Answered()
{
    SParameterProperties p;
    p.bAnswered = true;
    p.iCanBeAutomated = 1;
    // The first flag vouches for minInteger and maxInteger, the second for the category fields.
    // Without them the parser gives zeros and an empty category label, as the next test expects.
    p.flags = kVstParameterUsesIntegerMinMax | kVstParameterSupportsDisplayCategory;
    p.minInteger = -3;
    p.maxInteger = 12;
    p.category = 2;
    p.numParametersInCategory = 5;
    strcpy(p.szLabel, "Waveform");
    strcpy(p.szShortLabel, "wav");
    strcpy(p.szCategoryLabel, "Osc");
    return p;
}

TEST(IsolationPropertyMessages, WhatTheWorkerWritesComesBack)
{
    const SParameterProperties sent = Answered();
    CMessageWriter writer(ECall::kParameterProperties);
    PutParameterProperties(writer, sent);
    std::vector<uint8_t> fields = Fields(writer);
    CMessageReader reader(fields.data(), fields.size());
    SParameterProperties got;
    std::string problem;
    // ASSERT ends the test here, since the comparisons below mean nothing after a refused parse.
    ASSERT_TRUE(ParseParameterProperties(reader, got, problem)) << problem;
    EXPECT_TRUE(got.bAnswered);
    EXPECT_EQ(got.iCanBeAutomated, 1);
    EXPECT_EQ(got.minInteger, -3);
    EXPECT_EQ(got.maxInteger, 12);
    EXPECT_EQ(got.numParametersInCategory, 5);
    EXPECT_STREQ(got.szLabel, "Waveform");
    EXPECT_STREQ(got.szShortLabel, "wav");
    EXPECT_STREQ(got.szCategoryLabel, "Osc");

    SPinProperties pin;
    pin.bAnswered = true;
    pin.flags = kVstPinIsActive | kVstPinUseSpeaker;
    pin.arrangementType = 1;
    strcpy(pin.szLabel, "Input L");
    CMessageWriter pinWriter(ECall::kPinProperties);
    PutPinProperties(pinWriter, pin);
    fields = Fields(pinWriter);
    // The reader is made only after fields has been refilled: it is given the vector's pointer and
    // size, and the assignment may change both.
    CMessageReader pinReader(fields.data(), fields.size());
    SPinProperties pinGot;
    ASSERT_TRUE(ParsePinProperties(pinReader, pinGot, problem)) << problem;
    EXPECT_TRUE(pinGot.IsActive() && pinGot.UsesSpeaker());
    EXPECT_STREQ(pinGot.szLabel, "Input L");

    SSpeakerLayout in, out;
    in.bAnswered = out.bAnswered = true;
    in.lChannels = 2;
    // A negative type must keep its sign, and 64 channels must pass the range check that refuses
    // 1025 and -1 in MalformedRepliesAreRefused.
    out.type = -2;
    out.lChannels = 64;
    CMessageWriter layoutWriter(ECall::kSpeakerArrangement);
    PutSpeakerArrangement(layoutWriter, true, in, out);
    fields = Fields(layoutWriter);
    CMessageReader layoutReader(fields.data(), fields.size());
    bool answered = false;
    SSpeakerLayout inGot, outGot;
    ASSERT_TRUE(ParseSpeakerArrangement(layoutReader, answered, inGot, outGot, problem));
    EXPECT_TRUE(answered);
    EXPECT_EQ(inGot.lChannels, 2);
    EXPECT_EQ(outGot.type, -2);
    EXPECT_EQ(outGot.lChannels, 64);
}

TEST(IsolationPropertyMessages, FieldsTheFlagsDoNotGiveAreNotTaken)
{
    // Apart from the flags everything stays filled in, so a zero or an empty text below means that
    // the value was dropped on the way, not that it was never set.
    SParameterProperties sent = Answered();
    sent.flags = 0; // the worker sends the numbers, the flags say none of them holds anything
    CMessageWriter writer(ECall::kParameterProperties);
    PutParameterProperties(writer, sent);
    std::vector<uint8_t> fields = Fields(writer);
    CMessageReader reader(fields.data(), fields.size());
    SParameterProperties got;
    std::string problem;
    ASSERT_TRUE(ParseParameterProperties(reader, got, problem)) << problem;
    EXPECT_EQ(got.minInteger, 0);
    EXPECT_EQ(got.maxInteger, 0);
    EXPECT_EQ(got.category, 0);
    EXPECT_STREQ(got.szCategoryLabel, "");
    EXPECT_STREQ(got.szLabel, "Waveform");

    // Not answered: nothing but the automation answer.
    sent = Answered();
    sent.bAnswered = false;
    CMessageWriter unanswered(ECall::kParameterProperties);
    PutParameterProperties(unanswered, sent);
    fields = Fields(unanswered);
    CMessageReader unansweredReader(fields.data(), fields.size());
    // got still holds "Waveform" from the first parse, so the empty label expected below also
    // shows that the parser overwrites what an earlier reply left.
    ASSERT_TRUE(ParseParameterProperties(unansweredReader, got, problem)) << problem;
    EXPECT_FALSE(got.bAnswered);
    EXPECT_EQ(got.flags, 0);
    EXPECT_STREQ(got.szLabel, "");
    EXPECT_EQ(got.iCanBeAutomated, 1);
}

// (case, the reply's fields as a wrong worker writes them, the parser, what the problem names)
struct SMalformed
{
    const char* what;
    std::function<void(CMessageWriter&)> write;
    std::function<bool(CMessageReader&, std::string&)> parse;
    // A part of the expected message, looked up with find, so the wording around it is free to
    // change.
    const char* problem;
};

// Together with Pin and Layouts this gives the three parsers one signature for the table. The
// parsed values are thrown away, since only the result and the problem are compared.
bool Properties(CMessageReader& reader, std::string& problem)
{
    SParameterProperties p;
    return ParseParameterProperties(reader, p, problem);
}
bool Pin(CMessageReader& reader, std::string& problem)
{
    SPinProperties pin;
    return ParsePinProperties(reader, pin, problem);
}
bool Layouts(CMessageReader& reader, std::string& problem)
{
    bool answered = false;
    SSpeakerLayout in, out;
    return ParseSpeakerArrangement(reader, answered, in, out, problem);
}

// A layout is three numbers, so a whole arrangement reply is seven: the overall answer flag, the
// inputs' layout, then the outputs'.
void PutLayout(CMessageWriter& w, int32_t answered, int32_t type, int32_t channels)
{
    w.PutI32(answered);
    w.PutI32(type);
    w.PutI32(channels);
}

TEST(IsolationPropertyMessages, MalformedRepliesAreRefused)
{
    const SMalformed cases[] = {
        {"properties with a field left over",
         [](CMessageWriter& w)
         {
             PutParameterProperties(w, Answered());
             w.PutI32(0);
         },
         Properties, "wrong length"},
        {"an answer flag of 2",
         [](CMessageWriter& w)
         {
             // Written by hand with each field present, so the length is right and the leading 2
             // is the only thing wrong. The order must stay what ParseParameterProperties reads:
             // seven integers, three floats, two texts, three integers, one text.
             for (int32_t field : {2, 1, 0, 0, 0, 0, 0})
                 w.PutI32(field);
             for (int i = 0; i < 3; ++i)
                 w.PutF32(0.0f);
             w.PutText("");
             w.PutText("");
             for (int i = 0; i < 3; ++i)
                 w.PutI32(0);
             w.PutText("");
         },
         Properties, "answer flag out of range"},
        {"an automation answer of 7",
         [](CMessageWriter& w)
         {
             SParameterProperties p = Answered();
             p.iCanBeAutomated = 7;
             PutParameterProperties(w, p);
         },
         Properties, "automation answer out of range"},
        {"a pin with a field left over",
         [](CMessageWriter& w)
         {
             PutPinProperties(w, SPinProperties());
             w.PutI32(1);
         },
         Pin, "wrong length"},
        {"a pin's flag of -1",
         [](CMessageWriter& w)
         {
             // Together with the 2 above, this tries the answer flag on both sides of its range of
             // 0 to 1.
             w.PutI32(-1);
             w.PutI32(0);
             w.PutI32(0);
             w.PutText("");
             w.PutText("");
         },
         Pin, "answer flag out of range"},
        {"a layout of 1025 channels",
         [](CMessageWriter& w)
         {
             w.PutI32(1);
             // The inputs are valid here and the outputs carry the bad count; the next case turns
             // that round, so the check is tried on both layouts.
             PutLayout(w, 1, 0, 2);
             PutLayout(w, 1, 0, 1025);
         },
         Layouts, "channel count out of range"},
        {"a layout of -1 channels",
         [](CMessageWriter& w)
         {
             w.PutI32(1);
             PutLayout(w, 1, 0, -1);
             PutLayout(w, 0, 0, 0);
         },
         Layouts, "channel count out of range"},
        {"an arrangement answered without a layout",
         [](CMessageWriter& w)
         {
             // Each number is in range by itself. What is refused is the contradiction between an
             // overall answer of 1 and two layouts that both say 0.
             w.PutI32(1);
             PutLayout(w, 0, 0, 0);
             PutLayout(w, 0, 0, 0);
         },
         Layouts, "without a layout"},
        {"an arrangement without its outputs",
         [](CMessageWriter& w)
         {
             // Four numbers where seven are due, so the reply ends before the outputs' layout.
             w.PutI32(1);
             PutLayout(w, 1, 0, 2);
         },
         Layouts, "wrong length"},
    };
    for (const SMalformed& entry : cases)
    {
        // Pins and layouts use this call too: Fields drops the head, so a parser sees only what
        // entry.write put after it.
        CMessageWriter writer(ECall::kParameterProperties);
        entry.write(writer);
        std::vector<uint8_t> fields = Fields(writer);
        CMessageReader reader(fields.data(), fields.size());
        std::string problem;
        EXPECT_FALSE(entry.parse(reader, problem)) << entry.what;
        // The reason is checked as well as the refusal, so a case turned down for some other fault
        // than its own still fails. EXPECT lets the remaining cases run.
        EXPECT_NE(problem.find(entry.problem), std::string::npos) << entry.what << ": " << problem;
    }
}

TEST(IsolationPropertyMessages, TextsLongerThanTheirBuffersAreCutAndTerminated)
{
    CMessageWriter writer(ECall::kPinProperties);
    const std::string longText(300, 'x');
    // Written field by field, because the labels of an SPinProperties are fixed arrays, which the
    // test takes to be too short for 300 characters.
    writer.PutI32(1);
    writer.PutI32(kVstPinIsActive);
    writer.PutI32(0);
    writer.PutText(longText.c_str());
    writer.PutText(longText.c_str());
    std::vector<uint8_t> fields = Fields(writer);
    CMessageReader reader(fields.data(), fields.size());
    SPinProperties pin;
    std::string problem;
    ASSERT_TRUE(ParsePinProperties(reader, pin, problem)) << problem;
    // A length of one less than the array means that the text fills it and the terminator sits in
    // the last place.
    EXPECT_EQ(strlen(pin.szLabel), sizeof(pin.szLabel) - 1);
    EXPECT_EQ(strlen(pin.szShortLabel), sizeof(pin.szShortLabel) - 1);
}
} // namespace
