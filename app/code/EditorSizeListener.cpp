/*
 * Passes a size request on to the attached resizer when it comes from the attached plug-in and
 * both sides lie between 1 and kLargestEditorSide.
 */
#include "EditorSizeListener.h"

void CEditorSizeListener::Attach(CVst2Plugin* plugin, IEditorResizer* resizer)
{
    m_pPlugin = plugin;
    m_pResizer = resizer;
}

bool CEditorSizeListener::SizeWindow(CVst2Plugin* plugin, long width, long height)
{
    // Without its own null test, a null plug-in would match an m_pPlugin that is null.
    if (!m_pResizer || !plugin || plugin != m_pPlugin) return false;
    if (width <= 0 || height <= 0 || width > kLargestEditorSide || height > kLargestEditorSide)
        return false;
    return m_pResizer->ResizeEditor(width, height);
}

bool CEditorSizeListener::HandlesSizeWindow() const
{
    return true;
}

bool CEditorSizeListener::CanDo(CVst2Plugin* /*plugin*/, const char* /*capability*/,
                                VstIntPtr& /*answer*/)
{
    return false; // declined: the host's own answer, 0, as without a listener
}
