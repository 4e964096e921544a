/*
 * Turns the application's numbered commands and the editor's clicks into changes to one settings
 * object, a document name, a dirty flag and a notice. Both sides work on the same state, and a
 * change raises the revision that tells the editor to redraw. SetDirty also reports the flag
 * through the automate callback, and the quit request leaves by the same callback once the prompt
 * is answered with save or discard.
 */
#include "DemoCompanion.h"

#include "CompanionProtocol.h"

#include <cstdio>
#include <utility>

namespace
{
const char kUntitled[] = "Untitled";

// The document's name: the settings file's name, without the dot that hides it.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/home/u/.nuv_voz2_demo.conf" gives "nuv_voz2_demo.conf"; a name that is only a dot is kept,
    // so the result does not become empty here.
    if (name.size() > 1 && name[0] == '.') name.erase(0, 1);
    return name;
}
} // namespace

CDemoCompanion::CDemoCompanion(std::string settingsPath, AutomateProc automate)
    : m_strSettingsPath(std::move(settingsPath)), m_automate(std::move(automate)), m_bDirty(false),
      m_bPrompt(false), m_strDocument(kUntitled), m_uRevision(0)
{
}

intptr_t CDemoCompanion::Command(long index, intptr_t value, char* ptr)
{
    if (!companion::IsCommand(index, value)) return 0;
    switch (index)
    {
    case companion::kCommandSave:
        if (Save())
            m_strNotice.clear();
        else
            m_strNotice = "Could not save the settings.";
        break;
    case companion::kCommandLoad:
    {
        CDemoSettings loaded;
        // A failed load leaves the settings, the name and the dirty flag as they were.
        if (loaded.LoadFrom(m_strSettingsPath))
        {
            m_settings = loaded;
            m_strDocument = FileNameOf(m_strSettingsPath);
            m_strNotice.clear();
            SetDirty(false);
        }
        else
            m_strNotice = "No saved settings to load.";
        break;
    }
    case companion::kCommandNew:
        m_settings.Reset();
        m_strDocument = kUntitled;
        m_strNotice.clear();
        SetDirty(false);
        break;
    case companion::kCommandNewKeep:
        // A new document with the current settings: nothing of it is saved yet.
        m_strDocument = kUntitled;
        m_strNotice.clear();
        SetDirty(true);
        break;
    case companion::kCommandAbout:
        m_strNotice = "NUV_VOZ2 demo companion\nClick a setting to change it.";
        break;
    case companion::kCommandCaption:
        // A longer name is cut to fit, with its terminator. Asking for the caption changes nothing
        // shown, so this case skips Changed().
        if (ptr) snprintf(ptr, companion::kCaptionSize, "%s", m_strDocument.c_str());
        return 1;
    case companion::kCommandDone:
    case companion::kCommandDoneEditor:
        return 1;
    case companion::kCommandUnsaved:
        // Only raises the prompt; the quit request waits for AnswerPrompt.
        m_bPrompt = true;
        break;
    }
    Changed();
    return 1;
}

void CDemoCompanion::ChangeSetting(int setting)
{
    if (!m_settings.Cycle(setting)) return;
    Changed();
    SetDirty(true);
}

void CDemoCompanion::AnswerPrompt(EPromptAnswer answer)
{
    // Without this check a stray answer could ask the application to quit with no prompt shown.
    if (!m_bPrompt) return;
    m_bPrompt = false;
    Changed();
    if (answer == EPromptAnswer::kCancel) return;
    if (answer == EPromptAnswer::kSave && !Save())
    {
        m_strNotice = "Could not save the settings.";
        return; // nothing is lost: the application keeps running
    }
    m_automate(companion::kQuitIndex, 0.0f); // the application may end in here
}

void CDemoCompanion::DismissNotice()
{
    if (m_strNotice.empty()) return;
    m_strNotice.clear();
    Changed();
}

void CDemoCompanion::SetDirty(bool dirty)
{
    // The flag and revision are set before the call out, because the host may call back or end
    // inside it.
    m_bDirty = dirty;
    Changed();
    m_automate(companion::kDirtyStateIndex, dirty ? 1.0f : 0.0f);
}

bool CDemoCompanion::Save()
{
    if (!m_settings.SaveTo(m_strSettingsPath)) return false;
    m_strDocument = FileNameOf(m_strSettingsPath);
    SetDirty(false);
    return true;
}
