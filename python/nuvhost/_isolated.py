"""Isolated plug-ins: ``load_plugin(path, isolated=True)`` hosts the plug-in in a worker process
of its own (the vst2-worker program), so that a plug-in that crashes, calls ``exit`` or hangs
ends only its worker. The call then raises :class:`nuvhost.PluginCrashed` (a PluginError) with
the signal and the call; the interpreter lives on, and every later call on that plug-in raises
it again.
"""

import os as _os

from . import _native

_isolated_class = None


def isolated_class():
    """The class of isolated plug-ins: a Plugin whose handle is an _native.IsolatedPlugin."""
    global _isolated_class
    if _isolated_class is None:
        from . import Plugin

        class IsolatedPlugin(Plugin):
            """A Plugin hosted in a worker process of its own; see nuvhost.load_plugin.

            The same calls as a Plugin (parameters, programs, state, presets, banks, process)
            but streaming (reset=False): each render is a whole one. A crash or hang raises
            nuvhost.PluginCrashed."""

            isolated = True

            def __init__(self, path, host=None, shell_plugin=""):
                if host is not None:
                    raise TypeError("an isolated plug-in has a worker of its own: host= is not taken")
                self._begin(_native.IsolatedPlugin(_os.fsdecode(path), shell_plugin), None)

            def _new_handle(self):
                return _native.IsolatedPlugin(self._handle.path, self._handle.shell_plugin)

            worker_pid = property(
                lambda self: self._handle.worker_pid,
                doc="The process id of the plug-in's worker, or -1 once it is gone.",
            )

            def __repr__(self):
                if self.closed:
                    return f"<nuvhost.Plugin isolated (closed) {self.path!r}>"
                if self.crashed:
                    return f"<nuvhost.Plugin isolated (crashed) {self.path!r}>"
                return f"<nuvhost.Plugin isolated {self.name!r} {self.path!r}>"

        _isolated_class = IsolatedPlugin
    return _isolated_class


def load(path, host=None, shell_plugin=""):
    """An isolated plug-in loaded from `path` (one plug-in of a shell: `shell_plugin`)."""
    return isolated_class()(path, host, shell_plugin)


def render(handles, *args, sidechain=None, finish=False, midi_output=False, **kwargs):
    """The render of a chain of handles: in process, isolated, or both. `midi_output` only
    says whether the caller reads the MIDI the plug-ins sent (their handles keep it); a chain
    with isolated plug-ins refuses what its render does not give: a sidechain, the end of a
    stream (`finish`) and the MIDI sent out."""
    if any(isinstance(handle, _native.IsolatedPlugin) for handle in handles):
        if sidechain is not None:
            raise ValueError("a chain with isolated plug-ins takes no sidechain")
        if finish:
            raise ValueError(
                "a chain with isolated plug-ins renders whole calls only (reset=True): it has "
                "no stream to flush"
            )
        if midi_output:
            raise ValueError(
                "a chain with isolated plug-ins does not give the MIDI its plug-ins send "
                "(midi_output=True)"
            )
        return _native.render_isolated(handles, *args, **kwargs)
    return _native.render(handles, *args, sidechain=sidechain, finish=finish, **kwargs)
