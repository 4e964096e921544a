// What a plug-in's editor is opened in: the one place where the platforms differ.
#pragma once

#import <AppKit/AppKit.h>

// On macOS the view itself. With GNUstep on X11 a VST2 editor expects an X11 window: the X11
// window of the view's window, which is brought on screen first so that it exists (before that
// the platform answers the root window). Null when the view is in no window there.
void* EditorParentOf(NSView* view);
