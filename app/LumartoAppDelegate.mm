#import "LumartoAppDelegate.h"

#import "EditorView.h"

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
