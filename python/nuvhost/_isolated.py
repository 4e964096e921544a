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

            The same calls as a Plugin (parameters and their properties, programs, state,
            presets, banks, pins, MIDI key names, process, streams with flush, a key signal,
            MIDI in and out with SysEx). A crash or hang raises nuvhost.PluginCrashed."""

            isolated = True

            def __init__(self, path, host=None, shell_plugin=""):
                if host is not None:
                    raise TypeError("an isolated plug-in has a worker of its own: host= is not taken")
                self._begin(_native.IsolatedPlugin(_os.fsdecode(path), shell_plugin), None)

            def _new_handle(self):
                return _native.IsolatedPlugin(self._handle.path, self._handle.shell_plugin)

            def _reset_now(self):
                members = self.__dict__.get("_chain_members")
                if members is None:
                    super()._reset_now()
                elif any(member._rendered for member in members):
                    _reload_chain(members)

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


def load_chain(paths):
    """The plug-ins at `paths` loaded into one worker as a chain, in order: one IsolatedPlugin
    each, which know their chain (its reset loads them into a new worker)."""
    cls = isolated_class()
    members = []
    for handle in _native.load_isolated_chain([_os.fsdecode(path) for path in paths]):
        member = cls.__new__(cls)
        member._begin(handle, None)
        members.append(member)
    for member in members:
        member._chain_members = members
    return members


def _reload_chain(members):
    """Loads the plug-ins of a chain in one worker into a new worker, each given its program and
    state, and ends the old one: a reset that clears whatever they keep across being switched
    off and on."""
    old = [member._handle for member in members]
    programs = [handle.program if handle.num_programs > 0 else None for handle in old]
    states = [handle.state for handle in old]
    new = _native.load_isolated_chain([handle.path for handle in old])
    try:
        for handle, program, state in zip(new, programs, states):
            if program is not None:
                handle.program = program
            handle.state = state
    except BaseException:
        for handle in new:
            handle.close()
        raise
    for member, handle in zip(members, new):
        member._handle = handle
        member._rendered = False
    for handle in old:
        handle.close()


def render(handles, *args, sidechain=None, finish=False, midi_output=False, **kwargs):
    """The render of a chain of handles: in process, isolated, or both, with the same calls
    (streams and their end, a key signal). `midi_output` only says whether the caller reads the
    MIDI the plug-ins sent (the first handle keeps it)."""
    if any(isinstance(handle, _native.IsolatedPlugin) for handle in handles):
        return _native.render_isolated(handles, *args, sidechain=sidechain, finish=finish,
                                       **kwargs)
    return _native.render(handles, *args, sidechain=sidechain, finish=finish, **kwargs)
