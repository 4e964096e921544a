/*
 * Checks that a plug-in's parameters survive saving and loading in four forms: a memory blob, a
 * state file, a preset and a bank. CForm hides how each form saves and loads, so Try can put all
 * of them through the same round trip on one instance and set the parameters back before the next
 * form. CheckState provides the temporary folder, runs the four in turn and merges their outcomes
 * into one result, which fails when any form refuses or changes a value.
 */
#include "StateCheck.h"
#include "NumberText.h"

#include "JsonWriter.h"
#include "Vst2Plugin.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
constexpr double kSameValue = 1e-6;
constexpr size_t kDifferencesListed = 3;

// Differs means that a parameter came back changed by more than kSameValue. ValueIdentical means
// that the parameters match but a second save gave other bytes or failed, which still passes.
enum class EOutcome
{
    ByteIdentical,
    ValueIdentical,
    Differs,
    Refused
};

const char* OutcomeWord(EOutcome outcome)
{
    switch (outcome)
    {
    case EOutcome::ByteIdentical:
        return "byte-identical";
    case EOutcome::ValueIdentical:
        return "value-identical";
    case EOutcome::Differs:
        return "differs";
    case EOutcome::Refused:
        return "refused";
    }
    return "";
}

using Bytes = std::vector<char>;

// An empty file is read successfully as no bytes; false means only that the file could not be
// opened.
bool ReadWholeFile(const std::string& file, Bytes& bytes)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// One of the four forms: how it saves into bytes and loads them back.
class CForm
{
public:
    virtual ~CForm() = default;
    virtual const char* Name() const = 0;
    // False when the plug-in or the library refuses.
    virtual bool Save(CVst2Plugin& plugin, Bytes& bytes) = 0;
    virtual bool Load(CVst2Plugin& plugin, const Bytes& bytes) = 0;
};

class CBlobForm final : public CForm
{
public:
    const char* Name() const override { return "blob"; }
    bool Save(CVst2Plugin& plugin, Bytes& bytes) override
    {
        long size = 0;
        const char* data = static_cast<const char*>(plugin.GetState(size));
        // With a null pointer the range is empty, so `bytes` is cleared and no arithmetic is done
        // on null.
        bytes.assign(data, data ? data + size : data);
        return data && size > 0;
    }
    bool Load(CVst2Plugin& plugin, const Bytes& bytes) override
    {
        Bytes copy = bytes; // the plug-in reads it while the saved bytes stay as they were
        plugin.SetState(copy.data(), static_cast<long>(copy.size()));
        // Loading a blob never reports a refusal. If the plug-in ignores the state, that shows as
        // changed parameters instead.
        return true;
    }
};

// The forms kept in a file: saved to the file, read back as bytes; loaded from the file.
class CFileForm : public CForm
{
public:
    explicit CFileForm(std::string file) : m_strFile(std::move(file)) {}
    // Removing the file here lets CheckState remove the folder afterwards.
    ~CFileForm() override { unlink(m_strFile.c_str()); }
    bool Save(CVst2Plugin& plugin, Bytes& bytes) override
    {
        // The old file goes first, so a save that reports success without writing cannot be
        // mistaken for a new one by reading the earlier bytes.
        unlink(m_strFile.c_str());
        return SaveFile(plugin) && ReadWholeFile(m_strFile, bytes);
    }
    bool Load(CVst2Plugin& plugin, const Bytes& bytes) override
    {
        // Loaded from exactly the bytes first saved.
        FILE* f = fopen(m_strFile.c_str(), "wb");
        if (!f) return false;
        const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Closing flushes the buffer, so its failure counts as a failed write, and LoadFile never
        // sees a file known to be incomplete.
        if (fclose(f) != 0 || !written) return false;
        return LoadFile(plugin);
    }

protected:
    virtual bool SaveFile(CVst2Plugin& plugin) = 0;
    virtual bool LoadFile(CVst2Plugin& plugin) = 0;
    char* Path() { return &m_strFile[0]; }

private:
    std::string m_strFile;
};

class CStateFileForm final : public CFileForm
{
public:
    using CFileForm::CFileForm;
    const char* Name() const override { return "state file"; }

protected:
    bool SaveFile(CVst2Plugin& plugin) override
    {
        if (!plugin.StateToFile(Path())) return false;
        Bytes bytes;
        // Success alone is not enough: a file no longer than the header holds no state and counts
        // as not saved.
        return ReadWholeFile(Path(), bytes) &&
               bytes.size() > static_cast<size_t>(nuv::kStateHeaderSize);
    }
    // The state file is read only when it is this plug-in's state in its form.
    bool LoadFile(CVst2Plugin& plugin) override { return plugin.FileToState(Path()); }
};

class CPresetForm final : public CFileForm
{
public:
    using CFileForm::CFileForm;
    const char* Name() const override { return "preset"; }

protected:
    bool SaveFile(CVst2Plugin& plugin) override { return plugin.SavePreset(Path(), nullptr) > 0; }
    bool LoadFile(CVst2Plugin& plugin) override { return plugin.ReadPreset(Path(), nullptr, 0); }
};

class CBankForm final : public CFileForm
{
public:
    using CFileForm::CFileForm;
    const char* Name() const override { return "bank"; }

protected:
    bool SaveFile(CVst2Plugin& plugin) override { return plugin.WriteBank(Path()); }
    bool LoadFile(CVst2Plugin& plugin) override { return plugin.ReadBank(Path()); }
};

std::vector<float> Values(CVst2Plugin& plugin)
{
    std::vector<float> values;
    // A negative count is treated as no parameters.
    const long count = std::max(plugin.GetNumParameters(), 0L);
    for (long i = 0; i < count; ++i)
        values.push_back(plugin.GetParameter(i));
    return values;
}

void SetValues(CVst2Plugin& plugin, const std::vector<float>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        plugin.SetParameter(static_cast<long>(i), values[i]);
}

// A value well away from `value`, within 0 to 1.
float Moved(float value)
{
    // A value within 0 to 1 moves by 0.4 and stays in that range: 0.3 becomes 0.7, 0.9 becomes
    // 0.5. That is far more than kSameValue, so a load that does nothing is noticed. NaN and
    // infinities get 0.5.
    if (!std::isfinite(value)) return 0.5f;
    return value < 0.5f ? value + 0.4f : value - 0.4f;
}

struct SDifference
{
    long lIndex;
    std::string strName;
    float fSaved;
    float fLoaded;
};

// Starts out as Refused, so an early return has only to add its reason. lDiffering counts every
// changed parameter, while vctDifferences keeps just the first three.
struct SFormResult
{
    std::string strForm;
    EOutcome eOutcome = EOutcome::Refused;
    long lBytes = 0;
    std::string strRefusal;
    long lDiffering = 0;
    std::vector<SDifference> vctDifferences;
};

// Saves, moves every parameter away, loads the saved bytes and compares the values, then compares
// a second save with the first. Without the move, a load without any effect would look perfect.
SFormResult Try(CVst2Plugin& plugin, CForm& form)
{
    SFormResult result;
    result.strForm = form.Name();
    const std::vector<float> saved = Values(plugin);
    Bytes first;
    if (!form.Save(plugin, first))
    {
        result.strRefusal = "not saved";
        return result;
    }
    result.lBytes = static_cast<long>(first.size());
    std::vector<float> moved = saved;
    for (float& value : moved)
        value = Moved(value);
    SetValues(plugin, moved);
    const bool loaded = form.Load(plugin, first);
    const std::vector<float> after = Values(plugin);
    Bytes again;
    // The second save has to come before the parameters are set back, or it would record the
    // values set by hand and not the loaded state.
    const bool savedAgain = form.Save(plugin, again);
    // Done even after a failed load, so the next form starts from the same parameter values.
    SetValues(plugin, saved);
    if (!loaded)
    {
        result.strRefusal = "not loaded";
        return result;
    }
    for (size_t i = 0; i < saved.size() && i < after.size(); ++i)
    {
        // With a tolerance of 1e-6, 0.5 and 0.5000005 are the same, 0.5 and 0.50001 are not. NaN
        // never compares equal, so a pair of NaNs is accepted separately; a NaN on one side only
        // is a difference.
        const bool same = std::fabs(static_cast<double>(saved[i]) - after[i]) <= kSameValue ||
                          (std::isnan(saved[i]) && std::isnan(after[i]));
        if (same) continue;
        ++result.lDiffering;
        if (result.vctDifferences.size() < kDifferencesListed)
            result.vctDifferences.push_back({static_cast<long>(i),
                                             plugin.GetParameterName(static_cast<long>(i)),
                                             saved[i], after[i]});
    }
    // Values are judged before bytes, so equal bytes cannot hide a changed parameter.
    if (result.lDiffering > 0)
        result.eOutcome = EOutcome::Differs;
    else if (savedAgain && again == first)
        result.eOutcome = EOutcome::ByteIdentical;
    else
        result.eOutcome = EOutcome::ValueIdentical;
    return result;
}

std::string Describe(const SFormResult& form)
{
    std::string text = form.strForm + " " + OutcomeWord(form.eOutcome);
    if (form.eOutcome == EOutcome::Refused) return text + " (" + form.strRefusal + ")";
    if (form.eOutcome != EOutcome::Differs) return text;
    char detail[400];
    // The list cannot be empty here, because Differs is set only after at least one difference was
    // recorded. snprintf cuts an overlong parameter name to fit the buffer.
    const SDifference& d = form.vctDifferences.front();
    snprintf(detail, sizeof(detail), " (%ld parameter%s, first %ld \"%s\": saved %s, loaded %s)",
             form.lDiffering, form.lDiffering == 1 ? "" : "s", d.lIndex, d.strName.c_str(),
             FormatNumber("%.6g", static_cast<double>(d.fSaved)).c_str(),
             FormatNumber("%.6g", static_cast<double>(d.fLoaded)).c_str());
    return text + detail;
}
} // namespace

SStepResult CheckState(CVst2Plugin& plugin, const std::string& tempDir)
{
    SStepResult result;
    // Parameters or a chunk alone are enough to go on; with neither, eResult keeps its default.
    if (plugin.GetNumParameters() <= 0 && !plugin.GotChunk())
    {
        result.strNote = "no parameters and no chunk: nothing to save";
        return result;
    }
    std::string folder = tempDir + "/vst2-info-state-XXXXXX";
    // mkdtemp replaces the six X in place with a unique ending, so `folder` holds the real name
    // from here on.
    if (!mkdtemp(&folder[0]))
    {
        result.eResult = EResult::Fail;
        result.strNote = "no temporary folder in " + tempDir;
        return result;
    }
    std::vector<SFormResult> forms;
    {
        // The inner scope destroys the forms, and with them their files, before rmdir, which
        // removes only empty folders.
        CBlobForm blob;
        CStateFileForm stateFile(folder + "/state.bin");
        CPresetForm preset(folder + "/preset.fxp");
        CBankForm bank(folder + "/bank.fxb");
        for (CForm* form : std::vector<CForm*>{&blob, &stateFile, &preset, &bank})
            forms.push_back(Try(plugin, *form));
    }
    rmdir(folder.c_str());

    result.eResult = EResult::Pass;
    CJsonWriter facts(true);
    facts.BeginObject();
    facts.Field("chunks", plugin.GotChunk());
    facts.Key("forms");
    facts.BeginObject();
    for (const SFormResult& form : forms)
    {
        // One bad form fails the whole step, but the loop goes on so that the note and the facts
        // cover all four.
        if (form.eOutcome == EOutcome::Differs || form.eOutcome == EOutcome::Refused)
            result.eResult = EResult::Fail;
        result.strNote += (result.strNote.empty() ? "" : ", ") + Describe(form);
        // The form's display name has a space, which the JSON key replaces with an underscore.
        facts.Key(form.strForm == "state file" ? "state_file" : form.strForm);
        facts.BeginObject();
        facts.Field("outcome", OutcomeWord(form.eOutcome));
        facts.Field("bytes", form.lBytes);
        if (form.eOutcome == EOutcome::Refused) facts.Field("refused", form.strRefusal);
        facts.Field("differing", form.lDiffering);
        facts.Key("differences");
        facts.BeginArray();
        for (const SDifference& d : form.vctDifferences)
        {
            facts.BeginObject();
            facts.Field("index", d.lIndex);
            facts.Field("name", d.strName);
            facts.Field("saved", d.fSaved);
            facts.Field("loaded", d.fLoaded);
            facts.EndObject();
        }
        facts.EndArray();
        facts.EndObject();
    }
    facts.EndObject();
    facts.EndObject();
    result.strFacts = facts.Text();
    return result;
}
