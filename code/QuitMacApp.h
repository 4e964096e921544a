// Asks the running application to end. In the application it sends terminate: to NSApp; the
// process ends inside the call when the application agrees and the call returns when it refuses.
// A program without an application (a tool, a test) may install its own handler instead.
#pragma once

void QuitMyApp();

using QuitMyAppHandler = void (*)();
// Installs the function QuitMyApp calls and returns the one installed before (null: none).
QuitMyAppHandler SetQuitMyAppHandler(QuitMyAppHandler handler);
