/*
 * Implements the window class without any window: DisplayNamed answers false, so CheckEditor
 * returns with the text of Unavailable as its note before it creates a window or calls the
 * plug-in's editor.
 */
#include "EditorWindow.h"

// Without X11 the check opens no editor window.
CEditorWindow::CEditorWindow() : m_pDisplay(nullptr), m_ulWindow(0), m_bOffScreen(false) {}
CEditorWindow::~CEditorWindow() = default;
bool CEditorWindow::DisplayNamed()
{
    return false;
}
const char* CEditorWindow::Unavailable()
{
    return "no editor window on this platform";
}
bool CEditorWindow::Open(int, int, uint32_t)
{
    return false;
}
void* CEditorWindow::Parent() const
{
    return nullptr;
}
void CEditorWindow::Resize(int, int) {}
void CEditorWindow::Pump() {}
bool CEditorWindow::Capture(int, int, std::vector<uint32_t>& pixels)
{
    pixels.clear();
    return false;
}
void CEditorWindow::Close() {}
