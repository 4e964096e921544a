#include "CocoaDocumentWindow.h"

void CCocoaDocumentWindow::SetDocumentEdited(bool edited)
{
    [m_pWindow setDocumentEdited:edited ? YES : NO];
}
