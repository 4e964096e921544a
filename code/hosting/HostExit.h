// Plug-ins still loaded when the process exits are closed while their code and data are still
// there. A plug-in registers exit handlers of its own while it loads and opens (its static
// destructors, and the unloading of libraries it brought in), and exit runs handlers in the
// reverse order of their registration: a host that closes its plug-ins in its own destructor,
// when it lives in static storage, would call into freed memory or unmapped code. So the
// library registers its handler again after each load, open, initialisation and editor opening,
// and that handler, running before everything the plug-in registered until then, closes every
// plug-in of every host and leaves the hosts nothing to close.
#pragma once

namespace nuv
{
// Registers the exit handler once more, after what the plug-ins have registered so far.
// The host thread; not from the audio thread (it may allocate).
void CloseLoadedPluginsAtExit();
} // namespace nuv
