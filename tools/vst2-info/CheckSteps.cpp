/*
 * Drives one plug-in through the requested checks and turns each outcome into text for the parent
 * process. RunCheckChild loads the plug-in, then walks the steps in enum order, with a begin line
 * before each and an end line after it, so a begin without an end names the step in which the
 * child died. The steps share one host and one loaded instance, so a step finds the plug-in as the
 * one before left it. Two tables indexed by the enums convert steps and results to words and back.
 * Unload comes last because it destroys what the other steps use.
 */
#include "CheckSteps.h"
#include "NumberText.h"

#include "AudioCheck.h"
#include "EditorCheck.h"
#include "EditorProcessingCheck.h"
#include "ImpulseCheck.h"
#include "RealtimeSteps.h"
#include "InPlaceCheck.h"
#include "MidiOutputCheck.h"
#include "JsonWriter.h"
#include "PluginFacts.h"
#include "StateCheck.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"
#include "WindowSystemErrors.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Indexed by EStep, so the order must match the enum. A step added there without a name here
// leaves a null pointer at the end of the table, which StepByName would then compare with a
// string.
const char* const kStepNames[kStepCount] = {
    "load",        "editor",   "audio",    "latency",
    "tail",        "midi-out", "in-place", "parameters",
    "state",       "alloc",    "sweep",    "subnormals",
    "fuzz",        "restore",  "threads",  "editor-while-processing",
    "editor-init", "unload"};
// Indexed by the value of EResult, in the order of its enumerators.
const char* const kResultWords[kResultCount] = {"n/a", "pass", "fail", "crash", "hang"};

// The report pipe. Each line goes out in one write, so that the parent never sees half of a
// line from a child that dies right after.
class CReport
{
public:
    // The descriptor is borrowed: it is used for writing and not closed here.
    explicit CReport(int fd) : m_iFd(fd) {}
    void Begin(int step) { Send(std::string("begin ") + StepName(step)); }
    void Name(const std::string& name) { Send("name " + OneLine(name)); }
    void End(int step, const SStepResult& result)
    {
        // The first tab ends the result word and the second ends the note, as in "end audio
        // pass<tab>NOTE<tab>FACTS". OneLine takes tabs out of both texts, so a plug-in's own text
        // cannot shift the fields.
        Send(std::string("end ") + StepName(step) + " " + ResultWord(result.eResult) + "\t" +
             OneLine(result.strNote) + "\t" + OneLine(result.strFacts));
    }

private:
    // The line end is added before writing, so line and terminator leave together. If write takes
    // only part, the loop goes on from the first unsent byte; on an error or zero the rest is
    // dropped and the caller is not told.
    void Send(std::string line)
    {
        line += '\n';
        const char* at = line.data();
        size_t left = line.size();
        while (left > 0)
        {
            const ssize_t written = write(m_iFd, at, left);
            if (written <= 0) return;
            at += written;
            left -= static_cast<size_t>(written);
        }
    }
    int m_iFd;
};

// Sets `plugin` to the loaded instance, or to null on failure; the caller decides by that pointer
// whether to go on, not by the result.
SStepResult Load(CVst2Host& host, const std::string& path, CVst2Plugin*& plugin)
{
    SStepResult result;
    plugin = host.LoadPlugin(path.c_str());
    // Repeated after plug-in code has run, here and after each step, so that the setting does not
    // depend on what the plug-in did in between.
    KeepWindowSystemErrorsNonFatal();
    if (!plugin)
    {
        result.eResult = EResult::Fail;
        result.strNote = LoadFailureReason(host);
        CJsonWriter facts(true);
        facts.BeginObject();
        facts.Field("error", result.strNote);
        facts.EndObject();
        result.strFacts = facts.Text();
        return result;
    }
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("name", plugin->GetName());
    facts.Field("vendor", plugin->m_szVendor);
    facts.Field("product", plugin->m_szProduct);
    // Keeps the low 32 bits. Where long has 64 bits, an ID that was sign-extended to
    // 0xffffffff80000000 is reported as 2147483648 instead of a negative number.
    facts.Field("unique_id", static_cast<long>(plugin->m_ulUniqueID & 0xffffffffUL));
    facts.Field("version", static_cast<long>(plugin->m_ulVersion));
    facts.Field("parameters", plugin->m_lNumParams);
    facts.Field("programs", plugin->m_lNumPrograms);
    facts.Field("inputs", plugin->m_lNumInputs);
    facts.Field("outputs", plugin->m_lNumOutputs);
    facts.Field("flags", FlagWords(plugin->m_pEffect->flags));
    facts.Field("wants_midi", plugin->m_bWantsMidi);
    facts.EndObject();
    result.strFacts = facts.Text();
    result.eResult = EResult::Pass;
    result.strNote = std::string(plugin->GetName()) + ", " + std::to_string(plugin->m_lNumInputs) +
                     " in, " + std::to_string(plugin->m_lNumOutputs) + " out, " +
                     std::to_string(plugin->m_lNumParams) + " parameters";
    return result;
}

// Every parameter set to 0, 0.5 and 1, read back with its display text: each value read must
// be finite and within 0 to 1. The values are put back afterwards.
SStepResult CheckParameters(CVst2Plugin& plugin)
{
    SStepResult result;
    const long count = plugin.GetNumParameters();
    if (count <= 0)
    {
        // The result stays at its default, NotApplicable.
        result.strNote = "no parameters";
        return result;
    }
    // The counts are of readings, not parameters: one that always reads 1.5 adds three to
    // outOfRange. firstIndex doubles as the verdict, as -1 means that no reading was bad.
    long notFinite = 0, outOfRange = 0;
    long firstIndex = -1;
    float firstSet = 0.0f, firstRead = 0.0f;
    std::string firstDisplay;
    for (long i = 0; i < count; ++i)
    {
        const float original = plugin.GetParameter(i);
        for (float value : {0.0f, 0.5f, 1.0f})
        {
            plugin.SetParameter(i, value);
            const float read = plugin.GetParameter(i);
            // Emptied first, so that text left in the buffer by an earlier call cannot pass for
            // this value's display.
            plugin.m_szText[0] = 0;
            const std::string display = plugin.GetParameterDisplay(i);
            const bool finite = std::isfinite(read);
            // A NaN or infinity is counted as not finite and never also as out of range, so the
            // two counts do not overlap.
            const bool inRange = finite && read >= 0.0f && read <= 1.0f;
            if (!finite) ++notFinite;
            if (finite && !inRange) ++outOfRange;
            // Past this line only the first bad reading is recorded; later ones are just counted.
            if ((finite && inRange) || firstIndex >= 0) continue;
            firstIndex = i;
            firstSet = value;
            firstRead = read;
            firstDisplay = display;
        }
        plugin.SetParameter(i, original);
    }
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("count", count);
    facts.Field("not_finite", notFinite);
    facts.Field("out_of_range", outOfRange);
    facts.Key("first_problem");
    std::string name;
    if (firstIndex >= 0)
    {
        // The name is asked for once, after the loop and only when there is a problem to describe.
        name = plugin.GetParameterName(firstIndex);
        facts.BeginObject();
        facts.Field("index", firstIndex);
        facts.Field("name", name);
        facts.Field("set", firstSet);
        facts.Field("read", firstRead);
        facts.Field("display", firstDisplay);
        facts.EndObject();
    }
    else
        facts.Null();
    facts.EndObject();
    result.strFacts = facts.Text();
    result.eResult = firstIndex < 0 ? EResult::Pass : EResult::Fail;
    if (firstIndex < 0)
    {
        result.strNote = std::to_string(count) + " parameters: finite, within 0 to 1";
        return result;
    }
    // snprintf cuts a note that a long parameter name would push past the buffer; the facts hold
    // the whole name.
    char note[400];
    snprintf(note, sizeof(note),
             "%ld not finite, %ld outside 0 to 1; first %ld \"%s\" set %s read %s", notFinite,
             outOfRange, firstIndex, name.c_str(),
             FormatNumber("%g", static_cast<double>(firstSet)).c_str(),
             FormatNumber("%g", static_cast<double>(firstRead)).c_str());
    result.strNote = note;
    return result;
}

// The steps after the audio step work on a plug-in that was initialised.
void EnsureInitialised(CVst2Plugin& plugin)
{
    // Steps can be requested singly, so the audio step may not have run before. An instance
    // already in state 2 keeps the block size and rate it has.
    if (plugin.GetState() != 2) plugin.Initialize(512, 44100.0f);
}

std::string TempDir()
{
    // An empty TMPDIR counts as unset.
    const char* dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}
} // namespace

std::string FileStem(const std::string& path)
{
    // "/plugins/Synth.vst/" gives "Synth": the trailing slash goes first, as otherwise the part
    // after the last slash would be empty.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // Each suffix is tried once, in this order, so "a.vst.so" becomes "a" but "a.so.vst" becomes
    // "a.so". A name that is nothing but a suffix is kept.
    for (const char* suffix : {".so", ".vst", ".dylib"})
    {
        const size_t length = strlen(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0)
            name.resize(name.size() - length);
    }
    return name;
}

const char* StepName(int step)
{
    return step >= 0 && step < kStepCount ? kStepNames[step] : "";
}

int StepByName(const std::string& name)
{
    for (int i = 0; i < kStepCount; ++i)
        if (name == kStepNames[i]) return i;
    return -1;
}

const char* ResultWord(EResult result)
{
    // Unlike StepName this has no range check: the value must be one of the enumerators.
    return kResultWords[static_cast<int>(result)];
}

// `result` is left untouched when the word is unknown.
bool ResultByWord(const std::string& word, EResult& result)
{
    for (int i = 0; i < kResultCount; ++i)
    {
        if (word != kResultWords[i]) continue;
        result = static_cast<EResult>(i);
        return true;
    }
    return false;
}

std::string OneLine(const std::string& text)
{
    // Each character is replaced by one space, so the length stays. JSON facts stay valid, since
    // raw line ends and tabs can stand only between JSON tokens.
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return line;
}

// Returns 0 even when the load fails: outcomes travel over the pipe, not in the exit status. The
// load runs whether or not it was requested, since every other step needs the instance.
int RunCheckChild(const std::string& path, const SChildConfig& config)
{
    CReport report(config.iReportFd);
    KeepWindowSystemErrorsNonFatal();
    // Held by pointer so that the unload step can destroy it before its end line is sent.
    std::unique_ptr<CVst2Host> host(new CVst2Host);
    CVst2Plugin* plugin = nullptr;
    report.Begin(kStepLoad);
    const SStepResult loaded = Load(*host, path, plugin);
    if (plugin) report.Name(plugin->GetName());
    report.End(kStepLoad, loaded);
    if (!plugin) return 0;

    const std::string stem = FileStem(path);
    for (int step = kStepEditor; step < kStepUnload; ++step)
    {
        // A step that was not requested sends no lines at all.
        if (!config.bSteps[step]) continue;
        report.Begin(step);
        SStepResult result;
        switch (step)
        {
        case kStepEditor:
            // The stem differs from the one of the editor-init step, so their screenshots do not
            // overwrite each other.
            result = CheckEditor(*plugin, config, stem + ".editor");
            break;
        case kStepAudio:
            result = CheckAudio(*plugin);
            break;
        case kStepLatency:
            result = CheckLatency(*host, path, *plugin);
            break;
        case kStepTail:
            result = CheckTail(*host, path, *plugin);
            break;
        case kStepMidiOut:
            result = CheckMidiOutput(*host, path);
            break;
        case kStepInPlace:
            result = CheckInPlace(*host, path, *plugin);
            break;
        case kStepParameters:
            EnsureInitialised(*plugin);
            result = CheckParameters(*plugin);
            break;
        case kStepState:
            EnsureInitialised(*plugin);
            result = CheckState(*plugin, TempDir());
            break;
        case kStepAlloc:
        case kStepSweep:
        case kStepSubnormals:
        case kStepFuzz:
        case kStepThreads:
        case kStepRestore:
            result = RunRealtimeStep(step, *host, path, *plugin, config.iLevel,
                                     {config.ulSeed, config.lRepeat});
            break;
        case kStepEditorProcessing:
            result = CheckEditorWhileProcessing(*host, path, *plugin);
            break;
        case kStepEditorInit:
            // The same check as the editor step, but on an instance that is certain to have been
            // through Initialize.
            EnsureInitialised(*plugin);
            result = CheckEditor(*plugin, config, stem + ".editor-init");
            break;
        }
        KeepWindowSystemErrorsNonFatal();
        report.End(step, result);
    }
    // _exit runs no destructors or exit handlers; a plain return would destroy the host and with
    // it the plug-in.
    if (!config.bSteps[kStepUnload])
    {
        // Without the unload step the plug-in is left as it is: its teardown is not looked at.
        _exit(0);
    }
    report.Begin(kStepUnload);
    // Both calls lie between the begin and end lines, so a crash or hang while closing the
    // plug-in, or the further instances the host still holds, is put down to this step.
    host->ClosePlugin(plugin);
    host.reset();
    SStepResult unloaded;
    unloaded.eResult = EResult::Pass;
    unloaded.strNote = "closed; the process ended normally";
    report.End(kStepUnload, unloaded);
    return 0;
}
