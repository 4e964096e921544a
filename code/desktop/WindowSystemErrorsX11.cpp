/*
 * Replaces Xlib's process-wide error handler, whose default prints the error and exits, with one
 * that prints a line and returns.
 */
#include "WindowSystemErrors.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>

namespace
{
int ReportXError(Display*, XErrorEvent* error)
{
    fprintf(stderr, "%s: X11 error %d (request %d) from a plug-in, ignored\n",
            program_invocation_short_name, static_cast<int>(error->error_code),
            static_cast<int>(error->request_code));
    return 0;
}
} // namespace

void KeepWindowSystemErrorsNonFatal()
{
    XSetErrorHandler(&ReportXError);
}
