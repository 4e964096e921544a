// The application's QuitMyApp: a terminate request to the application object, which passes
// the application delegate's close check like every other one.
#import <AppKit/AppKit.h>

#include "QuitMacApp.h"

namespace
{
void TerminateApplication()
{
    [NSApp terminate:nil];
}

// Installed before main runs, so that every QuitMyApp of the process reaches the application.
struct SInstallTerminateHandler
{
    SInstallTerminateHandler() { SetQuitMyAppHandler(&TerminateApplication); }
} gInstallTerminateHandler;
} // namespace
