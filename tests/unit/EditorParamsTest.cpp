// The editor, parameter, program and MIDI program operations of a plug-in object: what they
// send to the plug-in, what they make of its answers, and their answers without a plug-in.
#include "ProbeFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using nuvtest::LoadedProbe;
using nuvtest::LoadProbe;
using nuvtest::ProbeHandle;
using nuvtest::SetText;

namespace
{
// Checks what a CVst2Plugin sends and returns for its editor, parameter, program and MIDI program
// operations, by running them against a scripted probe that records the calls it receives. A test
// fills the script through ProbeHandle, lets LoadedProbe load the plug-in, runs an operation and
// then reads opcodes, indices and values back through the same handle. A bare CVst2Plugin stands
// for the case without a plug-in. The text getters share one buffer, m_szText, so the order of
// calls decides which text a returned pointer shows. The helper here builds scripted MIDI program
// records and leaves the fields it does not set at zero.
MidiProgramName MidiProgram(const char* name, VstInt32 parent, char lsb, char msb)
{
    MidiProgramName program{};
    SetText(program.name, sizeof(program.name), name);
    program.parentCategoryIndex = parent;
    program.midiBankLsb = lsb;
    program.midiBankMsb = msb;
    return program;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Without a plug-in

TEST(NoPlugin, CountsAndFlagsGiveTheirFixedAnswers)
{
    // A default-constructed object has no effect behind it. The counts then answer -1, which keeps
    // "no plug-in" apart from a plug-in that has 0 programs or parameters; GetParameter has no
    // such spare value and answers 0.0f.
    CVst2Plugin plugin;
    EXPECT_EQ(plugin.GetNumPrograms(), -1);
    EXPECT_EQ(plugin.GetNumParameters(), -1);
    EXPECT_EQ(plugin.GetProgram(), -1);
    EXPECT_EQ(plugin.GetNumMidiPrograms(), -1);
    EXPECT_EQ(plugin.GetNumMidiCategories(), -1);
    EXPECT_EQ(plugin.GetParameter(0), 0.0f);
    EXPECT_FALSE(plugin.HasEditor());
    EXPECT_FALSE(plugin.OpenEditor(nullptr));

    // Starts at 7 so that the 0 below proves a write. The return value alone could not tell a
    // missing plug-in from one that answered 0, so callers have to look at handled.
    long handled = 7;
    char buffer[8] = "abc";
    EXPECT_EQ(plugin.VendorSpecific(handled, 1, 2, buffer, 3.0f), 0);
    EXPECT_EQ(handled, 0);
    EXPECT_STREQ(buffer, "abc");

    // Calls that only forward do nothing.
    plugin.SetParameter(0, 0.5f);
    plugin.SetProgram(1);
    plugin.CloseEditor();
    plugin.Idle();
    // Still 0.0f after SetParameter(0, 0.5f): the object keeps no parameter values of its own.
    EXPECT_EQ(plugin.GetParameter(0), 0.0f);
}

TEST(NoPlugin, EditorOutputs)
{
    CVst2Plugin plugin;
    // Four different nonzero values, so an output that is cleared or swapped with another shows
    // up.
    long x = 1, y = 2, width = 3, height = 4;
    plugin.GetEditorSize(x, y, width, height);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 4);

    bool flag = false;
    long value = 0;
    // The call fails, yet flag and value are written: true and 40 arrive even without a plug-in.
    // Only the four rectangle outputs keep what the caller put there, so the return value has to
    // be checked before they are used.
    EXPECT_FALSE(plugin.OpenEditor(nullptr, flag, value, x, y, width, height));
    EXPECT_TRUE(flag);
    EXPECT_EQ(value, 40);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 4);
}

TEST(NoPlugin, NameGettersEmptyTheTextBufferAndMidiGettersLeaveIt)
{
    CVst2Plugin plugin;
    using Getter = char* (CVst2Plugin::*)(long);
    // The getters have the same signature, so one member pointer type runs them all through the
    // same checks.
    for (Getter getter : {&CVst2Plugin::GetParameterName, &CVst2Plugin::GetParameterDisplay,
                          &CVst2Plugin::GetParameterLabel, &CVst2Plugin::GetProgramNameByIndex})
    {
        // Refilled on each pass; otherwise the empty text could be left over from the getter
        // before.
        SetText(plugin.m_szText, sizeof(plugin.m_szText), "previous");
        char* text = (plugin.*getter)(0);
        EXPECT_EQ(text, plugin.m_szText);
        EXPECT_STREQ(text, "");
    }
    // These two answer with an empty string that lives outside m_szText. The result is never null
    // here, and a text fetched earlier survives the call.
    for (Getter getter : {&CVst2Plugin::GetMidiCategory, &CVst2Plugin::GetMidiProgram})
    {
        SetText(plugin.m_szText, sizeof(plugin.m_szText), "previous");
        char* text = (plugin.*getter)(0);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text, plugin.m_szText);
        EXPECT_STREQ(text, "");
        EXPECT_STREQ(plugin.m_szText, "previous");
    }
}

// ---------------------------------------------------------------------------------------------
// Editor

TEST(Editor, RectangleBecomesPositionAndSize)
{
    // The input columns follow ERect (top, left, bottom, right), the expected ones are x = left, y
    // = top, width = right - left and height = bottom - top. The first row gives 420 - 20 = 400
    // and 310 - 10 = 300. Nothing is clamped: the upside-down row gives 40 - 100 = -60.
    struct Case
    {
        VstInt16 top, left, bottom, right;
        // The results need more than 16 bits: 32767 - (-32768) = 65535 does not fit the type of
        // the edges.
        long x, y, width, height;
    } cases[] = {
        {10, 20, 310, 420, 20, 10, 400, 300},
        {-5, -30, 100, 50, -30, -5, 80, 105},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {100, 100, 50, 40, 100, 100, -60, -50},                       // an upside-down rectangle
        {-32768, -32768, 32767, 32767, -32768, -32768, 65535, 65535}, // widened before subtracting
    };
    for (const Case& c : cases)
    {
        // Declared before loaded, so it is destroyed after it and the script is there as long as
        // the plug-in is. Each row gets a fresh probe, so no recorded call or setting carries
        // over.
        ProbeHandle probe;
        probe.Script().giveRect = 1;
        probe.Script().rect = ERect{c.top, c.left, c.bottom, c.right};
        LoadedProbe loaded(probe);
        // A fatal check, because the lines below dereference the pointer.
        ASSERT_NE(loaded.plugin, nullptr);

        long x = 0, y = 0, width = 0, height = 0;
        loaded.plugin->GetEditorSize(x, y, width, height);
        EXPECT_EQ(x, c.x) << "left " << c.left;
        EXPECT_EQ(y, c.y) << "top " << c.top;
        EXPECT_EQ(width, c.width) << "left " << c.left << " right " << c.right;
        EXPECT_EQ(height, c.height) << "top " << c.top << " bottom " << c.bottom;

        // Fresh variables, so that numbers left by GetEditorSize cannot satisfy the checks on the
        // longer form.
        bool flag = false;
        long value = 0, x7 = 0, y7 = 0, width7 = 0, height7 = 0;
        EXPECT_TRUE(loaded.plugin->OpenEditor(nullptr, flag, value, x7, y7, width7, height7));
        EXPECT_EQ(x7, c.x);
        EXPECT_EQ(y7, c.y);
        EXPECT_EQ(width7, c.width);
        EXPECT_EQ(height7, c.height);
    }
}

TEST(Editor, RectangleThatIsNotGivenLeavesTheOutputs)
{
    ProbeHandle probe;
    probe.Script().giveRect = 0;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);

    long x = 1, y = 2, width = 3, height = 4;
    loaded.plugin->GetEditorSize(x, y, width, height);
    // The question was asked, so the outputs stay as they were because no rectangle came back, not
    // because the call was skipped.
    EXPECT_EQ(probe.Opcodes(), std::vector<int>{effEditGetRect});
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 4);

    bool flag = false;
    long value = 0;
    // The plug-in answers both calls with success but gives no rectangle.
    EXPECT_TRUE(loaded.plugin->OpenEditor(nullptr, flag, value, x, y, width, height));
    // Success depends on the two answers alone. A true result therefore does not promise a size,
    // and the caller's starting values remain in the outputs.
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 4);
}

TEST(Editor, SevenArgumentOpenSucceedsOnlyWhenBothCallsDo)
{
    struct Case
    {
        // Each answer counts as success when it is not 0, whatever its sign: -3 with 2 gives true.
        // A single 0 from either call makes the result false.
        VstIntPtr openResult, rectResult;
        bool result;
    } cases[] = {{1, 1, true}, {0, 1, false}, {1, 0, false}, {0, 0, false}, {-3, 2, true}};
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        probe.Script().editOpenResult = c.openResult;
        probe.Script().editGetRectResult = c.rectResult;
        probe.Script().giveRect = 1;
        probe.Script().rect = ERect{10, 20, 310, 420};
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);

        int parent = 0;
        bool flag = false;
        long value = 0, x = 0, y = 0, width = 0, height = 0;
        EXPECT_EQ(loaded.plugin->OpenEditor(&parent, flag, value, x, y, width, height), c.result)
            << "open " << c.openResult << " rect " << c.rectResult;
        EXPECT_TRUE(flag);
        EXPECT_EQ(value, 40);
        // The outputs are written whatever the verdict.
        EXPECT_EQ(width, 400);
        EXPECT_EQ(height, 300);
        // effEditGetRect is sent even when effEditOpen answered 0, so a failed open does not cut
        // the sequence short.
        EXPECT_EQ(probe.Opcodes(), (std::vector<int>{effEditOpen, effEditGetRect}));
        // The parent pointer must arrive unchanged, also in the rows where opening fails.
        EXPECT_EQ(probe.state->editParent, &parent);
    }
}

TEST(Editor, CallsAreForwardedInTheEditorViewsOrder)
{
    ProbeHandle probe;
    // Added to the probe's default flags instead of replacing them, so the other capabilities stay
    // in place.
    probe.Script().flags |= effFlagsHasEditor;
    probe.Script().giveRect = 1;
    probe.Script().rect = ERect{0, 0, 200, 300};
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    EXPECT_TRUE(loaded.plugin->HasEditor());

    int parent = 0;
    EXPECT_TRUE(loaded.plugin->OpenEditor(&parent));
    EXPECT_EQ(probe.state->editParent, &parent);
    long x = 0, y = 0, width = 0, height = 0;
    loaded.plugin->GetEditorSize(x, y, width, height);
    loaded.plugin->Idle();
    loaded.plugin->Idle();
    loaded.plugin->CloseEditor();
    // Nothing records an open editor: a second close is forwarded too.
    loaded.plugin->CloseEditor();
    // The list starts with effEditOpen although HasEditor ran before it: that answer comes from
    // the flags and costs no call to the plug-in.
    EXPECT_EQ(probe.Opcodes(), (std::vector<int>{effEditOpen, effEditGetRect, effEditIdle,
                                                 effEditIdle, effEditClose, effEditClose}));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);

    // The script can be changed while the plug-in is loaded. The one-argument form turns the
    // answer 0 into false, just as the longer form does.
    probe.Script().editOpenResult = 0;
    EXPECT_FALSE(loaded.plugin->OpenEditor(&parent));
}

TEST(Editor, HasEditorReadsTheFlag)
{
    ProbeHandle probe;
    // Assigned rather than added, so the editor bit is clear while two other bits are set; a test
    // for "any flag" would fail here.
    probe.Script().flags = effFlagsCanReplacing | effFlagsIsSynth;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    EXPECT_FALSE(loaded.plugin->HasEditor());
    // The flag is read from the effect at each call and not remembered from loading, so a change
    // made by a running plug-in is seen.
    loaded.plugin->m_pEffect->flags |= effFlagsHasEditor;
    EXPECT_TRUE(loaded.plugin->HasEditor());
}

// ---------------------------------------------------------------------------------------------
// Vendor-specific calls

TEST(VendorSpecific, PassesItsArgumentsAndReturnsThePluginsAnswer)
{
    ProbeHandle probe;
    probe.Script().vendorSpecificResult = -12;
    SetText(probe.Script().vendorCaption, sizeof(probe.Script().vendorCaption), "Caption");
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);

    long handled = 0;
    char buffer[64] = {};
    const long index = 0x100000005L; // passed as 32 bits
    // Needs 37 bits and must arrive whole, unlike the index: 0x100000005 keeps only its low 32
    // bits, which is 5. Both constants need a 64-bit long.
    const long value = 0x123456789AL;
    EXPECT_EQ(loaded.plugin->VendorSpecific(handled, index, value, buffer, 2.5f), -12);
    EXPECT_EQ(handled, 1);
    const ProbeCall* call = probe.LastDispatch(effVendorSpecific);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->index, 5);
    EXPECT_EQ(call->value, value);
    EXPECT_EQ(call->opt, 2.5f);
    EXPECT_STREQ(buffer, "Caption") << "the caller's buffer reaches the plug-in";

    // Handled means a plug-in was there, whatever it answered.
    probe.Script().vendorSpecificResult = 0;
    // Reset, so that the 1 below comes from the second call.
    handled = 0;
    EXPECT_EQ(loaded.plugin->VendorSpecific(handled, 1, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(handled, 1);
    // A null buffer is passed on as null and not replaced by a buffer of the host.
    EXPECT_EQ(probe.LastDispatch(effVendorSpecific)->hasPtr, 0);
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST(Parameters, SetAndGetReachTheEntryPoints)
{
    ProbeHandle probe;
    probe.Script().numParams = 5;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    EXPECT_EQ(loaded.plugin->GetNumParameters(), 5);

    loaded.plugin->SetParameter(3, 0.25f);
    loaded.plugin->SetParameter(0x100000001L, 0.75f); // the index is cut to 32 bits
    // 0.25 and 0.75 have exact float representations, so comparing for equality is sound.
    EXPECT_EQ(loaded.plugin->GetParameter(3), 0.25f);
    // 0x100000001 loses its upper half and becomes 1, so the second value landed in parameter 1
    // and left parameter 3 alone.
    EXPECT_EQ(loaded.plugin->GetParameter(1), 0.75f);

    const auto sets = probe.CallsOf(kProbeSetParameter);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->index, 3);
    EXPECT_EQ(sets[0]->opt, 0.25f);
    EXPECT_EQ(sets[1]->index, 1);
    const auto gets = probe.CallsOf(kProbeGetParameter);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0]->index, 3);
    EXPECT_TRUE(probe.Opcodes().empty()) << "parameters do not go through the dispatcher";
}

TEST(Parameters, TextGettersAskWithTheirOpcodeAndIndex)
{
    // Pairs each getter with the opcode it has to send, so a getter wired to its neighbour's
    // opcode fails both on the opcode and on the text.
    struct Case
    {
        char* (CVst2Plugin::*getter)(long);
        int opcode;
        const char* expected;
    } cases[] = {{&CVst2Plugin::GetParameterName, effGetParamName, "Gain"},
                 {&CVst2Plugin::GetParameterLabel, effGetParamLabel, "dB"},
                 {&CVst2Plugin::GetParameterDisplay, effGetParamDisplay, "-6.0"}};
    ProbeHandle probe;
    // Fixes the display text, which would otherwise follow the parameter's value. "Gain" and "dB"
    // need no script because they are the probe's defaults.
    SetText(probe.Script().paramDisplay, sizeof(probe.Script().paramDisplay), "-6.0");
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    for (const Case& c : cases)
    {
        // Leaves only this getter's call in the record, so comparing the whole opcode list also
        // proves that it asked just once.
        probe.ClearCalls();
        char* text = (loaded.plugin->*c.getter)(2);
        EXPECT_EQ(text, loaded.plugin->m_szText);
        EXPECT_STREQ(text, c.expected);
        ASSERT_EQ(probe.Opcodes(), std::vector<int>{c.opcode});
        EXPECT_EQ(probe.LastDispatch(c.opcode)->index, 2);
        EXPECT_EQ(probe.LastDispatch(c.opcode)->hasPtr, 1);
    }
}

TEST(Parameters, DisplayFollowsTheValue)
{
    ProbeHandle probe; // without a scripted display the probe prints the value
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    loaded.plugin->SetParameter(0, 0.5f);
    // Compared at once, since the next getter writes over the same buffer.
    EXPECT_STREQ(loaded.plugin->GetParameterDisplay(0), "0.500");
    loaded.plugin->SetParameter(0, 0.125f);
    EXPECT_STREQ(loaded.plugin->GetParameterDisplay(0), "0.125");
}

TEST(TextBuffer, IsSharedAndEachCallReplacesTheText)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    char* name = loaded.plugin->GetParameterName(0);
    EXPECT_STREQ(name, "Gain");
    char* label = loaded.plugin->GetParameterLabel(0);
    char* program = loaded.plugin->GetProgramNameByIndex(1);
    EXPECT_EQ(name, label);
    EXPECT_EQ(name, program);
    // The pointer fetched for the parameter name now shows the program name. A caller who needs a
    // text beyond the next getter call must copy it.
    EXPECT_STREQ(name, "Program 1");
}

TEST(TextBuffer, APluginThatWritesNothingLeavesThePreviousText)
{
    ProbeHandle probe;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    EXPECT_STREQ(loaded.plugin->GetParameterName(0), "Gain");
    probe.Script().writeTexts = 0;
    // The probe is asked but writes nothing, so "Gain" from the first call shows through. With a
    // plug-in present these getters do not empty the buffer first, while without one they do.
    EXPECT_STREQ(loaded.plugin->GetParameterLabel(0), "Gain");
    EXPECT_STREQ(loaded.plugin->GetParameterDisplay(0), "Gain");
    // The probe has no program 9: the buffer keeps its text.
    EXPECT_STREQ(loaded.plugin->GetProgramNameByIndex(9), "Gain");
}

TEST(TextBuffer, LongTextsAreCutAndTerminatedInsideTheBuffer)
{
    ProbeHandle probe;
    ProbeScript& s = probe.Script();
    SetText(s.paramName, sizeof(s.paramName), std::string(299, 'n'));
    SetText(s.paramDisplay, sizeof(s.paramDisplay), std::string(299, 'd'));
    SetText(s.paramLabel, sizeof(s.paramLabel), std::string(299, 'l'));
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // A copy of the whole neighbouring array, including the bytes behind its terminator, so that
    // an overrun of m_szText into it would be noticed.
    char effectName[sizeof(loaded.plugin->m_szEffectName)];
    memcpy(effectName, loaded.plugin->m_szEffectName, sizeof(effectName));
    const bool swap = loaded.plugin->m_bSwap;

    // 299 characters come back as 255, which with the terminator take 256 bytes.
    EXPECT_EQ(std::string(loaded.plugin->GetParameterName(0)), std::string(255, 'n'));
    EXPECT_EQ(std::string(loaded.plugin->GetParameterDisplay(0)), std::string(255, 'd'));
    EXPECT_EQ(std::string(loaded.plugin->GetParameterLabel(0)), std::string(255, 'l'));
    // The members around the buffer are untouched.
    EXPECT_EQ(memcmp(effectName, loaded.plugin->m_szEffectName, sizeof(effectName)), 0);
    EXPECT_EQ(loaded.plugin->m_bSwap, swap);
}

TEST(TextBuffer, APluginsTextIsNeverAFormat)
{
    ProbeHandle probe;
    SetText(probe.Script().paramName, sizeof(probe.Script().paramName), "%s%n%d%%");
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // Used as a printf format, this text would turn "%%" into "%" and make "%s" and "%n" reach for
    // arguments that are not there. It has to come back character for character.
    EXPECT_STREQ(loaded.plugin->GetParameterName(0), "%s%n%d%%");
}

// ---------------------------------------------------------------------------------------------
// Programs

TEST(Programs, CountCurrentSelectAndNames)
{
    ProbeHandle probe;
    probe.Script().numPrograms = 6;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    EXPECT_EQ(loaded.plugin->GetNumPrograms(), 6);
    EXPECT_EQ(loaded.plugin->GetProgram(), 0);

    loaded.plugin->SetProgram(4);
    const ProbeCall* set = probe.LastDispatch(effSetProgram);
    ASSERT_NE(set, nullptr);
    // The new program number travels in value and index stays 0. The name query further down does
    // the reverse, with the number in index and 0 in value.
    EXPECT_EQ(set->index, 0);
    EXPECT_EQ(set->value, 4);
    EXPECT_EQ(loaded.plugin->GetProgram(), 4);

    EXPECT_STREQ(loaded.plugin->GetProgramNameByIndex(3), "Program 3");
    const ProbeCall* named = probe.LastDispatch(effGetProgramNameIndexed);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->index, 3);
    EXPECT_EQ(named->value, 0);
    EXPECT_EQ(named->hasPtr, 1);
}

// ---------------------------------------------------------------------------------------------
// MIDI programs and categories

TEST(MidiPrograms, CountsAskWithAPreparedRecord)
{
    ProbeHandle probe;
    probe.Script().numMidiPrograms = 128;
    probe.Script().numCategories = 3;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);

    // The count is what the plug-in returns when it is asked for program 0; there is no separate
    // opcode for it.
    EXPECT_EQ(loaded.plugin->GetNumMidiPrograms(), 128);
    const ProbeCall* programs = probe.LastDispatch(effGetMidiProgramName);
    ASSERT_NE(programs, nullptr);
    EXPECT_EQ(programs->index, 0);
    // The record arrives zero-filled apart from the omni flag.
    MidiProgramName expected{};
    expected.flags = kMidiIsOmni;
    // Compares the complete record, so any field handed over uninitialised would fail. The
    // category record below gets no flag and must be zero throughout.
    EXPECT_EQ(memcmp(&probe.state->receivedMidiProgram, &expected, sizeof(expected)), 0);

    EXPECT_EQ(loaded.plugin->GetNumMidiCategories(), 3);
    const ProbeCall* categories = probe.LastDispatch(effGetMidiProgramCategory);
    ASSERT_NE(categories, nullptr);
    EXPECT_EQ(categories->index, 0);
    EXPECT_EQ(categories->hasPtr, 1);
    const MidiProgramCategory empty{};
    EXPECT_EQ(memcmp(&probe.state->receivedCategory, &empty, sizeof(empty)), 0);
}

TEST(MidiPrograms, CategoryNameByIndex)
{
    ProbeHandle probe;
    SetText(probe.Script().categories[2].name, 64, "Basses");
    // A name that fills its field without a terminator.
    memset(probe.Script().categories[3].name, 'c', 64);
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);

    char* text = loaded.plugin->GetMidiCategory(2);
    EXPECT_EQ(text, loaded.plugin->m_szText);
    EXPECT_STREQ(text, "Basses");
    EXPECT_EQ(probe.LastDispatch(effGetMidiProgramCategory)->index, 2);
    // Either 63 or 64 characters are accepted, so the last one may be lost, but the copy must end
    // there although the source has no terminator.
    const size_t length = strlen(loaded.plugin->GetMidiCategory(3));
    EXPECT_LE(length, 64u);
    EXPECT_GE(length, 63u);
    EXPECT_EQ(std::string(loaded.plugin->m_szText, 63), std::string(63, 'c'));

    // A plug-in that names nothing gives an empty name, not the previous text.
    EXPECT_STREQ(loaded.plugin->GetMidiCategory(7), "");
}

TEST(MidiPrograms, DescriptionText)
{
    // The text is made of the category name, a fixed "?", the two bank bytes and the program name,
    // with a space at each end. In the first row parent 1 picks "Leads", followed by 5, 2 and
    // "Acid".
    struct Case
    {
        MidiProgramName program;
        // The number of categories the plug-in reports. A parent index counts only from 0 to this
        // number minus 1: with 3 categories, index 3 gives "-" just as -1 does.
        VstIntPtr categories;
        // Bank bytes are printed as signed numbers, so -1 and -128 appear as such. A program name
        // with percent signs is copied as it is.
        const char* expected;
    } cases[] = {
        {MidiProgram("Acid", 1, 5, 2), 3, " Leads ; ? ; 5 ; 2 ; Acid "},
        {MidiProgram("Acid", 0, 0, 0), 3, " Pads ; ? ; 0 ; 0 ; Acid "},
        {MidiProgram("Acid", -1, 5, 2), 3, " - ; ? ; 5 ; 2 ; Acid "},
        {MidiProgram("Acid", 3, 5, 2), 3, " - ; ? ; 5 ; 2 ; Acid "}, // equal to the count
        {MidiProgram("Acid", 1, 5, 2), 0, " - ; ? ; 5 ; 2 ; Acid "}, // no categories
        {MidiProgram("Sub", 2, -1, -128), 3, " Basses ; ? ; -1 ; -128 ; Sub "},
        {MidiProgram("%s%n", 0, 127, 1), 3, " Pads ; ? ; 127 ; 1 ; %s%n "},
    };
    for (const Case& c : cases)
    {
        ProbeHandle probe;
        ProbeScript& s = probe.Script();
        s.midiProgram = c.program;
        s.numCategories = c.categories;
        SetText(s.categories[0].name, 64, "Pads");
        SetText(s.categories[1].name, 64, "Leads");
        SetText(s.categories[2].name, 64, "Basses");
        LoadedProbe loaded(probe);
        ASSERT_NE(loaded.plugin, nullptr);

        // Index 9 differs from the parent indices in the table, so mixing up the two would show in
        // the recorded calls.
        char* text = loaded.plugin->GetMidiProgram(9);
        EXPECT_EQ(text, loaded.plugin->m_szText);
        EXPECT_STREQ(text, c.expected);

        // The program is asked for by its index, then the category count, then the category.
        const auto calls = probe.CallsOf(kProbeDispatcher);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0]->opcode, effGetMidiProgramName);
        EXPECT_EQ(calls[0]->index, 9);
        EXPECT_EQ(calls[0]->value, kMidiIsOmni) << "the omni flag the host filled in";
        EXPECT_EQ(calls[1]->opcode, effGetMidiProgramCategory);
        // Index 0 serves to learn the category count, not to fetch a name, so it is sent even when
        // the parent is -1.
        EXPECT_EQ(calls[1]->index, 0);
        const bool named =
            c.program.parentCategoryIndex >= 0 && c.program.parentCategoryIndex < c.categories;
        // The third call is made only for a parent that is in range. With "-" as the category the
        // plug-in is not asked for a name.
        ASSERT_EQ(calls.size(), named ? 3u : 2u) << c.expected;
        if (named)
        {
            EXPECT_EQ(calls[2]->opcode, effGetMidiProgramCategory);
            EXPECT_EQ(calls[2]->index, c.program.parentCategoryIndex);
        }
    }
}

TEST(MidiPrograms, DescriptionOfFullNamesStaysInsideTheBuffer)
{
    ProbeHandle probe;
    ProbeScript& s = probe.Script();
    // -128 gives the longest numbers, four characters each, so this is the longest description the
    // fields allow.
    s.midiProgram = MidiProgram("", 0, -128, -128);
    memset(s.midiProgram.name, 'p', sizeof(s.midiProgram.name)); // no terminator
    memset(s.categories[0].name, 'c', 64);
    s.numCategories = 1;
    LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // Copied into a string, because the returned pointer leads into the shared buffer.
    const std::string text = loaded.plugin->GetMidiProgram(0);
    // Two names of 63 characters give 1 + 63 + 7 + 4 + 3 + 4 + 3 + 63 + 1 = 149.
    EXPECT_LE(text.size(), 149u);
    EXPECT_EQ(text.substr(0, 4), " ccc");
    // The closing space is still there, so the text was limited by its name fields and not chopped
    // at the end.
    EXPECT_EQ(text.substr(text.size() - 4), "ppp ");
    EXPECT_NE(text.find(" ; ? ; -128 ; -128 ; "), std::string::npos);
}
