// Core Foundation gives a failed load's reason as an error object, which the bundle layer turns
// into text when CFBundleLoadExecutableAndReturnError fails and keeps here, per thread, until
// the next failure on that thread.
#include "PluginBundleError.h"

#include <cstring>

namespace
{
thread_local char gLoadError[1024];
} // namespace

const char* nuv::BundleLoadErrorText()
{
    return gLoadError;
}

void nuv::SetBundleLoadErrorText(const char* text)
{
    // Bounded and terminated: the text comes from the system, about a stranger's file.
    gLoadError[0] = 0;
    if (text) strncat(gLoadError, text, sizeof(gLoadError) - 1);
}
