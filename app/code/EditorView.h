// The application's one view: holds the VST2 host and the responder, finds and loads the
// companion plug-in, embeds its editor, drives it from the idle timer, turns menu actions into
// companion commands and answers the close check.
#import <AppKit/AppKit.h>

#include "CocoaDocumentWindow.h"
#include "EditorParent.h"
#include "EditorSizeListener.h"
#include "Responder.h"
#include "Vst2Host.h"

class CVst2Plugin;
class CViewResizer;

@interface EditorView : NSView
{
    CVst2Host m_vst2host;
    CVst2Plugin* m_pPlugin; // the host's; never deleted here
    CResponder m_responder;
    CIdleClock m_idleClock;                // the idle calls, 50 a second
    CEditorParent m_editorParent;          // what the editor is opened in
    BOOL m_bShutDown;                      // the shutdown commands went and the editor is closed
    CCocoaDocumentWindow m_documentWindow; // the responder's view of this view's window
    BOOL m_bWindowClosed;                  // the window's close was agreed and it has gone
    BOOL m_bNoEditor;                      // a companion is loaded but its editor did not open
    CEditorSizeListener m_sizeListener;    // the editor's size requests
    CViewResizer* m_pResizer;              // what carries them out on this view
    NSWindow* m_pMainWindow;
}
@property(retain, nonatomic) NSWindow* m_pMainWindow;

- (void)TimerCallback:(NSTimer*)timer;
- (BOOL)windowShouldClose:(id)sender;
- (void)CreateCaption;
- (IBAction)MenSave:(id)sender;
- (IBAction)MenLoad:(id)sender;
- (IBAction)MenNew:(id)sender;
- (IBAction)MenNewKeep:(id)sender;
- (IBAction)MenAbout:(id)sender;
- (IBAction)Done:(id)sender;
// After Done:, the last step before the process ends: the host destroys the companion plug-in
// (effMainsChanged(0) and effClose), so that none of its threads outlives it into the exit.
- (void)CloseCompanion;
// Whether the window's close was agreed and the editor shut down: a terminate request then goes
// through without asking the close check again.
- (BOOL)WindowClosed;
// The terminate request's check: the close check, unless the window has closed already.
- (BOOL)TerminateCheck:(id)sender;
// The editor asks for a new size: the window follows it and stays centred.
- (BOOL)ResizeEditorWidth:(long)width height:(long)height;
@end
