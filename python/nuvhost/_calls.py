"""The arguments of a render as pedalboard takes them: the two orders of positional arguments
(audio, or MIDI first), the checks of pedalboard's plug-in calls, the MIDI messages and the
array shapes."""
import collections as _collections
import math as _math
import os as _os

import numpy as np

# pedalboard's positional orders: an effect's process(input_array, sample_rate, buffer_size,
# reset) and an instrument's process(midi_messages, duration, sample_rate, num_channels,
# buffer_size, reset).
AUDIO_ORDER = ("sample_rate", "buffer_size", "reset")
MIDI_ORDER = ("duration", "sample_rate", "num_channels", "buffer_size", "reset")
KEYWORDS = frozenset(
    AUDIO_ORDER
    + MIDI_ORDER
    + ("midi", "midi_messages", "tail", "max_tail", "automation", "mix_down", "max_length",
       "midi_output", "sidechain", "input_array")
)
# Durations that are sample rates, as pedalboard checks them for swapped arguments.
_SAMPLE_RATES = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}


def is_path(value):
    return isinstance(value, (str, bytes, _os.PathLike))


def _is_message(item):
    if hasattr(item, "bytes") and hasattr(item, "time"):  # a mido message
        return True
    return (
        isinstance(item, (tuple, list))
        and len(item) == 2
        and isinstance(item[0], (bytes, bytearray, list, tuple))
        and not isinstance(item[1], (list, tuple, np.ndarray))
    )


def looks_like_midi(value):
    """Whether the first argument of a call is MIDI: a MIDI file's path, an empty list, or a
    list of messages."""
    if value is None or isinstance(value, np.ndarray):
        return False
    if is_path(value):
        return True
    if isinstance(value, (list, tuple)):
        return len(value) == 0 or _is_message(value[0])
    return False


def bind(name, first, args, kwargs):
    """The keyword arguments of a call whose first argument is `first` and whose further
    positional arguments are `args`, in pedalboard's order for MIDI or audio."""
    unknown = set(kwargs) - KEYWORDS
    if unknown:
        raise TypeError(f"{name}() got an unexpected keyword argument {sorted(unknown)[0]!r}")
    if first is None and "input_array" in kwargs:
        first = kwargs.pop("input_array")
    if first is None and "midi_messages" in kwargs:
        first = kwargs.pop("midi_messages")
    midi_first = looks_like_midi(first)
    order = MIDI_ORDER if midi_first else AUDIO_ORDER
    if len(args) > len(order):
        raise TypeError(
            f"{name}() takes at most {len(order) + 1} positional arguments "
            f"({'MIDI, ' + ', '.join(order) if midi_first else 'input_array, ' + ', '.join(order)})"
            f", {len(args) + 1} were given"
        )
    bound = dict(kwargs)
    for key, value in zip(order, args):
        if key in bound:
            raise TypeError(f"{name}() got multiple values for argument {key!r}")
        bound[key] = value
    if midi_first:
        if "midi" in bound or "midi_messages" in bound:
            raise TypeError(f"{name}() got MIDI twice: first and as midi=")
        bound["midi"] = first
        first = None
    elif "midi_messages" in bound:
        if "midi" in bound:
            raise TypeError(f"{name}() got both midi= and midi_messages=")
        bound["midi"] = bound.pop("midi_messages")
    return first, bound, midi_first


def check_swapped(plugin_name, duration, sample_rate):
    """ValueError when the duration looks like a sample rate and the sample rate is missing or
    too low to be one, as pedalboard checks it."""
    if duration is None:
        return
    try:
        seconds = float(duration)
    except (TypeError, ValueError):
        return
    if seconds in _SAMPLE_RATES and (sample_rate is None or float(sample_rate) < 8000):
        raise ValueError(
            f"plug-in {plugin_name!r} was called with a duration of {duration!r} and a "
            f"sample_rate of {sample_rate!r}. These arguments appear to be flipped; try "
            f"reversing the order of the sample_rate and duration arguments: an instrument "
            f"takes (midi, duration, sample_rate), as pedalboard's does"
        )


def check_buffer_size(buffer_size):
    """The buffer size as an int: TypeError for one that is not an integer, ValueError below 1."""
    if isinstance(buffer_size, (bool, np.bool_)) or not isinstance(
        buffer_size, (int, np.integer)
    ):
        raise TypeError(f"buffer_size must be an integer number of frames, not {buffer_size!r}")
    if buffer_size < 1:
        raise ValueError(f"buffer_size must be at least 1 frame, not {buffer_size!r}")
    return int(buffer_size)


def frame_at(seconds, sample_rate):
    """The frame of a time in seconds, rounded to the nearest (as the renderer rounds)."""
    seconds = float(seconds)
    if not _math.isfinite(seconds) or seconds < 0:
        raise ValueError(f"a time must be a finite number of seconds from 0 on, not {seconds!r}")
    return int(_math.floor(seconds * sample_rate + 0.5))


def as_input(array, inputs_of):
    """The input array as float32 (channels, frames) in C order, and whether it was 1-D and
    whether it was given as (frames, channels); TypeError for samples that are not
    floating-point, ValueError for a wrong shape. A 2-D array is taken as (frames, channels),
    as pedalboard guesses it, where its second axis is no longer than the plug-in's inputs
    (`inputs_of()`) and its first is longer than them (so that a stereo plug-in's (2, 1) is
    one frame of two channels)."""
    if array is None:
        return None, False, False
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
    mono, transposed = array.ndim == 1, False
    if mono:
        array = array.reshape(1, -1)
    elif array.ndim != 2:
        raise ValueError(
            f"expected an array of shape (channels, frames), or (frames,) for mono, "
            f"got shape {array.shape}"
        )
    elif 1 <= array.shape[1] < array.shape[0] and (
        array.shape[1] <= max(inputs_of(), 1) < array.shape[0]
    ):
        array, transposed = array.T, True
    return np.ascontiguousarray(array, dtype=np.float32), mono, transposed


# The longest system exclusive message carried, F0 to F7: the host library's bound.
MAX_SYSEX_BYTES = 65536


def check_sysex(data):
    """ValueError unless `data` is one system exclusive message: F0, data bytes 0 to 127, F7,
    at most MAX_SYSEX_BYTES in all (mido's sysex messages give theirs so)."""
    if len(data) < 2 or data[-1] != 0xF7:
        raise ValueError(f"a system exclusive message ends with F7, not {data[-1:]!r}")
    if len(data) > MAX_SYSEX_BYTES:
        raise ValueError(
            f"a system exclusive message has at most {MAX_SYSEX_BYTES} bytes, got {len(data)}"
        )
    if any(b > 0x7F for b in data[1:-1]):
        raise ValueError("a system exclusive message's data bytes are 0 to 127")


def midi_messages(midi, sample_rate):
    """(frame, bytes) for each message of `midi`: (bytes, seconds) tuples or mido messages,
    their times seconds from the start, as pedalboard reads them. ValueError for a message
    without a status byte, a data byte over 127, or times that look like deltas."""
    events, times = [], []
    for item in midi:
        if hasattr(item, "bytes") and hasattr(item, "time"):  # a mido message
            if getattr(item, "is_meta", False):
                continue
            data, seconds = bytes(item.bytes()), item.time
        elif isinstance(item, (tuple, list)) and len(item) == 2:
            data, seconds = item
            try:
                data = bytes(data)
            except (TypeError, ValueError) as error:
                raise ValueError(f"a MIDI message's bytes are 0 to 255, not {data!r}") from error
        else:
            raise TypeError(
                "a MIDI message is a (bytes, seconds) tuple or a mido message, "
                f"not {type(item).__name__}"
            )
        if data[:1] == b"\xf0":
            check_sysex(data)
            times.append(seconds)
            events.append((frame_at(seconds, sample_rate), data))
            continue
        if not 1 <= len(data) <= 4:
            raise ValueError(
                f"a MIDI message has 1 to 4 bytes, or is a system exclusive message from F0 "
                f"to F7; got {len(data)} bytes"
            )
        if data[0] < 0x80:
            raise ValueError(f"a MIDI message starts with a status byte (0x80 on), not {data!r}")
        if any(b > 0x7F for b in data[1:]):
            raise ValueError(f"a MIDI message's data bytes are 0 to 127, not {data!r}")
        times.append(seconds)
        events.append((frame_at(seconds, sample_rate), data))
    # pedalboard's check for delta times given as times from the start.
    if len(times) > 100 and len(set(times)) > 1:
        time, count = _collections.Counter(times).most_common(1)[0]
        if count > 100:
            raise ValueError(
                f"MIDI times are seconds from the start of the render; {count} events at "
                f"{time} suggest delta times (as a mido track holds them, in ticks): convert "
                f"them to absolute seconds first, or give the MIDI file's path"
            )
    return events


def fit_channels(output, num_channels, plugin_name):
    """The output with `num_channels` channels: its own, one (the channels averaged) or the
    mono output repeated; ValueError for any other count, as pedalboard refuses it."""
    if num_channels is None:
        return output
    if isinstance(num_channels, (bool, np.bool_)) or not isinstance(
        num_channels, (int, np.integer)
    ):
        raise TypeError(f"num_channels must be an integer, not {num_channels!r}")
    have = output.shape[0]
    if num_channels == have:
        return output
    if num_channels == 1:
        return np.ascontiguousarray(output.mean(axis=0, keepdims=True, dtype=np.float32))
    if have == 1 and num_channels > 1:
        return np.ascontiguousarray(np.repeat(output, num_channels, axis=0))
    raise ValueError(
        f"plug-in {plugin_name!r} produces {have}-channel output, but {num_channels} channels "
        f"of output were requested"
    )


def tail_setting(tail, has_audio_or_duration):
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


def automation_points(key, points, sample_rate, frames, buffer_size):
    """(frame, value) for one parameter's automation: (seconds, value) pairs, or a 1-D array of
    values per frame (as many as `frames`) or per block of `buffer_size` frames, of which only
    the values that change are kept. ValueError for a value outside 0 to 1."""
    if isinstance(points, np.ndarray):
        values = np.asarray(points, dtype=np.float64)
        if values.ndim != 1:
            raise ValueError(f"automation of {key!r} as an array is 1-D, not {values.shape}")
        step = 1 if len(values) == frames else buffer_size
        if len(values) and not (np.all(values >= 0.0) and np.all(values <= 1.0)):
            raise ValueError(f"an automation value lies between 0 and 1 ({key!r})")
        changed = np.flatnonzero(np.diff(values, prepend=np.nan) != 0)
        return [(int(i) * step, float(values[i])) for i in changed]
    result = []
    for seconds, value in points:
        value = float(value)
        if not 0.0 <= value <= 1.0:
            raise ValueError(f"an automation value lies between 0 and 1, not {value!r} ({key!r})")
        result.append((frame_at(seconds, sample_rate), value))
    return result


# The figures that are counts over a render, which a streaming call's figures subtract.
_COUNTS = ("frames_in", "frames_out", "cpu_seconds", "late_events", "past_max_length")
_NODE_COUNTS = ("cpu_seconds", "events_delivered", "midi_out_events", "midi_out_dropped",
                "non_finite_samples")


def call_figures(before, after):
    """The figures of one streaming call: `after` less `before` where the call went on from
    the call before (`before`: the stream's figures after it), with the whole stream's under
    "stream"."""
    if before is None:
        return dict(after, stream=dict(after))
    result = dict(after)
    for key in _COUNTS:
        result[key] = after[key] - before[key]
    nodes = []
    for was, now in zip(before["nodes"], after["nodes"]):
        node = dict(now)
        for key in _NODE_COUNTS:
            node[key] = now[key] - was[key]
        nodes.append(node)
    result["nodes"] = nodes
    result["stream"] = after
    return result
