// What a plug-in's editor is opened in, how calls into it are made and what drives it: the one
// place where the platforms differ.
#pragma once

#import <AppKit/AppKit.h>

#include "KeyEquivalent.h"

#include <vector>

// The editor's parent. On macOS the view itself. With GNUstep on X11 a child window of our own
// inside the view's area, of the screen's default visual and depth (GNUstep's windows are
// 32-bit ARGB, into which some toolkits (LSP's) draw nothing), in the window's background
// colour, so that what the editor's window leaves uncovered looks like the window. The
// interface file has the window made at once rather than deferred, so that its X11 window
// exists when the editor is opened at awakeFromNib: ordering it front then, before launching
// has finished, made GNUstep reconfigure a window the server did not know yet (BadWindow).
class CEditorParent
{
public:
    CEditorParent();
    ~CEditorParent();
    CEditorParent(const CEditorParent&) = delete;
    CEditorParent& operator=(const CEditorParent&) = delete;

    // The handle that the editor is opened with; null when the view is in no window.
    void* Open(NSView* view);
    // Follows the view's area after the view or its window has changed.
    void Fit(NSView* view);
    // Destroys what Open made. Called once the editor has been closed, before the window goes,
    // or when no editor opened in it.
    void Close();
    // Whether the editor made windows of its own in the parent: some plug-ins answer the open
    // with 0 and still open. False on macOS, where the editor's views are not counted.
    bool HasEditorWindows();

    // On X11 the key goes to the window under the pointer, which is the editor's: the menu's
    // key equivalents are taken for the view's window instead, whatever it is over, as AppKit
    // sees them first on macOS. Keys without Command stay the editor's.
    void TakeKeys(NSView* view, const std::vector<SKeyCombination>& keys);

private:
    void* m_pDisplay;        // the platform's connection to the X server, or null
    unsigned long m_ulChild; // our child window, or 0
};

// Calls `selector` (with a nil argument) on `target` every `interval` seconds on the main
// thread, in the run loop's common modes, so also while a menu is open. On macOS an NSTimer;
// on GNUstep a timer descriptor watched by the run loop, which wakes it at the due time (its
// NSTimer wakes up to a millisecond early and then polls until the timer is due).
class CIdleClock
{
public:
    CIdleClock();
    ~CIdleClock();
    CIdleClock(const CIdleClock&) = delete;
    CIdleClock& operator=(const CIdleClock&) = delete;

    bool Start(id target, SEL selector, double interval);
    void Stop();
    bool Running() const;

private:
    id m_pSource; // the NSTimer, or the descriptor's watcher
};

// Held around every call into the plug-in's editor. On X11 an editor's toolkit (GTK's, in
// amsynth) may install an error handler that ends the process on the first X11 error, and the
// application's own windows cause harmless ones; the handler the platform had before the call
// is put back after it. Nothing to do on macOS.
class CEditorCallScope
{
public:
    CEditorCallScope();
    ~CEditorCallScope();
    CEditorCallScope(const CEditorCallScope&) = delete;
    CEditorCallScope& operator=(const CEditorCallScope&) = delete;

private:
    void* m_pSavedHandler;
};
