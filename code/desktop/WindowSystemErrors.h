// Keeps window-system errors from ending a tool that hosts plug-ins. On X11 a plug-in's toolkit
// (GTK's, in amsynth) may install an error handler that ends the process on the first error, also
// on one that another plug-in's editor code causes later; the tool puts its own reporting handler
// back after every plug-in it has talked to. The handler reports each error on stderr under the
// program's name and goes on.
#pragma once

void KeepWindowSystemErrorsNonFatal();
