// CFBundleLoadExecutable reports a failure without a reason.
#include "PluginBundleError.h"

const char* nuv::BundleLoadErrorText()
{
    return "";
}
