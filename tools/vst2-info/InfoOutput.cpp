/*
 * Turns a filled SPluginFacts into output, either as indented text on a FILE or as fields of a
 * JSON object. PrintFacts and WriteFacts walk the same facts in nearly the same order and hand
 * pins, key names and parameter properties to the helpers of PropertiesOutput. Neither asks the
 * plug-in anything or changes the facts, so the gathering must be finished before they run. Lists
 * may hold fewer entries than the counts beside them, and both forms report the difference.
 * Sentinel values in the facts, such as a negative processing latency or a tail of 0 or 1, are
 * translated here into words or null.
 */
#include "InfoOutput.h"
#include "NumberText.h"
#include "PropertiesOutput.h"

#include <cstdio>
#include <sstream>

namespace
{
// A port of two channels named Main prints as 0: "Main" (2 channels); an empty list leaves just
// the heading, ending in "none".
void PrintPorts(FILE* out, const char* what, const std::vector<SIOPortDef>& ports)
{
    fprintf(out, "  %s ports:%s\n", what, ports.empty() ? " none" : "");
    for (size_t i = 0; i < ports.size(); ++i)
        fprintf(out, "    %zu: \"%s\" (%ld channel%s)\n", i, ports[i].szName, ports[i].lChannels,
                ports[i].lChannels == 1 ? "" : "s");
}

// Closes a list that was cut at the limit: 128 shown of 300 prints "... 172 more". A negative
// count, which a plug-in may report, prints nothing.
void PrintMore(FILE* out, long shown, long count)
{
    if (count > shown) fprintf(out, "    ... %ld more\n", count - shown);
}

void WritePorts(CJsonWriter& json, const char* key, const std::vector<SIOPortDef>& ports)
{
    json.Key(key);
    json.BeginArray();
    for (const SIOPortDef& port : ports)
    {
        json.BeginObject();
        json.Field("name", port.szName);
        json.Field("channels", port.lChannels);
        json.EndObject();
    }
    json.EndArray();
}
} // namespace

// The title is printed as given, so the caller supplies its indentation. "none" depends on the
// reported count and not on the list: with a limit of 0 the heading stands alone and the line from
// PrintMore tells how many there are.
void PrintParameters(FILE* out, const SPluginFacts& facts, const char* title)
{
    fprintf(out, "%s (name = display label, value):%s\n", title,
            facts.lParameterCount > 0 ? "" : " none");
    // A parameter with display -6.0 and label dB prints as 3: "Gain" = -6.0 dB, 0.5. Without a
    // label the space before it goes too, so no stray blank precedes the comma.
    for (const SParameterFacts& p : facts.vctParameters)
        fprintf(out, "    %ld: \"%s\" = %s%s%s, %s\n", p.lIndex, p.strName.c_str(),
                p.strDisplay.empty() ? "(no display)" : p.strDisplay.c_str(),
                p.strLabel.empty() ? "" : " ", p.strLabel.c_str(),
                FormatNumber("%.6g", static_cast<double>(p.fValue)).c_str());
    PrintMore(out, static_cast<long>(facts.vctParameters.size()), facts.lParameterCount);
}

void WriteParameters(CJsonWriter& json, const SPluginFacts& facts, const char* key)
{
    json.Key(key);
    json.BeginArray();
    for (const SParameterFacts& p : facts.vctParameters)
    {
        json.BeginObject();
        json.Field("index", p.lIndex);
        json.Field("name", p.strName);
        json.Field("display", p.strDisplay);
        json.Field("label", p.strLabel);
        json.Field("value", p.fValue);
        // Adds its own keys to the object begun above, so it has to stay between BeginObject and
        // EndObject.
        WriteParameterProperties(json, p.Properties);
        json.EndObject();
    }
    json.EndArray();
}

void PrintFacts(FILE* out, const SPluginFacts& facts)
{
    if (facts.strShellPlugin.empty())
        fprintf(out, "%s\n", facts.strPath.c_str());
    else
        fprintf(out, "%s@%s\n", facts.strPath.c_str(), facts.strShellPlugin.c_str());
    fprintf(out, "  name: %s\n", facts.strName.c_str());
    if (facts.bShell)
    {
        fprintf(out, "  shell of %zu plug-ins (each loads as PATH@NAME or PATH@ID):\n",
                facts.vctShellPlugins.size());
        for (const SShellPlugin& plugin : facts.vctShellPlugins)
        {
            // The cast to 32 bits comes before the widening: a signed ID with its top bit set
            // would otherwise be sign-extended where long has 64 bits, and 0x80000001 would show
            // as 0xffffffff80000001.
            const unsigned long id = static_cast<uint32_t>(plugin.iId);
            fprintf(out, "    '%s' (0x%08lx): %s\n", FourCC(id).c_str(), id, plugin.szName);
        }
    }
    fprintf(out, "  vendor: %s\n", facts.strVendor.c_str());
    fprintf(out, "  product: %s\n", facts.strProduct.c_str());
    fprintf(out, "  unique ID: '%s' (0x%08lx)\n", FourCC(facts.ulUniqueId).c_str(),
            facts.ulUniqueId);
    fprintf(out, "  version: %ld\n", facts.lVersion);
    // These counts were read from the plug-in object by GatherIdentity; the program and parameter
    // counts further down were asked for again by GatherUse, after any initialising, so the two
    // may differ.
    fprintf(out, "  programs: %ld, parameters: %ld, inputs: %ld, outputs: %ld\n", facts.lPrograms,
            facts.lParameters, facts.lInputs, facts.lOutputs);
    fprintf(out, "  flags: %s\n", FlagWords(facts.iFlags).c_str());
    PrintPorts(out, "input", facts.vctInputPorts);
    PrintPorts(out, "output", facts.vctOutputPorts);
    fprintf(out, "  wants MIDI: %s\n", facts.bWantsMidi ? "yes" : "no");
    fprintf(out, "  editor: %s\n", facts.bEditor ? "yes" : "no");

    // MIDI is reported a second time because the plug-in's answer may change once it is
    // initialised.
    if (facts.bInitialised)
        fprintf(out, "  initialised: %ld frames at %s Hz; wants MIDI: %s\n", facts.lBlockSize,
                FormatNumber("%.0f", static_cast<double>(facts.fSampleRate)).c_str(),
                facts.bWantsMidiInitialised ? "yes" : "no");
    PrintParameters(out, facts, "  parameters");
    fprintf(out, "  programs: %ld, current: %ld\n", facts.lProgramCount, facts.lCurrentProgram);
    for (const SProgramFacts& p : facts.vctPrograms)
    {
        if (p.strName.empty())
            fprintf(out, "    %ld: (no name given)\n", p.lIndex);
        else
            fprintf(out, "    %ld: \"%s\"\n", p.lIndex, p.strName.c_str());
    }
    PrintMore(out, static_cast<long>(facts.vctPrograms.size()), facts.lProgramCount);
    if (facts.lMidiPrograms > 0) fprintf(out, "  MIDI programs: %ld\n", facts.lMidiPrograms);
    PrintKeyNames(out, facts);
    PrintParameterProperties(out, facts);
    PrintPins(out, facts);
    // A negative value means that no processing took place, so only the first latency is known.
    // Otherwise the two are compared, and a plug-in that goes from 0 to 256 prints "256 frames
    // once processing (0 before)".
    if (facts.lLatencyProcessing < 0)
        fprintf(out, "  latency: %ld frames (not processing)\n", facts.lLatency);
    else if (facts.lLatencyProcessing == facts.lLatency)
        fprintf(out, "  latency: %ld frames\n", facts.lLatency);
    else
        fprintf(out, "  latency: %ld frames once processing (%ld before)\n",
                facts.lLatencyProcessing, facts.lLatency);
    // In the VST2 answer 0 means that the plug-in does not say and 1 means that it has no tail, so
    // neither is printed as a number of frames.
    if (facts.lTailSize == 0)
        fprintf(out, "  tail: not reported\n");
    else if (facts.lTailSize == 1)
        fprintf(out, "  tail: none\n");
    else
        fprintf(out, "  tail: %ld frames\n", facts.lTailSize);
    switch (facts.eEditorSize)
    {
    case EEditorSize::NoEditor:
        break;
    case EEditorSize::NotAsked:
        fprintf(out, "  editor size: not asked (no X display in DISPLAY)\n");
        break;
    case EEditorSize::NotReported:
        fprintf(out, "  editor size: not reported before the editor is opened\n");
        break;
    case EEditorSize::Reported:
        fprintf(out, "  editor size: %ld x %ld at (%ld, %ld)\n", facts.lEditorWidth,
                facts.lEditorHeight, facts.lEditorX, facts.lEditorY);
        break;
    }
}

// Adds fields to the open object and leaves it open. The path is not among them, unlike in the
// text, so the caller has to write it if it is wanted. Keys stay present when a fact is missing,
// with null or an empty array as the value, so a reader can rely on them.
void WriteFacts(CJsonWriter& json, const SPluginFacts& facts)
{
    json.Field("shell_plugin", facts.strShellPlugin);
    json.Field("name", facts.strName);
    json.Key("shell_plugins");
    json.BeginArray();
    for (const SShellPlugin& plugin : facts.vctShellPlugins)
    {
        json.BeginObject();
        json.Field("unique_id", static_cast<long>(static_cast<uint32_t>(plugin.iId)));
        json.Field("unique_id_text", FourCC(static_cast<uint32_t>(plugin.iId)));
        json.Field("name", std::string(plugin.szName));
        json.EndObject();
    }
    json.EndArray();
    json.Field("vendor", facts.strVendor);
    json.Field("product", facts.strProduct);
    json.Field("unique_id", static_cast<long>(facts.ulUniqueId));
    json.Field("unique_id_text", FourCC(facts.ulUniqueId));
    json.Field("version", facts.lVersion);
    json.Field("programs", facts.lPrograms);
    json.Field("parameters", facts.lParameters);
    json.Field("inputs", facts.lInputs);
    json.Field("outputs", facts.lOutputs);
    json.Key("flags");
    json.BeginArray();
    // Without this test FlagWords would answer "none" for zero flags, and that word would land in
    // the array as if it were a flag.
    if (facts.iFlags)
    {
        // Splits at blanks, which works because no word of FlagWords contains one, "other(0x...)"
        // included.
        std::istringstream words(FlagWords(facts.iFlags));
        std::string word;
        while (words >> word)
            json.String(word);
    }
    json.EndArray();
    WritePorts(json, "input_ports", facts.vctInputPorts);
    WritePorts(json, "output_ports", facts.vctOutputPorts);
    json.Field("wants_midi", facts.bWantsMidi);
    json.Field("editor", facts.bEditor);
    json.Key("initialised");
    if (facts.bInitialised)
    {
        json.BeginObject();
        json.Field("block_size", facts.lBlockSize);
        json.Field("sample_rate", facts.fSampleRate);
        json.Field("wants_midi", facts.bWantsMidiInitialised);
        json.EndObject();
    }
    else
        json.Null();
    json.Field("parameter_count", facts.lParameterCount);
    WriteParameters(json, facts, "parameter_list");
    // With 300 parameters and 128 listed this gives 172. The floor of 0 covers a negative count
    // from the plug-in.
    json.Field("parameters_not_listed",
               std::max(facts.lParameterCount - static_cast<long>(facts.vctParameters.size()), 0L));
    WritePins(json, facts);
    json.Field("program_count", facts.lProgramCount);
    json.Field("current_program", facts.lCurrentProgram);
    json.Key("program_list");
    json.BeginArray();
    for (const SProgramFacts& p : facts.vctPrograms)
    {
        json.BeginObject();
        json.Field("index", p.lIndex);
        json.Key("name");
        if (p.strName.empty())
            json.Null();
        else
            json.String(p.strName);
        json.EndObject();
    }
    json.EndArray();
    json.Field("programs_not_listed",
               std::max(facts.lProgramCount - static_cast<long>(facts.vctPrograms.size()), 0L));
    json.Field("midi_programs", std::max(facts.lMidiPrograms, 0L));
    WriteKeyNames(json, facts);
    json.Key("latency");
    json.BeginObject();
    json.Field("before_processing", facts.lLatency);
    json.Key("processing");
    // Null here matches "not processing" in the text; 0 is a real answer and is written as a
    // number.
    if (facts.lLatencyProcessing >= 0)
        json.Integer(facts.lLatencyProcessing);
    else
        json.Null();
    json.EndObject();
    json.Key("tail");
    // A tail of 0 becomes null, 1 becomes 0 frames, and 480 stays 480. A reader thus gets a plain
    // number of frames, with tail_reported telling whether there was an answer.
    if (facts.lTailSize == 0)
        json.Null();
    else
        json.Integer(facts.lTailSize == 1 ? 0 : facts.lTailSize);
    json.Field("tail_reported", facts.lTailSize != 0);
    json.Key("editor_size");
    if (facts.eEditorSize == EEditorSize::Reported)
    {
        json.BeginObject();
        json.Field("width", facts.lEditorWidth);
        json.Field("height", facts.lEditorHeight);
        json.Field("x", facts.lEditorX);
        json.Field("y", facts.lEditorY);
        json.EndObject();
    }
    else
        json.Null();
    // Indexed by the value of EEditorSize, so the words must stay in the order of its enumerators,
    // and a new enumerator needs a word here.
    static const char* const kSizeWords[] = {"no editor", "not asked", "not reported", "reported"};
    json.Field("editor_size_state", kSizeWords[static_cast<int>(facts.eEditorSize)]);
}
