// The editor while another thread processes, as in a host where the user opens a plug-in's
// window during playback: opened, idled for half a second at 50 Hz and closed, then opened and
// closed 20 times more (editor stress), all while a second thread processes a sine on the same
// instance. It fails when the output is not finite or louder than +60 dBFS, or when an editor
// that opened the first time does not open again each time; a crash or hang is reported so.
#pragma once

#include "CheckSteps.h"

#include <string>

class CVst2Host;
class CVst2Plugin;

// On a fresh instance of the plug-in at `path` (on `plugin` when none loads).
SStepResult CheckEditorWhileProcessing(CVst2Host& host, const std::string& path,
                                       CVst2Plugin& plugin);
