"""A Standard MIDI File of timed messages: what the plug-ins sent out, to be kept or played."""
import os as _os
import struct as _struct
import tempfile as _tempfile

# 960 ticks a quarter note at 120 bpm: 1920 ticks a second.
_DIVISION = 960
_TEMPO = 500000  # microseconds a quarter note
_TICKS_PER_SECOND = _DIVISION * 1_000_000 / _TEMPO


def _variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def midi_file_bytes(events):
    """A format-0 file of (bytes, seconds) messages, in time order, at 120 bpm."""
    track = bytearray(b"\x00\xff\x51\x03" + _TEMPO.to_bytes(3, "big"))
    last = 0
    for data, seconds in sorted(events, key=lambda e: e[1]):
        data = bytes(data)
        sysex = len(data) >= 2 and data[0] == 0xF0 and data[-1] == 0xF7
        if not sysex and (not data or data[0] < 0x80 or data[0] >= 0xF0):
            continue  # channel messages belong in a track as they are, SysEx as F0 <length>
        tick = max(int(round(float(seconds) * _TICKS_PER_SECOND)), last)
        if sysex:
            data = b"\xf0" + _variable_length(len(data) - 1) + data[1:]
        track += _variable_length(tick - last) + data
        last = tick
    track += b"\x00\xff\x2f\x00"
    header = b"MThd" + _struct.pack(">IHHH", 6, 0, 1, _DIVISION)
    return header + b"MTrk" + _struct.pack(">I", len(track)) + bytes(track)


def write_midi_file(path, events):
    """Writes (bytes, seconds) messages as a Standard MIDI File (format 0, 120 bpm; SysEx from F0
    to F7 as F0 events, other system messages left out), replacing
    the file at `path` whole or not at all."""
    path = _os.fspath(path)
    data = midi_file_bytes(events)
    folder = _os.path.dirname(_os.path.abspath(path))
    handle, temporary = _tempfile.mkstemp(prefix=".midi-", dir=folder)
    try:
        with _os.fdopen(handle, "wb") as file:
            file.write(data)
        _os.replace(temporary, path)
    except BaseException:
        if _os.path.exists(temporary):
            _os.unlink(temporary)
        raise
