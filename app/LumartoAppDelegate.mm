#import "LumartoAppDelegate.h"

#import "EditorView.h"

#include <cstdlib>
#include <objc/runtime.h>

@implementation LumartoAppDelegate

@synthesize window;
@synthesize m_pView;

#if defined(GNUSTEP)
namespace
{
// The first item of `menu` or its submenus that quits, other than `except`; nil when none.
NSMenuItem* QuitItemIn(NSMenu* menu, NSMenuItem* except)
{
    NSArray* items = [menu itemArray];
    for (NSUInteger i = 0; i < [items count]; ++i)
    {
        NSMenuItem* item = [items objectAtIndex:i];
        // Selectors are compared by name: the GNU runtime's carry their types.
        if (item != except && [item action] && sel_isEqual([item action], @selector(terminate:)))
            return item;
    }
    for (NSUInteger i = 0; i < [items count]; ++i)
    {
        NSMenuItem* item = [items objectAtIndex:i];
        NSMenuItem* inner = [item hasSubmenu] ? QuitItemIn([item submenu], except) : nil;
        if (inner) return inner;
    }
    return nil;
}

// GNUstep adds a Quit item of its own to the main menu, beside the interface file's in the
// application's submenu: the one in GNUstep's place stays, with the interface file's title.
void KeepOneQuitItem(NSMenu* mainMenu)
{
    NSMenuItem* kept = QuitItemIn(mainMenu, nil);
    NSMenuItem* other = kept ? QuitItemIn(mainMenu, kept) : nil;
    if (!other) return;
    [kept setTitle:[other title]];
    NSMenu* menu = [other menu];
    const NSInteger at = [menu indexOfItem:other];
    [menu removeItem:other];
    // A separator left last in the submenu separates nothing.
    if (at > 0 && at == [menu numberOfItems] && [[menu itemAtIndex:at - 1] isSeparatorItem])
        [menu removeItemAtIndex:at - 1];
}
} // namespace
#endif

- (void)applicationDidFinishLaunching:(NSNotification*)notification
{
    [[window standardWindowButton:NSWindowZoomButton] setHidden:YES];
#if defined(GNUSTEP)
    KeepOneQuitItem([NSApp mainMenu]);
#endif
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender
{
    // Once the window has closed, the application ends: the close check was asked for it.
    return [(EditorView*)m_pView TerminateCheck:self] ? NSTerminateNow : NSTerminateCancel;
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
