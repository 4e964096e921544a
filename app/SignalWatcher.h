// The main thread's side of the end signals: watches the signal pipe from the main run loop
// and makes the same terminate request as the Quit menu item for each signal read, or once the
// application has finished launching for a signal that came before.
#import <Foundation/Foundation.h>

#include "SignalPipe.h"

@interface SignalWatcher : NSObject
{
    NSFileHandle* m_pPipe;
    CSignalQuitGate m_gate;
}
// Installs the signal handling (the end signals held back meanwhile) and starts the watcher.
// Called in main before anything else; the application object is created here, so that the
// platform's own signal handlers, which it installs while it sets up, are replaced by ours.
+ (BOOL)Start;
@end
