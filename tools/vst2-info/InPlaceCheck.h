// The in-place form against the direct form. Some plug-ins read an input after writing the
// output of the same channel, which is harmless with separate arrays and wrong in place (four
// ZynAddSubFX effects). The check runs one instance in place and two in the direct form on the
// same input: when the two direct ones agree (the plug-in is deterministic) and the in-place one
// differs, the plug-in is not in-place safe.
#pragma once

#include "CheckSteps.h"

#include <string>

class CVst2Host;
class CVst2Plugin;

SStepResult CheckInPlace(CVst2Host& host, const std::string& path, CVst2Plugin& plugin);
