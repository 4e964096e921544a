// The window arithmetic of the editor view: the window's decoration around the view, the window
// sized around the plug-in's editor, and the window centred in the screen's visible area.
#pragma once

// A rectangle as the platform gives it: origin x and y, then width and height.
struct SFrame
{
    double x;
    double y;
    double width;
    double height;
};

struct SWindowFit
{
    long lDecorationWidth;  // window width not taken by the view, truncated towards zero
    long lDecorationHeight; // likewise for the height
    SFrame sized;           // the old origin with the window size that holds the editor
    SFrame centred;         // the same size, centred in the visible area
    SFrame view;            // the view: origin (0, 0) and the editor's size
};

// `hasScreen` false: the window is on no screen, and the visible size counts as 0 x 0.
// The visible area's origin is not used.
SWindowFit FitWindowAroundEditor(const SFrame& window, const SFrame& view, long editorWidth,
                                 long editorHeight, bool hasScreen, double visibleWidth,
                                 double visibleHeight);

// The window kept at its size and centred in the visible area, as after a fit; for an editor
// that did not open or gave no size.
SFrame CentreWindow(const SFrame& window, bool hasScreen, double visibleWidth,
                    double visibleHeight);

// True when the editor can be fitted: it opened and gave a size of at least 1 x 1.
bool EditorHasSize(bool opened, long editorWidth, long editorHeight);

// `area`, given with its origin at the bottom left of a container `containerHeight` high, with
// its origin at the top left instead (as X11 places a child window).
SFrame FromTopLeft(const SFrame& area, double containerHeight);
