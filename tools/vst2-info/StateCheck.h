// The state step: the state blob, the state file, the preset and the bank each saved, every
// parameter moved, loaded again and compared with what was saved: byte-identical (saving again
// gives the same bytes), value-identical (the same parameter values, other bytes), differs, or
// refused (the save or the load failed).
#pragma once

#include "CheckSteps.h"

class CVst2Plugin;

// Files go into a temporary folder under `tempDir`, removed afterwards.
SStepResult CheckState(CVst2Plugin& plugin, const std::string& tempDir);
