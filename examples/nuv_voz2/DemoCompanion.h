// The demo companion's side of the companion protocol: it answers the application's commands,
// keeps its settings and their saved state, and reports unsaved changes and the quit request
// through the reserved automation indices.
#pragma once

#include "DemoSettings.h"

#include <cstdint>
#include <functional>
#include <string>

enum class EPromptAnswer
{
    kSave,
    kDiscard,
    kCancel,
};

class CDemoCompanion
{
public:
    // `automate` reaches the host as audioMasterAutomate (index, value). The application may end
    // inside that call.
    using AutomateProc = std::function<void(long index, float value)>;

    CDemoCompanion(std::string settingsPath, AutomateProc automate);

    // One effVendorSpecific call. Calls that are not commands of the protocol are ignored (0).
    intptr_t Command(long index, intptr_t value, char* ptr);

    // From the editor: a click on a setting, an answer to the unsaved-changes prompt, a click
    // that dismisses the notice.
    void ChangeSetting(int setting);
    void AnswerPrompt(EPromptAnswer answer);
    void DismissNotice();

    const CDemoSettings& Settings() const { return m_settings; }
    bool Dirty() const { return m_bDirty; }
    bool PromptShown() const { return m_bPrompt; }
    const std::string& Notice() const { return m_strNotice; } // empty: none
    const std::string& DocumentName() const { return m_strDocument; }
    // Changes whenever anything the editor shows changes.
    unsigned Revision() const { return m_uRevision; }

private:
    void SetDirty(bool dirty);
    bool Save();
    void Changed() { ++m_uRevision; }

    std::string m_strSettingsPath;
    AutomateProc m_automate;
    CDemoSettings m_settings;
    bool m_bDirty;
    bool m_bPrompt;
    std::string m_strNotice;
    std::string m_strDocument;
    unsigned m_uRevision;
};
