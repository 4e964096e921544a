// The editor step: the editor opened in a window of its own exactly as the application opens
// it (open, size, idle calls at 50 Hz, close), and whether it drew.
#pragma once

#include "CheckSteps.h"

class CVst2Plugin;

// `shot` is the screenshot's file stem in the configured folder (none when the folder is empty).
SStepResult CheckEditor(CVst2Plugin& plugin, const SChildConfig& config, const std::string& shot);
