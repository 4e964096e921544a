// The application's one view: holds the VST2 host and the responder, finds and loads the
// companion plug-in, embeds its editor, drives it from the idle timer, turns menu actions into
// companion commands and answers the close check.
#import <AppKit/AppKit.h>

#include "CocoaDocumentWindow.h"
#include "Responder.h"
#include "Vst2Host.h"

class CVst2Plugin;

@interface EditorView : NSView
{
    CVst2Host m_vst2host;
    CVst2Plugin* m_pPlugin; // the host's; never deleted here
    CResponder m_responder;
    NSTimer* m_pTimer;
    CCocoaDocumentWindow m_documentWindow; // the responder's view of this view's window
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
@end
