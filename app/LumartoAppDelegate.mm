#import "LumartoAppDelegate.h"

#import "EditorView.h"

#include <cstdlib>

@implementation LumartoAppDelegate

@synthesize window;
@synthesize m_pView;

- (void)applicationDidFinishLaunching:(NSNotification*)notification
{
    [[window standardWindowButton:NSWindowZoomButton] setHidden:YES];
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender
{
    return [(EditorView*)m_pView windowShouldClose:self] ? NSTerminateNow : NSTerminateCancel;
}

- (void)applicationWillTerminate:(NSNotification*)notification
{
    NSLog(@"asdfasdf");
    [(EditorView*)m_pView Done:nil];
    [(EditorView*)m_pView CloseCompanion];
    // The handshake is complete and the process ends here, as it does right after this
    // notification on macOS. GNUstep would still message its notification daemon, which
    // raises when another instance or a restarted daemon holds the names: the raise would
    // leave a process without a window that never ends.
    exit(0);
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(id)sender
{
    return YES;
}

- (void)dealloc
{
    [m_pView release];
    [super dealloc];
}

@end
