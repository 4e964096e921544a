// The dynamic loader keeps the text of its last failure for the calling thread.
#include "PluginBundleError.h"

#include <dlfcn.h>

const char* nuv::BundleLoadErrorText()
{
    const char* text = dlerror();
    return text ? text : "";
}
