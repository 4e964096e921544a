// The main window's delegate: a close of the window asks the editor view's close check.
#import <AppKit/AppKit.h>

@interface WinDelegate : NSObject <NSWindowDelegate>
{
    NSWindow* m_pWindow;
    NSView* m_pView;
}
@property(assign) IBOutlet NSWindow* m_pWindow;
@property(retain, nonatomic) IBOutlet NSView* m_pView;
@end
