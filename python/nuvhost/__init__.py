"""VST2 plug-ins in Python, with numpy arrays, in the conventions of pedalboard.

nuvhost loads VST2 plug-ins (Linux ``.so`` files and ``.vst`` bundles) through the NuvVstHost
library and renders audio and MIDI through them offline, sample-accurately, with the GIL
released::

    import numpy as np, nuvhost

    dry = np.zeros((2, 48000), dtype=np.float32)   # (channels, frames), or 1-D for mono
    dry[:, 0] = 1.0                                # an impulse
    reverb = nuvhost.load_plugin("/usr/lib/vst/MVerb-vst.so")
    reverb.parameters["Mix"].value = 0.4
    wet = reverb(dry, sample_rate=48000)           # (2, 48000) float32

    synth = nuvhost.load_plugin("/usr/lib/vst/Nekobi-vst.so")
    audio = synth([(b"\\x90\\x3c\\x64", 0.0), (b"\\x80\\x3c\\x00", 1.0)], duration=2.0,
                  sample_rate=44100)

Arrays come in as any floating-point dtype (float16, float32, float64, either byte order), C or
Fortran order, shape (channels, frames) or 1-D for mono; they go out as float32 (channels,
frames). The whole story is in the guide, installed with the package as
/usr/share/doc/python3-nuvhost/python.md (docs/python.md in the source).

Threads: processing and rendering release the GIL, so threads that each process their own
plug-in run in parallel. One plug-in object processes on one thread at a time, alone or in a
Chain (a Chain renders on one thread, and while it renders none of its plug-ins, nor a plug-in
that shares a host with one of them, may process elsewhere): a second thread that tries gets a
RuntimeError. Parameter reads and writes may come from any thread while the plug-in processes;
state, program, preset and bank calls wait until its render has ended. Loading and closing
plug-ins wait until running renders are done. Every wait releases the GIL.
"""

# numpy first: the native module uses numpy's arrays, and pybind11 would otherwise import numpy
# lazily, which can deadlock on the GIL when several threads do it at once.
import numpy as np

import atexit as _atexit
import math as _math

from . import _isolated, _native
from ._batch import render_many
from ._chain import Chain
from ._midifile import write_midi_file
from . import _parameters as _params
from ._plugin import Plugin
from ._renderer import _Renderer
from ._native import LoadError, PluginCrashed, PluginError
from ._parameters import Parameter, Parameters
from ._scan import ScanEntry, ScanResult, find_plugin, installed_plugins, scan
from ._scan import _plugin_path
from . import _scan

__all__ = [
    "Chain",
    "LoadError",
    "Parameter",
    "Parameters",
    "Plugin",
    "PluginCrashed",
    "PluginError",
    "ScanEntry",
    "ScanResult",
    "find_plugin",
    "installed_plugins",
    "load_chain",
    "load_plugin",
    "scan",
    "render_many",
    "write_midi_file",
]

__version__ = "1.0.0"

# Every plug-in still open when the interpreter exits is closed, the last loaded first, while
# the code and the hosts of all of them are still there; a render that a daemon thread runs
# through one ends first, and that thread then stays parked until the process ends.
_atexit.register(_native.at_exit)


def _shell_ids(text):
    """The unique IDs `text` may write: four characters, a decimal or a 0x number."""
    ids = []
    if len(text) == 4 and all(ord(c) < 256 for c in text):
        ids.append(int.from_bytes(text.encode("latin-1"), "big"))
    try:
        ids.append(int(text, 16 if text[:2].lower() == "0x" else 10))
    except ValueError:
        pass
    return [i for i in ids if 0 < i <= 0xFFFFFFFF]


def _load_one(path, plugin_name, host, isolated):
    """The plug-in of the file at `path`, or the one named `plugin_name` when it is a shell (a
    shell without a name loads whole, as the file's one plug-in)."""
    listed = None if plugin_name is None else _native.shell_plugins(path)
    if listed is not None:
        names = [name for _, name in listed]
        wanted = str(plugin_name)
        known = wanted.lower() in (name.lower() for name in names) or any(
            i in (id_ for id_, _ in listed) for i in _shell_ids(wanted))
        if not known:
            told = f", and the provided plugin_name {wanted!r} matched no plugins"
            values = "\n\t".join(f'"{name}"' for name in names)
            raise ValueError(
                f"Plugin file {path} contains {len(names)} plugins{told}. To open a specific "
                f'plugin within this file, pass a "plugin_name" parameter with one of the '
                f"following values:\n\t{values}")
        if isolated:
            return _isolated.load(path, host, wanted)
        return Plugin(path, host, wanted)
    return _isolated.load(path, host) if isolated else Plugin(path, host)


def load_plugin(path, parameter_values=None, plugin_name=None, initialization_timeout=10.0,
                host=None, isolated=False):
    """Loads the VST2 plug-in at `path` (a .so file or a .vst bundle) and returns a Plugin.

    `path` may also be a plug-in's name or unique ID, as ``load_plugin("Dragonfly Room
    Reverb")``: it is found in the scanner's cache (see :func:`find_plugin`), which a name it
    does not hold yet brings up to date first.

    Each plug-in gets a host of its own, so that threads may render plug-ins at once; plug-ins
    loaded this way chain freely (:class:`Chain`). ``host=`` another plug-in loads it into that
    plug-in's host instead, as in ``reverb = load_plugin(path, host=synth)``: plug-ins of one
    host render on one thread at a time.

    parameter_values: {name: value} set after loading, as pedalboard's: the attribute names
        (``"threshold_db"``) or the plug-in's own names, values in the parameter's units
        (``plugin.threshold_db = -40``); an unknown name raises AttributeError.
    plugin_name: for a file of several plug-ins, a shell (effShellGetNextPlugin): the one of
        them to load, by the name the shell lists (exact, else without regard to case; a name
        two of them match is refused) or by its unique ID (four characters or a number); a
        name it does not list raises ValueError with the names it holds, as pedalboard's
        message gives them (:meth:`Plugin.get_plugin_names_for_file` lists them). A shell
        loaded without it loads whole, as the file's own plug-in. For a file of one plug-in
        it must be that plug-in's name (its effect name or product string), else ValueError.
        A name the scan cache lists inside a shell, given as `path`, loads that plug-in.
    initialization_timeout: accepted for pedalboard's scripts; a VST2 plug-in is ready when
        its entry point returns, so nothing waits.
    host: another plug-in whose host this one shares, as in ``load_plugin(path, host=synth)``:
        plug-ins of one host render on one thread at a time. By default each plug-in gets a
        host of its own, so that threads may render plug-ins at once; plug-ins loaded either
        way chain freely (:class:`Chain`).

    Raises FileNotFoundError (an OSError with the path) when nothing is at the path, and
    nuvhost.LoadError (an ImportError, as pedalboard raises) with the library's reason
    (``.reason``) when it does not load: the loader's message, "no entry point", "entry point
    threw", "wrong magic", or the refused field of the plug-in's record.

    ``isolated=True`` hosts the plug-in in a worker process of its own: a plug-in that crashes,
    calls exit or hangs then raises :class:`PluginCrashed` (a PluginError, with the signal and
    the call) and the interpreter lives on. It has the same calls; see docs/isolation.md.
    """
    if parameter_values is not None and not isinstance(parameter_values, dict):
        raise TypeError(
            f"parameter_values is a dict of names and values, not a "
            f"{type(parameter_values).__name__} (give plugin_name=... as a keyword)"
        )
    timeout = float(initialization_timeout)
    if not (_math.isfinite(timeout) and timeout >= 0):
        raise ValueError(f"initialization_timeout is seconds from 0 on, not {timeout!r}")
    target, inside = _scan._plugin_target(path)
    plugin = _load_one(target, inside if plugin_name is None else plugin_name, host, isolated)
    try:
        if (plugin_name is not None and not plugin._handle.shell_plugin
                and plugin_name not in (plugin.name, plugin.product)):
            raise ValueError(
                f"{plugin.path} holds the plug-in {plugin.name!r} only (a VST2 file "
                f"holds one), not {plugin_name!r}"
            )
        for key, value in (parameter_values or {}).items():
            if key in plugin._python_names():
                setattr(plugin, key, value)
            elif isinstance(key, str) and key in plugin.parameters:
                parameter = plugin.parameters[key]
                parameter.raw_value = parameter.raw_value_for(value)
            else:
                close = _params.closest_names(str(key), list(plugin._python_names()))
                hint = f"; did you mean {' or '.join(map(repr, close))}?" if close else ""
                raise AttributeError(
                    f"parameter named {key!r} not found{hint} Valid options: "
                    f"{', '.join(plugin._python_names())}"
                )
    except BaseException:
        plugin.close()
        raise
    return plugin


def load_chain(paths, isolated=False):
    """A :class:`Chain` of the plug-ins at `paths`, in order (files, or names and unique IDs as
    :func:`load_plugin` takes them).

    ``isolated=True`` loads them all into one worker process: a block goes through the whole
    chain in one round trip, at nearly the cost of the chain in process (a chain of plug-ins
    each loaded with ``load_plugin(path, isolated=True)`` has a worker per plug-in and wakes
    each in turn), and a plug-in that crashes or hangs raises :class:`PluginCrashed` naming it
    by its name and place, as ``plug-in "MVerb" (3 of 3 in the chain) crashed in process: ...``;
    the worker is then gone with every plug-in of the chain. Each plug-in of the chain is a
    Plugin with its own parameters, program, state, presets and banks. They render together,
    as the chain was loaded: calling one alone, or a chain that holds some of them, others, or
    them in another order, raises ValueError. ``reset()`` loads them into a new worker, each
    given its program and state. Automation keys are (node, parameter), as any Chain's.

    Without ``isolated``, each plug-in is loaded as ``load_plugin(path)`` loads it.
    """
    paths = list(paths)
    if not paths:
        raise ValueError("a chain of no plug-ins")
    if isolated:
        return Chain(_isolated.load_chain([_plugin_path(path) for path in paths]))
    plugins = []
    try:
        for path in paths:
            plugins.append(load_plugin(path))
    except BaseException:
        for plugin in plugins:
            plugin.close()
        raise
    return Chain(plugins)
