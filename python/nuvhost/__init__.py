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
import os as _os

from . import _isolated, _native
from ._batch import render_many
from ._native import LoadError, PluginCrashed, PluginError
from ._parameters import Parameter, Parameters
from ._scan import ScanEntry, ScanResult, find_plugin, installed_plugins, scan
from ._scan import _plugin_path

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
    "load_plugin",
    "scan",
    "render_many",
]

__version__ = "1.0.0"

# Every plug-in still open when the interpreter exits is closed, the last loaded first, while
# the code and the hosts of all of them are still there; a render that a daemon thread runs
# through one ends first, and that thread then stays parked until the process ends.
_atexit.register(_native.at_exit)


def _frame_at(seconds, sample_rate):
    """The frame of a time in seconds, rounded to the nearest (as the renderer rounds)."""
    seconds = float(seconds)
    if not _math.isfinite(seconds) or seconds < 0:
        raise ValueError(f"a time must be a finite number of seconds from 0 on, not {seconds!r}")
    return int(_math.floor(seconds * sample_rate + 0.5))


def _as_input(array):
    """The input array as float32 (channels, frames) in C order; TypeError for samples that are
    not floating-point, ValueError for a wrong shape."""
    if array is None:
        return None
    if not isinstance(array, np.ndarray):
        array = np.asarray(array)
    # Any floating-point dtype in either byte order converts; integer samples have no scale
    # that could be assumed, so they are refused as pedalboard refuses them.
    if not np.issubdtype(array.dtype, np.floating):
        raise TypeError(
            f"expected an array of floating-point samples (float16, float32 or float64, in "
            f"either byte order), got dtype {array.dtype}; integer samples must be scaled to "
            f"floats first, e.g. array / 32768 for int16"
        )
    if array.ndim == 1:
        array = array.reshape(1, -1)
    elif array.ndim != 2:
        raise ValueError(
            f"expected an array of shape (channels, frames), or (frames,) for mono, "
            f"got shape {array.shape}"
        )
    return np.ascontiguousarray(array, dtype=np.float32)


def _is_path(value):
    return isinstance(value, (str, bytes, _os.PathLike))


def _midi_messages(midi, sample_rate):
    """(frame, bytes) for each message of `midi`: (bytes, seconds) tuples or mido messages."""
    events = []
    for item in midi:
        if hasattr(item, "is_meta") and hasattr(item, "time"):  # a mido message
            if item.is_meta:
                continue
            data, seconds = bytes(item.bytes()), item.time
        elif isinstance(item, (tuple, list)) and len(item) == 2:
            data, seconds = item
            data = bytes(data)
        else:
            raise TypeError(
                "a MIDI message is a (bytes, seconds) tuple or a mido message, "
                f"not {type(item).__name__}"
            )
        if not 1 <= len(data) <= 4:
            raise ValueError(
                f"a MIDI message has 1 to 4 bytes (system exclusive messages are not "
                f"carried), got {len(data)}"
            )
        events.append((_frame_at(seconds, sample_rate), data))
    return events


def _tail_setting(tail, has_audio_or_duration):
    """(mode, seconds) for the engine from the tail argument."""
    if tail is None:
        return ("none", 0.0) if has_audio_or_duration else ("auto", 0.0)
    if isinstance(tail, str):
        if tail == "auto":
            return "auto", 0.0
        raise ValueError(f'tail is "auto", a number of seconds or None, not {tail!r}')
    seconds = float(tail)
    if not _math.isfinite(seconds) or seconds < 0:
        raise ValueError(f"tail must be a number of seconds from 0 on, not {tail!r}")
    return ("fixed", seconds) if seconds > 0 else ("none", 0.0)


class _Renderer:
    """What Plugin and Chain share: process() and __call__() over a list of nodes."""

    def _nodes(self):
        raise NotImplementedError

    def _parameter_change(self, key, node_count):
        raise NotImplementedError

    def process(
        self,
        input_array=None,
        sample_rate=None,
        buffer_size=512,
        reset=True,
        *,
        midi=None,
        duration=None,
        tail=None,
        max_tail=30.0,
        automation=None,
        mix_down=False,
        max_length=86400.0,
        sidechain=None,
    ):
        """Renders audio and MIDI and returns the output, float32 (channels, frames).

        input_array: floating-point audio (float16, float32 or float64, either byte order),
            shape (channels, frames) or 1-D for mono, in C or Fortran order; or None for an instrument played by MIDI alone. A mono input feeds
            every input of the first plug-in; inputs beyond the array's channels get silence;
            an array with more channels than the first plug-in's inputs is a ValueError unless
            ``mix_down=True``, which folds channel c onto input c % inputs (averaged).
        sample_rate: frames per second (required).
        buffer_size: the most frames a plug-in gets in one call (default 512). Each MIDI event
            and parameter change still lands on its exact frame.
        reset: True (the default) switches the plug-ins off and on first, so that the call
            starts clean, and renders to the end: the input's latency is compensated and the
            tail rendered. False goes on from the previous call with reset=False, for
            streaming in chunks: the output then lags by the plug-ins' latency and by the part
            of a block that waits for the next call, and no tail is rendered.
        midi: MIDI for the first plug-in(s): a list of (bytes, seconds) tuples, a list of mido
            messages (their ``time`` in seconds from the start, as pedalboard takes them), or
            the path of a Standard MIDI File (its tempo map applied; the content then lasts the
            file's length).
        duration: seconds the content lasts at least (for MIDI alone); events and automation
            at or after it are dropped.
        tail: what is rendered after the content: None (the default) renders none when audio
            or a duration is given, else "auto"; "auto" renders until the output stays below
            -96 dBFS for 200 ms, at most ``max_tail`` seconds; a number renders that many
            seconds; 0 none. The output of an effect with tail None has the input's length and
            equals ``vst2-render --tail 0`` with the same block size, sample for sample.
        automation: {parameter: [(seconds, value), ...]} with values 0 to 1; the parameter by
            name or index for a Plugin, by (node, name or index) for a Chain.
        max_length: the longest render in seconds (default 86400, 24 hours): a longer input,
            duration, MIDI file, event or fixed tail is a ValueError before anything renders.
        sidechain: a key signal beside the input, shaped as the input is: it feeds the key
            inputs of every plug-in that has them, the inputs after as many main ones as its
            outputs (LSP's sc-* plug-ins: inputs 3 and 4 of the stereo ones), so that a
            chain routes it to a later plug-in. The main signal feeds the first plug-in's main
            inputs only. A mono key feeds every key input; the key is cut or padded with
            silence to the input's length. ValueError when no plug-in has key inputs.

        Raises TypeError for samples that are not floating-point, ValueError for a wrong shape
        or argument, nuvhost.PluginError when a
        plug-in throws (it is then marked crashed), ValueError when a plug-in is closed, and
        RuntimeError when another thread is processing one of the plug-ins.
        """
        if sample_rate is None:
            raise TypeError("process() needs the sample_rate")
        sample_rate = float(sample_rate)
        if not (_math.isfinite(sample_rate) and sample_rate > 0):
            raise ValueError(f"sample_rate must be a positive number, not {sample_rate!r}")
        nodes = self._nodes()
        audio = _as_input(input_array)
        key_signal = None if sidechain is None else _as_input(sidechain)
        messages, midi_file = [], None
        if midi is not None:
            if _is_path(midi):
                midi_file = _os.fsdecode(midi)
            else:
                messages = _midi_messages(midi, sample_rate)
        changes = []
        for key, points in (automation or {}).items():
            node, index = self._parameter_change(key, len(nodes))
            for seconds, value in points:
                value = float(value)
                if not 0.0 <= value <= 1.0:
                    raise ValueError(
                        f"an automation value lies between 0 and 1, not {value!r} ({key!r})"
                    )
                changes.append((_frame_at(seconds, sample_rate), node, index, value))
        content = 0
        if duration is not None:
            content = _frame_at(duration, sample_rate)
            messages = [m for m in messages if m[0] < content]
            changes = [c for c in changes if c[0] < content]
        elif audio is None and midi_file is None and not messages and not changes:
            raise ValueError("nothing to render: give an input array, MIDI or a duration")
        mode, seconds = _tail_setting(tail, audio is not None or duration is not None)
        return _isolated.render(
            [plugin._handle for plugin in nodes],
            audio,
            sample_rate,
            int(buffer_size),
            bool(reset),
            messages,
            midi_file,
            changes,
            content,
            mode,
            seconds,
            float(max_tail),
            bool(mix_down),
            max_length=float(max_length),
            sidechain=key_signal,
        )

    @property
    def last_render(self):
        """The figures of the last render (of this plug-in, or of a chain, its first plug-in):
        frames in and out, content and tail frames, the latency compensated, CPU seconds, late
        events, and per plug-in its name, CPU seconds, latency and whether it crashed; or None
        before the first."""
        nodes = self.plugins if isinstance(self, Chain) else [self]
        return nodes[0]._handle.last_render if nodes else None

    def __call__(self, input_array=None, sample_rate=None, buffer_size=512, reset=True, **kwargs):
        """Same as :meth:`process`; the first argument may also be MIDI (a list of messages or
        a MIDI file path) for an instrument, as pedalboard's instruments take it."""
        if input_array is not None and "midi" not in kwargs:
            if _is_path(input_array) or (
                isinstance(input_array, (list, tuple))
                and input_array
                and not isinstance(input_array[0], (int, float, np.number, list, np.ndarray))
            ):
                kwargs["midi"], input_array = input_array, None
        return self.process(input_array, sample_rate, buffer_size, reset, **kwargs)


class Plugin(_Renderer):
    """A loaded VST2 plug-in with a host of its own. Load it with :func:`load_plugin`.

    Use it in a ``with`` block, or call :meth:`close`, to close it at a known time; otherwise
    it is closed when the object goes, or at interpreter exit. After it is closed every call
    raises ValueError.
    """

    def __init__(self, path, host=None):
        """Loads the plug-in at `path`; see :func:`load_plugin`."""
        if host is not None and not isinstance(host, Plugin):
            raise TypeError(f"host is a nuvhost.Plugin whose host to share, not {host!r}")
        self._handle = _native.Plugin(_plugin_path(path), host._handle if host else None)

    # Facts
    path = property(lambda self: self._handle.path, doc="The path it was loaded from.")
    name = property(lambda self: self._handle.name, doc="The plug-in's effect name.")
    vendor = property(lambda self: self._handle.vendor, doc="The plug-in's vendor string.")
    product = property(lambda self: self._handle.product, doc="The plug-in's product string.")
    unique_id = property(lambda self: self._handle.unique_id, doc="The plug-in's uniqueID.")
    version = property(lambda self: self._handle.version, doc="The plug-in's version.")
    num_inputs = property(lambda self: self._handle.num_inputs, doc="Audio inputs.")
    num_outputs = property(lambda self: self._handle.num_outputs, doc="Audio outputs.")
    is_instrument = property(
        lambda self: self._handle.is_instrument, doc="True for an instrument (synth flag)."
    )
    is_effect = property(lambda self: not self._handle.is_instrument, doc="Not an instrument.")
    wants_midi = property(lambda self: self._handle.wants_midi, doc="True when it takes MIDI.")
    latency = property(
        lambda self: self._handle.latency,
        doc="The latency the plug-in reports now, in frames. Some plug-ins report it only "
        "once they have processed; renders compensate it either way.",
    )
    tail_size = property(
        lambda self: self._handle.tail_size,
        doc="The plug-in's answer to effGetTailSize: 0 unknown, 1 none, else frames.",
    )
    input_pins = property(
        lambda self: _native.pins(self._handle, True),
        doc="What the plug-in tells of each input pin (effGetInputProperties): a dict of label, "
        "short_label, active, stereo and arrangement_type, or None where it does not answer.",
    )
    output_pins = property(
        lambda self: _native.pins(self._handle, False),
        doc="The same for each output pin (effGetOutputProperties).",
    )
    speaker_arrangement = property(
        lambda self: _native.speaker_arrangement(self._handle),
        doc="The channel layouts the plug-in holds (effGetSpeakerArrangement) as (inputs, "
        "outputs), each a dict of type and channels or None; None when it does not answer.",
    )
    @property
    def channels(self):
        """The (inputs, outputs) the plug-in runs with in renders, or None for its own counts
        (num_inputs, num_outputs). Before processing the plug-in is offered them as its speaker
        arrangements: IEM's Ambisonic plug-ins, 64 channels each, run at order 3 with 16, and
        their binaural decoder with 2 outputs. Beyond the counts its pins read silence and are
        not read."""
        inputs, outputs = self._channels if hasattr(self, "_channels") else (-1, -1)
        return None if inputs < 0 else (inputs, outputs)

    @channels.setter
    def channels(self, value):
        inputs, outputs = (-1, -1) if value is None else (int(value[0]), int(value[1]))
        _native.set_channels(self._handle, inputs, outputs)
        self._channels = (inputs, outputs)

    closed = property(lambda self: self._handle.closed, doc="True once closed.")
    crashed = property(
        lambda self: self._handle.crashed,
        doc="True once the plug-in has thrown an exception; it then refuses further calls.",
    )

    @property
    def parameters(self):
        """The parameters, by name or index: see :class:`Parameters`."""
        self._handle.num_parameters  # raises when closed
        return Parameters(self)

    # Programs
    @property
    def num_programs(self):
        """The number of programs."""
        return self._handle.num_programs

    @property
    def program(self):
        """The current program's index; setting it switches the program."""
        return self._handle.program

    @program.setter
    def program(self, index):
        self._handle.program = int(index)

    @property
    def program_names(self):
        """The names of all programs, in index order."""
        return [self._handle.program_name(i) for i in range(self._handle.num_programs)]

    # State, presets and banks
    @property
    def state(self):
        """The plug-in's state as bytes (its program chunk, or its parameter values); setting
        it gives the state back."""
        return self._handle.state

    @state.setter
    def state(self, value):
        self._handle.state = bytes(value)

    def load_preset(self, path):
        """Loads a VST preset file (.fxp) into the current program, also one that another host
        wrote (the byteSize the VST SDK or JUCE store). OSError with the path when it cannot be
        read; ValueError when it is not a preset of this plug-in."""
        self._handle.load_preset(_os.fsdecode(path))

    def save_preset(self, path):
        """Saves the current program as a VST preset file (.fxp), replacing the file whole or
        not at all. OSError with the path when it cannot be written."""
        self._handle.save_preset(_os.fsdecode(path))

    def load_bank(self, path):
        """Loads a VST bank file (.fxb): every program; also one that another host wrote.
        OSError with the path when it cannot be read; ValueError when it is not a bank of this
        plug-in."""
        self._handle.load_bank(_os.fsdecode(path))

    def save_bank(self, path):
        """Saves every program as a VST bank file (.fxb), replacing the file whole or not at
        all. OSError with the path when it cannot be written."""
        self._handle.save_bank(_os.fsdecode(path))

    # Rendering
    def _nodes(self):
        return [self]

    def _parameter_change(self, key, node_count):
        if isinstance(key, tuple):
            if len(key) != 2 or key[0] != 0:
                raise ValueError(f"a plug-in's automation key is a parameter, not {key!r}")
            key = key[1]
        return 0, self.parameters.index_of(key)

    # Lifetime
    def close(self):
        """Closes the plug-in now. Later calls raise ValueError; closing again does nothing."""
        self._handle.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if self.closed:
            return f"<nuvhost.Plugin (closed) {self.path!r}>"
        kind = "instrument" if self.is_instrument else "effect"
        return (
            f"<nuvhost.Plugin {self.name!r} {kind} {self.num_inputs} in "
            f"{self.num_outputs} out {self.path!r}>"
        )


class Chain(_Renderer):
    """Plug-ins in series, like pedalboard's ``Pedalboard([...])``: each plug-in's outputs
    feed the next one's inputs (channel c to channel c, a mono output to every input). MIDI
    goes to the first plug-in. The plug-ins may be loaded separately, each by
    ``load_plugin(path)``. A chain renders on one thread; a plug-in may appear once in a chain,
    and while the chain renders none of its plug-ins (nor one that shares a host with them) may
    process elsewhere: that render raises RuntimeError at once.

    ``automation`` keys are (node, parameter): the node's position in the chain and the
    parameter's name or index.
    """

    def __init__(self, plugins=()):
        self.plugins = list(plugins)
        for plugin in self.plugins:
            if not isinstance(plugin, Plugin):
                raise TypeError(f"a Chain holds nuvhost.Plugin objects, not {plugin!r}")

    def __len__(self):
        return len(self.plugins)

    def __getitem__(self, index):
        return self.plugins[index]

    def __iter__(self):
        return iter(self.plugins)

    def append(self, plugin):
        """Adds a plug-in at the end of the chain."""
        if not isinstance(plugin, Plugin):
            raise TypeError(f"a Chain holds nuvhost.Plugin objects, not {plugin!r}")
        self.plugins.append(plugin)

    def _nodes(self):
        if not self.plugins:
            raise ValueError("the chain is empty")
        return self.plugins

    def _parameter_change(self, key, node_count):
        if not (isinstance(key, tuple) and len(key) == 2):
            raise ValueError(
                f"a chain's automation key is (node, parameter), not {key!r}"
            )
        node, parameter = key
        if not isinstance(node, (int, np.integer)) or not 0 <= node < node_count:
            raise ValueError(f"automation names node {node!r} of a chain of {node_count}")
        return int(node), self.plugins[node].parameters.index_of(parameter)

    def __repr__(self):
        return f"<nuvhost.Chain {[p.name if not p.closed else 'closed' for p in self.plugins]}>"


def load_plugin(path, host=None, isolated=False):
    """Loads the VST2 plug-in at `path` (a .so file or a .vst bundle) and returns a Plugin.

    `path` may also be a plug-in's name or unique ID, as ``load_plugin("Dragonfly Room
    Reverb")``: it is found in the scanner's cache (see :func:`find_plugin`), which a name it
    does not hold yet brings up to date first.

    Each plug-in gets a host of its own, so that threads may render plug-ins at once; plug-ins
    loaded this way chain freely (:class:`Chain`). ``host=`` another plug-in loads it into that
    plug-in's host instead, as in ``reverb = load_plugin(path, host=synth)``: plug-ins of one
    host render on one thread at a time.

    Raises FileNotFoundError (an OSError with the path) when nothing is at the path, and
    nuvhost.LoadError with the library's reason (``.reason``) when it does not load: the
    loader's message, "no entry point", "entry point threw", "wrong magic", or the refused
    field of the plug-in's record.

    ``isolated=True`` hosts the plug-in in a worker process of its own: a plug-in that crashes,
    calls exit or hangs then raises :class:`PluginCrashed` (a PluginError, with the signal and
    the call) and the interpreter lives on. It has the same calls; see docs/isolation.md.
    """
    if isolated:
        return _isolated.load(_plugin_path(path), host)
    return Plugin(path, host)
