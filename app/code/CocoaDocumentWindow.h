// The responder's window, an AppKit window whose edited mark shows the dirty flag.
#pragma once

#import <AppKit/AppKit.h>

#include "IDocumentWindow.h"

class CCocoaDocumentWindow final : public IDocumentWindow
{
public:
    CCocoaDocumentWindow() : m_pWindow(nil) {}
    void SetDocumentEdited(bool edited) override;

    NSWindow* m_pWindow; // not retained
};
