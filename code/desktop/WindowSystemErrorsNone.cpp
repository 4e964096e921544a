#include "WindowSystemErrors.h"

// Without X11 no plug-in can replace how window-system errors are handled.
void KeepWindowSystemErrorsNonFatal() {}
