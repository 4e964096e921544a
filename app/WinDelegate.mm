#import "WinDelegate.h"

#import "EditorView.h"

@implementation WinDelegate

@synthesize m_pWindow;
@synthesize m_pView;

- (BOOL)windowShouldClose:(id)sender
{
    return [(EditorView*)m_pView windowShouldClose:self];
}

- (void)dealloc
{
    [m_pView release];
    [super dealloc];
}

@end
