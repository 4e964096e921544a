/*
 * Answers the window calls where no window system is used: DisplayNamed says no, Unavailable gives
 * the reason as text, and opening, resizing and capturing fail. Capture still empties the caller's
 * vector, so no earlier pixels pass for a new picture.
 */
#include "EditorWindow.h"

// Without X11 no editor window opens.
CEditorWindow::CEditorWindow()
    : m_pDisplay(nullptr), m_ulWindow(0), m_ulDeleteAtom(0), m_bOffScreen(false),
      m_bCloseRequested(false)
{
}
CEditorWindow::~CEditorWindow() = default;
bool CEditorWindow::DisplayNamed()
{
    return false;
}
const char* CEditorWindow::Unavailable()
{
    return "no editor window on this platform";
}
bool CEditorWindow::Open(int, int, uint32_t, const char*, EEditorWindowUse)
{
    return false;
}
void* CEditorWindow::Parent() const
{
    return nullptr;
}
bool CEditorWindow::Resize(int, int)
{
    return false;
}
void CEditorWindow::Pump() {}
bool CEditorWindow::Capture(int, int, std::vector<uint32_t>& pixels)
{
    pixels.clear();
    return false;
}
void CEditorWindow::Close() {}
