#import "SignalWatcher.h"

#import <AppKit/AppKit.h>

namespace
{
SignalWatcher* gWatcher = nil; // lives as long as the process

// The run loop modes in which the pipe is read. While the user holds a menu open the run loop
// runs in its event-tracking mode (on macOS for as long as the menu is tracked): without it
// there an end signal would wait until the menu closes. The modal panel's mode covers a launch
// stopped at GNUstep's error panel.
NSArray* WatchedModes()
{
    return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSEventTrackingRunLoopMode,
                                     NSModalPanelRunLoopMode, nil];
}
} // namespace

@interface SignalWatcher ()
- (void)PipeReadable:(NSNotification*)notification;
- (void)ApplicationLaunched:(NSNotification*)notification;
- (void)Watch;
- (void)RequestTerminate;
@end

@implementation SignalWatcher

+ (BOOL)Start
{
    // Held back, not lost: a signal that comes before our handler is installed waits for it.
    signalpipe::BlockEndSignals();
    [NSApplication sharedApplication];
    const BOOL installed = signalpipe::Install() ? YES : NO;
    if (installed && !gWatcher)
    {
        gWatcher = [[SignalWatcher alloc] init];
        [gWatcher Watch];
    }
    signalpipe::UnblockEndSignals();
    return installed;
}

- (void)Watch
{
    m_pPipe = [[NSFileHandle alloc] initWithFileDescriptor:signalpipe::ReadEnd() closeOnDealloc:NO];
    NSNotificationCenter* centre = [NSNotificationCenter defaultCenter];
    [centre addObserver:self
               selector:@selector(PipeReadable:)
                   name:NSFileHandleDataAvailableNotification
                 object:m_pPipe];
    [centre addObserver:self
               selector:@selector(ApplicationLaunched:)
                   name:NSApplicationDidFinishLaunchingNotification
                 object:nil];
    [m_pPipe waitForDataInBackgroundAndNotifyForModes:WatchedModes()];
}

- (void)PipeReadable:(NSNotification*)notification
{
    int signal = 0;
    const size_t taken = signalpipe::Drain(signal);
    [m_pPipe waitForDataInBackgroundAndNotifyForModes:WatchedModes()];
    if (taken == 0) return;
    // A launch that GNUstep has stopped at its error panel (it shows one when, for example, its
    // notification daemon cannot be reached) never finishes: the request is made from the
    // panel's loop then, rather than waiting for ever.
    const BOOL launchStopped =
        [[[NSRunLoop currentRunLoop] currentMode] isEqualToString:NSModalPanelRunLoopMode];
    if (m_gate.OnSignal() || (!m_gate.Launched() && launchStopped)) [self RequestTerminate];
}

- (void)ApplicationLaunched:(NSNotification*)notification
{
    // Whatever the launch installed in the meantime, the end signals come to us.
    if (!signalpipe::Installed()) signalpipe::Install();
    // Made from the run loop, as a menu item's request is, not from inside the launch.
    if (m_gate.OnLaunched())
        [self performSelector:@selector(RequestTerminate) withObject:nil afterDelay:0.0];
}

- (void)RequestTerminate
{
    [NSApp terminate:nil];
}

- (void)dealloc
{
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    [m_pPipe release];
    [super dealloc];
}

@end
