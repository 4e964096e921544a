"""What a render through nuvhost is held to: max_length refused before anything renders (frames
near the end of int64 included), non-finite samples counted per plug-in and channel in
last_render, and Python threads that keep running while a new engine waits for a render on
another thread."""
import ctypes
import os
import struct
import threading
import time

import numpy as np
import pytest

import nuvhost
from conftest import plugin_path

RATE = 48000


def midi_file(path, division, track):
    """A format-0 file of one track holding `track`, the bytes after the track header."""
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


NOTE = b"\x90\x3c\x64"


# (case, keyword arguments of process, what the refusal names); the input array, when one is
# given, is 2 s of silence.
LONG_CASES = [
    ("input", dict(with_input=True, max_length=1.5), r"the input lasts 2 s, longer than "
     r"max_length=1\.5 s \(72000 frames\)"),
    ("duration", dict(duration=100.0, max_length=50.0), r"the duration lasts 100 s, longer "
     r"than max_length=50 s"),
    ("midi message", dict(midi=[(NOTE, 30.0)], max_length=20.0, duration=None),
     r"a MIDI message at 30 s lies past max_length=20 s"),
    ("midi message near the end of int64", dict(midi=[(NOTE, 1.9e14)]), r"a MIDI message at 1\.9e\+14 s lies past max_length=86400 s"),
    ("fixed tail", dict(with_input=True, tail=5.0, max_length=6.0),
     r"the content with its tail lasts 7 s"),
    ("default 24 hours", dict(duration=86401.0), r"the duration lasts 86401 s, longer than "
     r"max_length=86400 s"),
]


@pytest.mark.parametrize("case, kwargs, reason", LONG_CASES, ids=[c[0] for c in LONG_CASES])
def test_a_render_longer_than_max_length_is_refused_before_it_starts(case, kwargs, reason):
    kwargs = dict(kwargs)
    audio = np.zeros((2, 2 * RATE), dtype=np.float32) if kwargs.pop("with_input", False) else None
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so" if audio is None else
                                         "3BandEQ-vst.so")) as plugin:
        with pytest.raises(ValueError, match=reason):
            plugin.process(audio, sample_rate=RATE, **kwargs)
        assert plugin.last_render is None  # nothing rendered


def test_a_midi_file_of_77_hours_or_automation_a_million_seconds_out_is_refused(tmp_path):
    hours = tmp_path / "hours.mid"
    midi_file(hours, 480, bytes([0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00]))
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        with pytest.raises(ValueError, match=r"the MIDI file lasts 279620\.266 s, longer "
                                             r"than max_length=86400 s"):
            synth(midi=str(hours), sample_rate=44100)
    audio = np.zeros((2, 6 * RATE), dtype=np.float32)
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq:
        with pytest.raises(ValueError, match=r"an automation point at 1000000 s lies past"):
            eq(audio, sample_rate=RATE, automation={0: [(1000000.0, 0.5)]})
        # Within max_length the same render is whole, exactly as long as its input.
        assert eq(audio, sample_rate=RATE, max_length=6.0).shape == (2, 6 * RATE)


def test_streaming_is_held_to_max_length_from_the_streams_start():
    chunk = np.zeros((2, RATE), dtype=np.float32)
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq:
        for _ in range(3):
            eq(chunk, sample_rate=RATE, reset=False, max_length=3.0)
        with pytest.raises(ValueError, match=r"the input lasts 4 s, longer than max_length=3 s"):
            eq(chunk, sample_rate=RATE, reset=False, max_length=3.0)


def probe_pass_through():
    """The probe as a stereo effect that passes its input on, or a skip."""
    if not (os.environ.get("NUV_PROBE") and os.environ.get("NUV_PROBE_SCRIPT")):
        pytest.skip("the probe plug-in is not built")
    script = ctypes.CDLL(os.environ["NUV_PROBE_SCRIPT"])
    assert script.ProbeScriptThrowingEffect(os.environ["NUV_PROBE"].encode(), 0) == 0
    return os.environ["NUV_PROBE"]


# (case, samples set into a stereo input as (channel, frame, value), counts per channel, frame)
NON_FINITE_CASES = [
    ("none", [], [0, 0], -1),
    ("finite extremes", [(0, 5, 3.4e38), (1, 6, -3.4e38), (0, 7, 1e-45)], [0, 0], -1),
    ("nan", [(0, 1234, np.nan)], [1, 0], 1234),
    ("infinities and nan", [(1, 700, np.inf), (0, 3999, -np.inf), (1, 701, np.nan)], [1, 2], 700),
]


@pytest.mark.parametrize("case, samples, counts, first", NON_FINITE_CASES,
                         ids=[c[0] for c in NON_FINITE_CASES])
def test_non_finite_samples_are_counted_per_plugin_and_channel(case, samples, counts, first):
    path = probe_pass_through()
    audio = np.full((2, 4000), 0.5, dtype=np.float32)
    for channel, frame, value in samples:
        audio[channel, frame] = value
    with nuvhost.load_plugin(path) as probe:
        out = probe(audio, sample_rate=RATE, buffer_size=512)
        node = probe.last_render["nodes"][0]
    assert node["non_finite"] == counts
    assert node["non_finite_samples"] == sum(counts)
    assert node["non_finite_frame"] == first
    # The samples pass on as they are: what to do with them is the caller's decision.
    np.testing.assert_array_equal(out, audio)


def ticks_while_a_new_engine_waits(busy, fresh, block):
    """Renders `busy` long on a thread and, once it is busy, `fresh` for the first time at
    `block` frames (a new engine); the ticks of a ticker thread during that call that fell
    while the long render still ran."""
    long_input = np.zeros((2, RATE * 180), dtype=np.float32)  # MVerb: about half a second
    short = np.zeros((2, 64), dtype=np.float32)
    busy(short, sample_rate=RATE)  # its engine made: the long render starts at once
    finished, stop, ticks = threading.Event(), threading.Event(), []

    def render_long():
        while True:  # the check below may find it idle with a short render first
            try:
                busy(long_input, sample_rate=RATE)
                break
            except RuntimeError:
                continue
        finished.set()

    def tick():
        while not stop.is_set():
            ticks.append(finished.is_set())
            time.sleep(0.005)

    worker = threading.Thread(target=render_long)
    ticker = threading.Thread(target=tick)
    worker.start()
    # Until the long render holds the plug-in: a second render of it is refused.
    while True:
        try:
            busy(short, sample_rate=RATE)
        except RuntimeError:
            break
    ticker.start()
    before = len(ticks)
    fresh(short, sample_rate=RATE, buffer_size=block)  # waits for the long render's end
    during = ticks[before:]
    worker.join()
    stop.set()
    ticker.join()
    return during.count(False)


def test_python_threads_run_while_a_new_engine_waits_for_another_render():
    """A plug-in's first render at a block size makes an engine, which waits for the renders
    on other threads to end. It waits without the GIL: a ticker thread goes on ticking. Holding
    the GIL, it stopped every Python thread until the other render ended: no tick fell in the
    wait (a tick or two might slip into the moment between the long render's end and its
    thread marking it). The new engine may find the lock free just before the long render
    takes it: then it does not wait, and the case is tried again at another block size."""
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as busy, nuvhost.load_plugin(
        plugin_path("3BandEQ-vst.so")
    ) as fresh:
        counts = []
        for block in [256, 320, 384, 448, 512]:
            counts.append(ticks_while_a_new_engine_waits(busy, fresh, block))
            if counts[-1] >= 10:
                break
    assert counts[-1] >= 10, f"ticks during each wait: {counts}"
