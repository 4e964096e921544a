"""What Plugin and Chain share: process() and __call__() over a list of nodes."""

import math as _math
import os as _os

import numpy as np

from . import _calls, _isolated


# The level below which a plug-in's output counts as silence for reset: -120 dBFS. (MVerb gives
# about 1e-24 from silence as a new instance.)
_SILENCE = 1e-6


class _Renderer:
    """What Plugin and Chain share: process() and __call__() over a list of nodes."""

    __module__ = "nuvhost"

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
        from ._chain import Chain  # here, as _chain imports this module

        nodes = self._nodes() if isinstance(self, Chain) and len(self) else [self]
        if isinstance(self, Chain) and not len(self):
            return None
        handle = nodes[0]._handle
        figures = handle.last_render
        if figures is None or not nodes[0]._streamed:
            return figures
        return _calls.call_figures(handle.previous_render, figures)
