// What a plug-in's editor is opened in, and how calls into it are made: the one place where
// the platforms differ.
#pragma once

#import <AppKit/AppKit.h>

// On macOS the view itself. With GNUstep on X11 a VST2 editor expects an X11 window: the X11
// window of the view's window, which is brought on screen first so that it exists (before that
// the platform answers the root window). Null when the view is in no window there.
void* EditorParentOf(NSView* view);

// Held around every call into the plug-in's editor. On X11 an editor's toolkit (GTK's, in
// amsynth) may install an error handler that ends the process on the first X11 error, and the
// application's own windows cause harmless ones; the handler the platform had before the call
// is put back after it. Nothing to do on macOS.
class CEditorCallScope
{
public:
    CEditorCallScope();
    ~CEditorCallScope();
    CEditorCallScope(const CEditorCallScope&) = delete;
    CEditorCallScope& operator=(const CEditorCallScope&) = delete;

private:
    void* m_pSavedHandler;
};
