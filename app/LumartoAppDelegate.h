// The application delegate: routes every terminate request through the editor view's close
// check and ends with the view's shutdown step.
#import <AppKit/AppKit.h>

@interface LumartoAppDelegate : NSObject <NSApplicationDelegate>
{
    NSWindow* window;
    NSView* m_pView;
}
@property(assign) IBOutlet NSWindow* window;
@property(retain, nonatomic) IBOutlet NSView* m_pView;
@end
