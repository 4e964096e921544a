// The editor application's entry point: everything else comes from the main interface file.
#import <AppKit/AppKit.h>

#import "SignalWatcher.h"

int main(int argc, char* argv[])
{
    // First of all: SIGTERM, SIGINT and SIGHUP become terminate requests of the main thread.
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    if (![SignalWatcher Start]) NSLog(@"The end signals could not be watched; they end at once");
    [pool release];
    return NSApplicationMain(argc, const_cast<const char**>(argv));
}
