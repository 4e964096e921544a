/*
 * Keeps one process-wide handler for quitting; while none is installed, quitting does nothing.
 */
#include "QuitMacApp.h"

namespace
{
QuitMyAppHandler gQuitHandler = nullptr;
}

void QuitMyApp()
{
    if (gQuitHandler) gQuitHandler();
}

QuitMyAppHandler SetQuitMyAppHandler(QuitMyAppHandler handler)
{
    QuitMyAppHandler previous = gQuitHandler;
    gQuitHandler = handler;
    return previous;
}
