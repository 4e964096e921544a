// The plug-in's editor: opening it in a parent, its rectangle, idle calls, closing it, and
// the vendor-specific call the application speaks through.
#include "Vst2Plugin.h"

#include "PluginText.h"

namespace
{
// The editor's position and size from the rectangle a plug-in gave; without one, the outputs stay
// as they were.
void ReadEditorRect(const ERect* rect, long& x, long& y, long& width, long& height)
{
    if (!rect) return;
    x = rect->left;
    y = rect->top;
    width = static_cast<long>(rect->right) - rect->left;
    height = static_cast<long>(rect->bottom) - rect->top;
}
} // namespace

bool CVst2Plugin::OpenEditor(void* parent)
{
    if (!m_pEffect) return false;
    m_bEditorOpen = true; // asked to open: closed before the plug-in is, whatever it answered
    return Dispatch(effEditOpen, 0, 0, parent) != 0;
}

void CVst2Plugin::GetEditorSize(long& x, long& y, long& width, long& height)
{
    if (!m_pEffect) return;
    ERect* rect = nullptr;
    Dispatch(effEditGetRect, 0, 0, &rect);
    ReadEditorRect(rect, x, y, width, height);
}

bool CVst2Plugin::OpenEditor(void* parent, bool& flag, long& value, long& x, long& y, long& width,
                             long& height)
{
    flag = true;
    value = 40;
    if (!m_pEffect) return false;
    m_bEditorOpen = true;
    const bool opened = Dispatch(effEditOpen, 0, 0, parent) != 0;
    ERect* rect = nullptr;
    const bool measured = Dispatch(effEditGetRect, 0, 0, &rect) != 0;
    ReadEditorRect(rect, x, y, width, height);
    return opened && measured;
}

void CVst2Plugin::CloseEditor()
{
    if (!m_pEffect) return;
    m_bEditorOpen = false;
    Dispatch(effEditClose);
}

void CVst2Plugin::Idle()
{
    if (m_pEffect) Dispatch(effEditIdle);
}

bool CVst2Plugin::HasEditor()
{
    return m_pEffect && (m_pEffect->flags & effFlagsHasEditor);
}

long CVst2Plugin::VendorSpecific(long& handled, long index, long value, char* ptr, float opt)
{
    handled = m_pEffect ? 1 : 0;
    if (!m_pEffect) return 0;
    return Dispatch(effVendorSpecific, index, value, ptr, opt);
}
