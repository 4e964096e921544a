#import "EditorView.h"

#include "CompanionCommands.h"
#include "CompanionProtocol.h"
#include "EditorParent.h"
#include "KeyEquivalent.h"
#include "PluginSearch.h"
#include "Vst2Plugin.h"
#include "WindowFit.h"
#include "WindowTitle.h"

#include <cstdio>
#include <vector>

// Carries the editor's size requests to the view that holds the editor.
class CViewResizer final : public IEditorResizer
{
public:
    explicit CViewResizer(EditorView* view) : m_pView(view) {}
    bool ResizeEditor(long width, long height) override
    {
        return [m_pView ResizeEditorWidth:width height:height] ? true : false;
    }

private:
    EditorView* m_pView; // not retained: the view owns this
};

// Present on macOS 10.10 and later; GNUstep's windows do not answer it, so it is sent only
// to a window that responds.
@interface NSWindow (NuvTitlebar)
- (void)setTitlebarAppearsTransparent:(BOOL)transparent;
@end

namespace
{
const NSTimeInterval kIdleInterval = 0.02;
const CGFloat kBackgroundGrey = 0.3137;
// Shown in the window, in its own colour, where the companion's editor did not open.
NSString* const kNoEditorText = @"This plug-in shows no editor here.";

SFrame FrameOf(NSRect rect)
{
    return SFrame{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

NSRect RectOf(const SFrame& frame)
{
    return NSMakeRect(frame.x, frame.y, frame.width, frame.height);
}

SEL SelectorOf(EEditAction action)
{
    switch (action)
    {
    case EEditAction::kCut:
        return @selector(cut:);
    case EEditAction::kCopy:
        return @selector(copy:);
    case EEditAction::kPaste:
        return @selector(paste:);
    case EEditAction::kSelectAll:
        return @selector(selectAll:);
    case EEditAction::kNone:
        break;
    }
    return nullptr;
}

// The menu's key equivalents that are Command combinations, in `menu` and its submenus.
void CollectKeyCombinations(NSMenu* menu, std::vector<SKeyCombination>& keys)
{
    NSArray* items = [menu itemArray];
    for (NSUInteger i = 0; i < [items count]; ++i)
    {
        NSMenuItem* item = [items objectAtIndex:i];
        if ([item hasSubmenu]) CollectKeyCombinations([item submenu], keys);
        SKeyCombination key;
        if (KeyCombinationForEquivalent([[item keyEquivalent] UTF8String],
                                        [item keyEquivalentModifierMask], key))
            keys.push_back(key);
    }
}
// The key event asked about, with the modifiers of the key event being handled: the one the
// window system delivered (GNUstep's window asks again about a key that nothing took, with
// Command added).
SKeyEvent KeyEventOf(NSEvent* event)
{
    NSEvent* delivered = [NSApp currentEvent];
    // Asked about outside the handling of a key event: the event is all there is.
    if (!delivered || [delivered type] != [event type]) delivered = event;
    return SKeyEvent{static_cast<uint64_t>([event modifierFlags]),
                     static_cast<uint64_t>([delivered modifierFlags]),
                     [[event charactersIgnoringModifiers] UTF8String]};
}
#if defined(GNUSTEP)
// The enabled item of `menu` or its submenus whose key equivalent the key is, or nil.
NSMenuItem* MenuItemForKey(NSMenu* menu, const SKeyEvent& key)
{
    NSArray* items = [menu itemArray];
    for (NSUInteger i = 0; i < [items count]; ++i)
    {
        NSMenuItem* item = [items objectAtIndex:i];
        if ([item hasSubmenu])
        {
            NSMenuItem* inner = MenuItemForKey([item submenu], key);
            if (inner) return inner;
            continue;
        }
        if (![item isEnabled] || ![item action]) continue;
        if (EventIsKeyEquivalent(key, [[item keyEquivalent] UTF8String],
                                 [item keyEquivalentModifierMask]))
            return item;
    }
    return nil;
}
#endif
} // namespace

@interface EditorView ()
- (void)MenuCommand:(long)command;
- (void)ShutDown;
- (void)TakeMenuKeys;
- (void)windowWillClose:(NSNotification*)notification;
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
@end

@implementation EditorView

@synthesize m_pMainWindow;

- (id)initWithFrame:(NSRect)frame
{
    self = [super initWithFrame:frame];
    if (!self)
    {
        NSLog(@"Error: MyNSView initWithFrame");
        return nil;
    }
    NSBundle* bundle = [NSBundle mainBundle];
    m_pPlugin = SearchCompanion(m_vst2host, [[bundle resourcePath] UTF8String],
                                [[bundle bundlePath] UTF8String], stdout);
    return self;
}

- (void)awakeFromNib
{
    NSWindow* window = [self window];
    if (m_pPlugin)
    {
        // LSP's editors ask for their size from inside the editor's opening.
        m_pResizer = new CViewResizer(self);
        m_sizeListener.Attach(m_pPlugin, m_pResizer);
        m_vst2host.SetExtensions(&m_sizeListener);
        const SFrame windowFrame = window ? FrameOf([window frame]) : SFrame{0, 0, 0, 0};
        const SFrame viewFrame = FrameOf([self frame]);
        long x = 0, y = 0, width = 0, height = 0;
        bool opened = false;
        {
            CEditorCallScope scope;
            opened = m_pPlugin->OpenEditor(m_editorParent.Open(self));
            m_pPlugin->GetEditorSize(x, y, width, height);
        }
        // A grab on our top-level window wins over any the editor makes on its own windows.
        [self TakeMenuKeys];

        NSScreen* screen = [window screen];
        const NSSize visible = screen ? [screen visibleFrame].size : NSMakeSize(0, 0);
        if (EditorHasSize(opened, width, height))
        {
            const SWindowFit sized =
                FitWindowAroundEditor(windowFrame, viewFrame, width, height, false, 0.0, 0.0);
            [window setFrame:RectOf(sized.sized) display:YES];
            screen = [window screen];
            const NSSize shown = screen ? [screen visibleFrame].size : NSMakeSize(0, 0);
            const SWindowFit fit = FitWindowAroundEditor(windowFrame, viewFrame, width, height,
                                                         screen != nil, shown.width, shown.height);
            [window setFrame:RectOf(fit.centred) display:YES];

            if ([window respondsToSelector:@selector(setTitlebarAppearsTransparent:)])
                [window setTitlebarAppearsTransparent:YES];
            [window setBackgroundColor:[NSColor colorWithDeviceRed:kBackgroundGrey
                                                             green:kBackgroundGrey
                                                              blue:kBackgroundGrey
                                                             alpha:1.0]];
            [self setFrame:RectOf(fit.view)];
            m_editorParent.Fit(self);
        }
        else if (window)
        {
            // No editor to fit around: the window keeps the interface file's size, centred.
            [window setFrame:RectOf(CentreWindow(windowFrame, screen != nil, visible.width,
                                                 visible.height))
                     display:YES];
            m_editorParent.Fit(self);
        }
        if (!opened && !m_editorParent.HasEditorWindows())
        {
            // Nothing of the editor's to show: the window's own colour and a line that says so.
            m_editorParent.Close();
            m_bNoEditor = YES;
            [self setNeedsDisplay:YES];
        }
        m_idleClock.Start(self, @selector(TimerCallback:), kIdleInterval);

        NSNotificationCenter* centre = [NSNotificationCenter defaultCenter];
        if (window)
            [centre addObserver:self
                       selector:@selector(windowWillClose:)
                           name:NSWindowWillCloseNotification
                         object:window];
        [centre addObserver:self
                   selector:@selector(applicationDidFinishLaunching:)
                       name:NSApplicationDidFinishLaunchingNotification
                     object:nil];
    }
    m_responder.m_lDirtyParam = companion::kDirtyStateIndex;
    m_documentWindow.m_pWindow = window;
    m_responder.m_pWin = window ? &m_documentWindow : nullptr;
    m_vst2host.m_pMainHost = &m_responder;
    // GNUstep's NSView has no awakeFromNib of its own.
    if ([NSView instancesRespondToSelector:@selector(awakeFromNib)]) [super awakeFromNib];
}

// The menu's key equivalents are the application's once the editor is open, and
// again once launching has completed the menu.
- (void)TakeMenuKeys
{
    std::vector<SKeyCombination> keys;
    if ([NSApp mainMenu]) CollectKeyCombinations([NSApp mainMenu], keys);
    m_editorParent.TakeKeys(self, keys);
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification
{
    [self TakeMenuKeys];
}

- (void)drawRect:(NSRect)dirty
{
    if (!m_bNoEditor) return;
    NSDictionary* attributes = [NSDictionary dictionaryWithObject:[NSFont systemFontOfSize:0]
                                                           forKey:NSFontAttributeName];
    const NSSize size = [kNoEditorText sizeWithAttributes:attributes];
    const NSRect bounds = [self bounds];
    [kNoEditorText drawAtPoint:NSMakePoint(NSMidX(bounds) - size.width / 2,
                                           NSMidY(bounds) - size.height / 2)
                withAttributes:attributes];
}

- (BOOL)ResizeEditorWidth:(long)width height:(long)height
{
    NSWindow* window = [self window];
    if (!window || m_bShutDown) return NO;
    NSScreen* screen = [window screen];
    const NSSize visible = screen ? [screen visibleFrame].size : NSMakeSize(0, 0);
    const SWindowFit fit =
        FitWindowAroundEditor(FrameOf([window frame]), FrameOf([self frame]), width, height,
                              screen != nil, visible.width, visible.height);
    [window setFrame:RectOf(fit.centred) display:YES];
    [self setFrame:RectOf(fit.view)];
    m_editorParent.Fit(self);
    return YES;
}

- (BOOL)WindowClosed
{
    return m_bWindowClosed;
}

- (BOOL)TerminateCheck:(id)sender
{
    return CompanionTerminateCheck(m_pPlugin, m_responder, m_bWindowClosed) ? YES : NO;
}

- (void)TimerCallback:(NSTimer*)timer
{
    // No idle call reaches an editor once it has been closed.
    if (!m_pPlugin || m_bShutDown) return;
    CEditorCallScope scope;
    static_cast<IPlugin*>(m_pPlugin)->Idle();
}

- (BOOL)windowShouldClose:(id)sender
{
    return CompanionCloseCheck(m_pPlugin, m_responder) ? YES : NO;
}

- (void)CreateCaption
{
    char title[kTitleSize];
    if (!CreateCaptionTitle(m_pPlugin, title, sizeof(title))) return;
    NSString* text = [[NSString alloc] initWithUTF8String:title];
    if (text) [[self window] setTitle:text];
    [text release];
}

- (BOOL)performKeyEquivalent:(NSEvent*)event
{
    const SKeyEvent key = KeyEventOf(event);
    const SEL selector = SelectorOf(EditActionForKey(key));
    if (selector) return [NSApp sendAction:selector to:[[self window] firstResponder] from:self];
#if defined(GNUSTEP)
    // GNUstep's menu matches no item while Caps Lock or Num Lock is on (the key grab takes
    // those variants too): the key is carried to its item here.
    NSMenuItem* item = MenuItemForKey([NSApp mainMenu], key);
    if (item && [NSApp sendAction:[item action] to:[item target] from:item]) return YES;
#endif
    return [super performKeyEquivalent:event];
}

- (void)MenuCommand:(long)command
{
    SendCompanionCommand(m_pPlugin, command);
    [self CreateCaption];
}

- (IBAction)MenSave:(id)sender
{
    [self MenuCommand:companion::kCommandSave];
}

- (IBAction)MenLoad:(id)sender
{
    [self MenuCommand:companion::kCommandLoad];
}

- (IBAction)MenNew:(id)sender
{
    [self MenuCommand:companion::kCommandNew];
}

- (IBAction)MenNewKeep:(id)sender
{
    [self MenuCommand:companion::kCommandNewKeep];
}

- (IBAction)MenAbout:(id)sender
{
    [self MenuCommand:companion::kCommandAbout];
}

- (IBAction)Done:(id)sender
{
    [self ShutDown];
}

// The shutdown commands, then the editor's close, then its parent: once, while the window that
// holds the editor is still there.
- (void)ShutDown
{
    if (!m_pPlugin || m_bShutDown) return;
    m_bShutDown = YES;
    m_idleClock.Stop();
    m_sizeListener.Attach(nullptr, nullptr);
    {
        CEditorCallScope scope;
        CompanionShutdown(m_pPlugin);
    }
    m_editorParent.Close();
}

// The close check has let the window go: the editor goes before it.
- (void)windowWillClose:(NSNotification*)notification
{
    [self ShutDown];
    m_bWindowClosed = YES;
}

- (void)CloseCompanion
{
    if (!m_pPlugin) return;
    m_pPlugin = nullptr; // the idle timer has nothing more to call
    CEditorCallScope scope;
    m_vst2host.SetExtensions(nullptr);
    m_vst2host.Reset();
}

- (void)dealloc
{
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    m_idleClock.Stop();
    m_vst2host.SetExtensions(nullptr);
    delete m_pResizer;
    [m_pMainWindow release];
    [super dealloc];
}

@end
