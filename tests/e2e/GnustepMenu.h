// GNUstep's menus as another X11 client sees them: its main menu is a column of its own at the
// top left of the screen (title, then Info, File and Quit), and a submenu opens beside it.
#pragma once

#include "AppRun.h"

#include <vector>

namespace nuvtest
{
// The width of GNUstep's main menu window, or 0 while there is none (before the launch has
// finished).
int MainMenuWidth();

// GNUstep's menu windows shown on the screen (its main menu at the top left, an open submenu
// beside it), with their places and sizes.
std::vector<SWindowGeometry> MenuWindows();

// Clicks the main menu's first item (Info) until its submenu is shown beside the menu, and
// gives the two menus' windows. False when the application ended first, or the submenu did not
// open within a generous limit.
bool OpenInfoMenu(AppRun& run, SWindowGeometry& main, SWindowGeometry& info);
} // namespace nuvtest
