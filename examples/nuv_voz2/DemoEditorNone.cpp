// The demo companion without an editor window (macOS): the host's window stays empty.
#include "DemoEditor.h"

struct CDemoEditor::SWindow
{
};

CDemoEditor::CDemoEditor(CDemoCompanion& companion) : m_companion(companion) {}

CDemoEditor::~CDemoEditor() = default;

bool CDemoEditor::Open(void*)
{
    return false;
}

void CDemoEditor::Close() {}

void CDemoEditor::Idle()
{
    (void)m_companion; // nothing to show it in
}
