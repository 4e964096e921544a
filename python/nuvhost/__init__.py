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
import collections.abc as _abc
import html as _html
import math as _math
import os as _os

from . import _calls, _isolated, _native
from ._batch import render_many
from ._midifile import write_midi_file
from . import _parameters as _params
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
    "write_midi_file",
]

__version__ = "1.0.0"

# Every plug-in still open when the interpreter exits is closed, the last loaded first, while
# the code and the hosts of all of them are still there; a render that a daemon thread runs
# through one ends first, and that thread then stays parked until the process ends.
_atexit.register(_native.at_exit)


# The level below which a plug-in's output counts as silence for reset: -120 dBFS. (MVerb gives
# about 1e-24 from silence as a new instance.)
_SILENCE = 1e-6


class _Renderer:
    """What Plugin and Chain share: process() and __call__() over a list of nodes."""

    def _nodes(self):
        raise NotImplementedError

    def _parameter_change(self, key, node_count):
        raise NotImplementedError

    def process(self, input_array=None, *args, **kwargs):
        """Renders audio and MIDI and returns the output, float32.

        The positional arguments follow pedalboard: ``process(input_array, sample_rate,
        buffer_size=512, reset=True)`` for audio, and ``process(midi_messages, duration,
        sample_rate, num_channels=None, buffer_size=512, reset=True)`` when the first argument
        is MIDI. The keyword arguments:

        input_array: floating-point audio (float16, float32 or float64, either byte order),
            shape (channels, frames), 1-D for mono, or (frames, channels) where that layout is
            plain (its second axis no longer than the first plug-in's inputs, its first
            longer); the output has the input's layout. None for an instrument played by MIDI
            alone. A mono input feeds every input of the first plug-in; inputs beyond the
            array's channels get silence; an array with more channels than the first
            plug-in's inputs is a ValueError unless ``mix_down=True``, which folds channel c
            onto input c % inputs (averaged). A 1-D input gives a 1-D output where the output
            is mono.
        sample_rate: frames per second (required).
        buffer_size: the most frames a plug-in gets in one call (default 512), an integer.
            Each MIDI event and parameter change still lands on its exact frame.
        reset: True (the default) switches the plug-ins off and on first, so that the call
            starts clean, and renders to the end: the input's latency is compensated and the
            tail rendered. False goes on from the previous call with reset=False, for
            streaming in chunks: the output then lags by the plug-ins' latency and by the part
            of a block that waits for the next call, and no tail is rendered.
        midi (or midi_messages): MIDI for the first plug-in(s), which must be an instrument or
            take MIDI: a list of (bytes, seconds) tuples, a list of mido messages (their
            ``time`` in seconds from the start, as pedalboard takes them), or the path of a
            Standard MIDI File (its tempo map applied; the content then lasts the file's
            length). An empty list renders silence.
        duration: seconds the content lasts at least (for MIDI alone); events and automation
            at or after it are dropped.
        num_channels: for MIDI, the channels of the output: the plug-in's own (the default),
            1 (its channels averaged), or several from a mono output; others raise ValueError.
        tail: what is rendered after the content: None (the default) renders none when audio
            or a duration is given, else "auto"; "auto" renders until the output stays below
            -96 dBFS for 200 ms, at most ``max_tail`` seconds; a number renders that many
            seconds; 0 none. The output of an effect with tail None has the input's length and
            equals ``vst2-render --tail 0`` with the same block size, sample for sample.
        automation: {parameter: [(seconds, value), ...]} with values 0 to 1; the parameter by
            name or index for a Plugin, by (node, name or index) for a Chain. Instead of the
            list, a 1-D numpy array of values 0 to 1: one per frame when it has as many as the
            input's frames (or the duration's), else one per block of ``buffer_size`` frames.
        midi_output: True returns (audio, MIDI): the MIDI the plug-ins sent out as (bytes,
            seconds from the call's start) tuples, which :func:`write_midi_file` writes.
        max_length: the longest render in seconds (default 86400, 24 hours): a longer input,
            duration, MIDI file, event or fixed tail is a ValueError before anything renders.
        sidechain: a key signal beside the input, shaped as the input is: it feeds the key
            inputs of every plug-in that has them, the inputs after as many main ones as its
            outputs (LSP's sc-* plug-ins: inputs 3 and 4 of the stereo ones), so that a
            chain routes it to a later plug-in. The main signal feeds the first plug-in's main
            inputs only. A mono key feeds every key input; the key is cut or padded with
            silence to the input's length. ValueError when no plug-in has key inputs.

        Raises TypeError for samples that are not floating-point, a buffer_size that is not an
        integer, or wrong arguments; ValueError for a wrong shape or value, MIDI for an effect
        or swapped duration and sample_rate; nuvhost.PluginError when a plug-in throws (it is
        then marked crashed), ValueError when a plug-in is closed, and RuntimeError when
        another thread is processing one of the plug-ins.
        """
        input_array, bound, midi_first = _calls.bind("process", input_array, args, kwargs)
        return self._render(input_array, **bound)

    __call__ = process

    def _render(
        self,
        input_array=None,
        sample_rate=None,
        buffer_size=512,
        reset=True,
        midi=None,
        duration=None,
        num_channels=None,
        tail=None,
        max_tail=30.0,
        automation=None,
        mix_down=False,
        max_length=86400.0,
        midi_output=False,
        sidechain=None,
    ):
        nodes = self._nodes()
        first = nodes[0]
        if midi is not None:
            _calls.check_swapped(first.name, duration, sample_rate)
        if sample_rate is None:
            raise TypeError("process() needs the sample_rate")
        sample_rate = float(sample_rate)
        if not (_math.isfinite(sample_rate) and sample_rate > 0):
            raise ValueError(f"sample_rate must be a positive number, not {sample_rate!r}")
        buffer_size = _calls.check_buffer_size(buffer_size)
        audio, mono, transposed = _calls.as_input(input_array, lambda: first.num_inputs)
        key_signal = None
        if sidechain is not None:
            # Shaped as the input is: a key given as (frames, channels) beside such an input.
            key = np.asarray(sidechain)
            key_signal = _calls.as_input(key.T if transposed and key.ndim == 2 else key,
                                         lambda: 0)[0]
        messages, midi_file = [], None
        if midi is not None:
            if not (first.is_instrument or first.wants_midi):
                raise ValueError(
                    f"plug-in {first.name!r} expects audio as input, but was provided MIDI "
                    f"messages"
                )
            if _calls.is_path(midi):
                midi_file = _os.fsdecode(midi)
            else:
                messages = _calls.midi_messages(midi, sample_rate)
        changes = []
        frames = audio.shape[1] if audio is not None else (
            _calls.frame_at(duration, sample_rate) if duration is not None else 0)
        for key, points in (automation or {}).items():
            node, index = self._parameter_change(key, len(nodes))
            for frame, value in _calls.automation_points(key, points, sample_rate, frames,
                                                         buffer_size):
                changes.append((frame, node, index, value))
        content = 0
        if duration is not None:
            content = _calls.frame_at(duration, sample_rate)
            messages = [m for m in messages if m[0] < content]
            changes = [c for c in changes if c[0] < content]
        elif audio is None and midi_file is None and midi is None and not changes:
            raise ValueError("nothing to render: give an input array, MIDI or a duration")
        elif audio is None and midi_file is None and not messages and not changes:
            raise ValueError("an empty MIDI list renders silence for a duration: give one")
        mode, seconds = _calls.tail_setting(tail, audio is not None or duration is not None)
        output = _isolated.render(
            [plugin._handle for plugin in nodes],
            audio,
            sample_rate,
            buffer_size,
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
            midi_output=bool(midi_output),
        )
        for node in nodes:
            # Straight into the object's dict: these are set on every call.
            state = node.__dict__
            state["_settings"] = (sample_rate, buffer_size)
            state["_rendered"] = True
        first.__dict__["_streamed"] = not reset
        if midi is not None:
            output = _calls.fit_channels(output, num_channels, first.name)
        if mono and output.shape[0] == 1:
            output = output[0]
        elif transposed:
            output = output.T
        if midi_output:
            return output, first.last_midi_output
        return output

    def flush(self, tail=None, max_tail=30.0):
        """Ends a stream of calls with ``reset=False``: returns what is still inside the
        plug-ins, the frames held back by their latency and, with ``tail`` ("auto" or seconds),
        the tail after the stream, so that the chunks' outputs and this one together have the
        stream's length (plus the tail) and line up with its input. The next call with
        ``reset=False`` starts a new stream."""
        nodes = self._nodes()
        sample_rate, buffer_size = nodes[0]._settings
        mode, seconds = _calls.tail_setting(tail, True)
        return _isolated.render(
            [plugin._handle for plugin in nodes], None, sample_rate, buffer_size, False, [],
            None, [], 0, mode, seconds, float(max_tail), False, finish=True)

    def reset(self):
        """Clears the plug-ins' memory of earlier renders, as pedalboard's reset() does: the
        next render starts from silence, with the parameters, program and state kept. A
        plug-in that keeps sound across being switched off and on (MVerb, Nekobi, ...) is
        replaced by a new instance given its program and state."""
        for node in self._nodes():
            node._reset_now()

    @property
    def last_render(self):
        """The figures of the last render (of this plug-in, or of a chain, its first plug-in):
        frames in and out, content and tail frames, the latency compensated, CPU seconds, late
        events, and per plug-in its name, CPU seconds, latency and whether it crashed; or None
        before the first. Under ``reset=False`` the counts are those of the last call, and
        ``stream`` holds the figures of the whole stream so far."""
        nodes = self._nodes() if isinstance(self, Chain) and len(self) else [self]
        if isinstance(self, Chain) and not len(self):
            return None
        handle = nodes[0]._handle
        figures = handle.last_render
        if figures is None or not nodes[0]._streamed:
            return figures
        return _calls.call_figures(handle.previous_render, figures)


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
        self._begin(_native.Plugin(_plugin_path(path), host._handle if host else None), host)

    def _begin(self, handle, host):
        """Takes `handle` as the plug-in's, with what the object keeps beside it."""
        self._handle = handle
        self._host_plugin = host
        self._parameter_info = {}  # index: what sampling its display text found
        self._names = None  # attribute name: index
        self._rendered = False  # whether it has rendered since it was loaded or reset
        self._settings = (48000.0, 512)  # the rate and block of its last render
        self._streamed = False  # whether its last render was a call with reset=False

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
    manufacturer_name = property(
        lambda self: self._handle.vendor, doc="The plug-in's vendor string (pedalboard's name)."
    )
    reported_latency_samples = property(
        lambda self: self._handle.latency, doc="The latency it reports now (pedalboard's name)."
    )
    descriptive_name = property(lambda self: self._handle.name, doc="The plug-in's name.")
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

    @property
    def last_midi_output(self):
        """The MIDI the plug-ins of the last render that started with this one sent out, as
        (bytes, seconds from that call's start) tuples in time order."""
        rate = self._settings[0]
        return [(data, frame / rate) for frame, _node, data in self._handle.last_midi_output]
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

    raw_state = property(
        lambda self: self._handle.state,
        lambda self, value: setattr(self._handle, "state", bytes(value)),
        doc="The same bytes as :attr:`state`, under pedalboard's name.",
    )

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

    # Parameters as attributes, as pedalboard gives them
    def _python_names(self):
        """{attribute name: index}: pedalboard's snake_case names of the parameters; a name
        that several parameters share gets _2, _3 ... after the first."""
        handle = self._handle
        if self._names is None or len(self._names_order) != handle.num_parameters:
            names, order = {}, []
            for i in range(handle.num_parameters):
                name = _params.python_name(handle.parameter_name(i), handle.parameter_label(i))
                if not name:
                    continue
                if name[0].isdigit():
                    name = "_" + name
                unique, n = name, 2
                while unique in names:
                    unique, n = f"{name}_{n}", n + 1
                names[unique] = i
                order.append(unique)
            self._names, self._names_order = names, order
        return self._names

    def _unknown_attribute(self, name):
        names = list(self._python_names())
        close = _params.closest_names(name, names + [n for n in dir(type(self)) if n[0] != "_"])
        hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else ""
        return AttributeError(
            f"the plug-in {self._handle.name!r} has no parameter or attribute {name!r}{hint} "
            f"(its parameters: {', '.join(names) or 'none'})"
        )

    def __getattr__(self, name):
        # Only for names that are not attributes of the object or its class.
        if name.startswith("_") or "_handle" not in self.__dict__:
            raise AttributeError(name)
        index = self._python_names().get(name)
        if index is None:
            raise self._unknown_attribute(name)
        return _params.value_object(Parameter(self, index))

    def __setattr__(self, name, value):
        if name.startswith("_") or hasattr(type(self), name):
            object.__setattr__(self, name, value)
            return
        index = self._python_names().get(name)
        if index is None:
            raise self._unknown_attribute(name)
        parameter = Parameter(self, index)
        parameter.raw_value = parameter.raw_value_for(value)

    def __dir__(self):
        names = list(super().__dir__())
        if not self.closed:
            names += self._python_names()
        return names

    # Reset
    def _keeps_sound(self, sample_rate, buffer_size):
        """Whether the plug-in gives sound (above -120 dBFS) from silence right after being
        switched off and on: then it kept sound, and only a new instance starts clean."""
        frames = max(int(sample_rate) // 50, buffer_size)
        channels = self.channels
        inputs = channels[0] if channels is not None else self.num_inputs
        silence = np.zeros((max(inputs, 1), frames), dtype=np.float32)
        out = _isolated.render([self._handle], None if self.is_instrument else silence,
                               sample_rate, buffer_size, True, [], None, [],
                               frames if self.is_instrument else 0, "none", 0.0, 0.0, False)
        return bool(out.size) and float(np.max(np.abs(out))) > _SILENCE

    def _reset_now(self):
        if not self._rendered:
            return
        if self._keeps_sound(*self._settings):
            self._reload()
        self._rendered = False

    def _new_handle(self):
        """A new instance of the plug-in's file, in the same host where that is still open."""
        host = self._host_plugin
        return _native.Plugin(self._handle.path,
                              host._handle if host is not None and not host.closed else None)

    def _reload(self):
        """Replaces the instance by a new one of the same file, given the old one's program and
        state."""
        old = self._handle
        program = old.program if old.num_programs > 0 else None
        state = old.state
        new = self._new_handle()
        try:
            if program is not None:
                new.program = program
            new.state = state
            if self.channels is not None:  # the channel counts it runs with go with it
                _native.set_channels(new, *self.channels)
        except BaseException:
            new.close()
            raise
        self._handle = new
        old.close()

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

    def __str__(self):
        if self.closed:
            return f"{_os.path.basename(self.path)} (closed)"
        kind = "instrument" if self.is_instrument else "effect"
        vendor = f" by {self.vendor}" if self.vendor else ""
        return (
            f"{self.name}{vendor}: {kind}, {self.num_inputs} in, {self.num_outputs} out, "
            f"{len(self.parameters)} parameters"
        )

    def _repr_html_(self):
        """A table of the parameters, for notebooks."""
        if self.closed:
            return f"<p>{_html.escape(str(self))}</p>"
        names = {i: n for n, i in self._python_names().items()}
        rows = []
        for i in range(len(self.parameters)):
            p = self.parameters[i]
            rows.append(
                "<tr>" + "".join(
                    f"<td>{_html.escape(str(cell))}</td>"
                    for cell in (i, p.name, names.get(i, ""), p.display.strip(), p.label,
                                 f"{p.value:.6g}")
                ) + "</tr>"
            )
        head = "".join(f"<th>{h}</th>" for h in
                       ("#", "name", "attribute", "value", "unit", "raw value"))
        return (
            f"<p><b>{_html.escape(self.name)}</b> {_html.escape(self.vendor)}</p>"
            f"<table><thead><tr>{head}</tr></thead><tbody>{''.join(rows)}</tbody></table>"
        )


class Chain(_Renderer, _abc.MutableSequence):
    """Plug-ins in series, like pedalboard's ``Pedalboard([...])``: each plug-in's outputs
    feed the next one's inputs (channel c to channel c, a mono output to every input). MIDI
    goes to the first plug-in. The plug-ins may be loaded separately, each by
    ``load_plugin(path)``. A chain renders on one thread; a plug-in may appear once in a chain,
    and while the chain renders none of its plug-ins (nor one that shares a host with them) may
    process elsewhere: that render raises RuntimeError at once.

    A chain is a mutable list, as pedalboard's is: ``append``, ``insert``, ``remove``,
    ``index``, ``chain[i] = plugin``, ``del chain[i]``; a slice is a chain; a chain may hold
    chains, which render in place as their plug-ins.

    ``automation`` keys are (node, parameter): the node's position among the chain's plug-ins
    (chains inside counted as their plug-ins) and the parameter's name or index.
    """

    def __init__(self, plugins=()):
        self.plugins = []
        for plugin in plugins:
            self.plugins.append(self._checked(plugin))

    @staticmethod
    def _checked(plugin):
        if not isinstance(plugin, (Plugin, Chain)):
            raise TypeError(f"a Chain holds nuvhost.Plugin or Chain objects, not {plugin!r}")
        return plugin

    def __len__(self):
        return len(self.plugins)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return Chain(self.plugins[index])
        return self.plugins[index]

    def __setitem__(self, index, value):
        if isinstance(index, slice):
            values = [self._checked(v) for v in value]
            self.plugins[index] = values
        else:
            self.plugins[index] = self._checked(value)

    def __delitem__(self, index):
        del self.plugins[index]

    def insert(self, index, plugin):
        """Inserts a plug-in (or a chain) before position `index`."""
        self.plugins.insert(index, self._checked(plugin))

    def __iter__(self):
        return iter(self.plugins)

    def __eq__(self, other):
        return isinstance(other, Chain) and self.plugins == other.plugins

    __hash__ = None

    def _flat(self, seen=None):
        seen = set() if seen is None else seen
        if id(self) in seen:
            raise ValueError("a chain holds itself")
        seen.add(id(self))
        nodes = []
        for item in self.plugins:
            nodes.extend(item._flat(seen) if isinstance(item, Chain) else [item])
        seen.discard(id(self))
        return nodes

    def _nodes(self):
        nodes = self._flat()
        if not nodes:
            raise ValueError("the chain is empty")
        return nodes

    def _parameter_change(self, key, node_count):
        if not (isinstance(key, tuple) and len(key) == 2):
            raise ValueError(f"a chain's automation key is (node, parameter), not {key!r}")
        node, parameter = key
        if not isinstance(node, (int, np.integer)) or not 0 <= node < node_count:
            raise ValueError(f"automation names node {node!r} of a chain of {node_count}")
        return int(node), self._flat()[node].parameters.index_of(parameter)

    def __repr__(self):
        count = len(self.plugins)
        return f"<nuvhost.Chain with {count} plugin{'' if count == 1 else 's'}: {self.plugins!r}>"

    def __str__(self):
        return " -> ".join(
            f"[{item}]" if isinstance(item, Chain) else (item.name if not item.closed else "closed")
            for item in self.plugins
        ) or "(empty chain)"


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
    plugin_name: for a file of several plug-ins; a VST2 file holds one, so it must be the
        plug-in's name (its effect name or product string), else ValueError.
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
    plugin = _isolated.load(_plugin_path(path), host) if isolated else Plugin(path, host)
    try:
        if plugin_name is not None and plugin_name not in (plugin.name, plugin.product):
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
