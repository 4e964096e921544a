"""The Plugin class: one loaded VST2 plug-in, its parameters, programs, state and presets."""

import html as _html
import os as _os

import numpy as np

from . import _isolated, _native
from . import _parameters as _params
from ._parameters import Parameter, Parameters
from ._renderer import _SILENCE, _Renderer
from ._scan import _plugin_path

class Plugin(_Renderer):
    """A loaded VST2 plug-in with a host of its own. Load it with :func:`load_plugin`.

    Use it in a ``with`` block, or call :meth:`close`, to close it at a known time; otherwise
    it is closed when the object goes, or at interpreter exit. After it is closed every call
    raises ValueError.
    """

    __module__ = "nuvhost"

    def __init__(self, path, host=None, shell_plugin=""):
        """Loads the plug-in at `path`; see :func:`load_plugin`. `shell_plugin`: the name or
        ID of one plug-in of a shell file."""
        if host is not None and not isinstance(host, Plugin):
            raise TypeError(f"host is a nuvhost.Plugin whose host to share, not {host!r}")
        self._begin(
            _native.Plugin(_plugin_path(path), host._handle if host else None, shell_plugin), host
        )

    @classmethod
    def get_plugin_names_for_file(cls, filename):
        """The names of the plug-ins in the file, as pedalboard's: a shell's plug-ins in its
        order, or the one name of a file that holds one plug-in."""
        path = _plugin_path(filename)
        listed = _native.shell_plugins(path)
        if listed is not None:
            return [name for _, name in listed]
        plugin = cls(path)
        try:
            return [plugin.name]
        finally:
            plugin.close()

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

    def midi_key_names(self, channel=0, program=0):
        """The names the plug-in gives the keys of MIDI `channel` (0 to 15) in MIDI `program`
        (effGetMidiKeyName: a drum plug-in's note names), as {key: name} for the keys it
        answers; empty when it answers none."""
        return self._handle.midi_key_names(int(channel), int(program))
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

    # The editor
    def _editor_handle(self, call):
        """The native handle for an editor call; isolated plug-ins have no editor here."""
        if isinstance(self._handle, _native.IsolatedPlugin):
            raise RuntimeError(
                f"{call}: the plug-in {self.name!r} is isolated: its editor would live in the "
                "worker process, and no editor crosses the worker; load it without isolated=True"
            )
        return self._handle

    def show_editor(self, close_event=None):
        """Shows the plug-in's editor in a window of its own, titled with the plug-in's name and
        sized to the editor (following it when the editor asks for another size), and blocks
        until the window is closed or ``close_event`` (a :class:`threading.Event`) is set, as
        pedalboard's ``show_editor`` does; an event set already returns at once. The GIL is
        released while it waits, so other threads run on, and may render the plug-in; changes
        made in the editor are the plug-in's parameters afterwards. Ctrl-C ends it with
        KeyboardInterrupt, and closing the plug-in on another thread ends it with ValueError.
        Any thread may call it. RuntimeError without a display, for a plug-in without an
        editor, for an isolated plug-in and while its editor is open already; TypeError when
        ``close_event`` has no ``is_set``."""
        _native.show_editor(self._editor_handle("show_editor"), close_event)

    def editor_screenshot(self, path=None):
        """The editor as the plug-in draws it: opened in a window off the screen, idled until it
        has drawn (0.5 to 5 seconds) and closed again. Returns a ``(height, width, 3)`` uint8
        array of RGB pixels, the editor's own size. With ``path``, also writes the pixels as a
        PNG file, replacing the file there whole or not at all (never the plug-in's own file:
        ValueError). RuntimeError without a display, for a plug-in without an editor or
        without a size, for an isolated plug-in and while its editor is open; OSError with the
        path when the file cannot be written."""
        handle = self._editor_handle("editor_screenshot")
        return _native.editor_screenshot(handle, None if path is None else _os.fsdecode(path))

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
                              host._handle if host is not None and not host.closed else None,
                              self._handle.shell_plugin)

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
