#include "EditorParent.h"

#if defined(GNUSTEP)
#include <X11/Xlib.h>

void* EditorParentOf(NSView* view)
{
    NSWindow* window = [view window];
    if (!window) return nullptr;
    [window orderFront:nil];
    return [window windowRef];
}

CEditorCallScope::CEditorCallScope()
{
    // Xlib answers the handler in place only by replacing it: read it, and put it back.
    XErrorHandler current = XSetErrorHandler(nullptr);
    XSetErrorHandler(current);
    m_pSavedHandler = reinterpret_cast<void*>(current);
}

CEditorCallScope::~CEditorCallScope()
{
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_pSavedHandler));
}
#else
void* EditorParentOf(NSView* view)
{
    return (void*)view;
}

CEditorCallScope::CEditorCallScope() : m_pSavedHandler(nullptr) {}

CEditorCallScope::~CEditorCallScope() {}
#endif
