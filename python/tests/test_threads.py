"""Threads and the interpreter's exit: a daemon thread that renders or waits when the interpreter
exits, the calls that wait for a render on another thread and those that run beside it, and the
waits for a render during which the other Python threads run on."""
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import nuvhost
from conftest import plugin_path

RATE = 48000
# A render of two minutes of audio through MVerb takes a few tenths of a second; a render of 64
# frames marks last_render, so that a test can tell which of the two ended last.
LONG = np.zeros((2, RATE * 120), dtype=np.float32)
SHORT = np.zeros((2, 64), dtype=np.float32)


class LongRender:
    """A render of LONG through `plugin` on a thread of its own, seen running on entry: a short
    render of this thread is refused as long as it runs."""

    def __init__(self, plugin):
        self.plugin = plugin
        self.thread = threading.Thread(target=self._render)

    def _render(self):
        # The short renders below may hold the plug-in for a moment: try again.
        while True:
            try:
                self.plugin(LONG, sample_rate=RATE)
                return
            except RuntimeError:
                continue

    def __enter__(self):
        self.thread.start()
        while self.thread.is_alive():
            try:
                self.plugin(SHORT, sample_rate=RATE)
            except RuntimeError:
                return self
        pytest.fail("the long render ended before it was seen running")

    def __exit__(self, *exc):
        self.thread.join()
        return False


def last_frames(plugin):
    return plugin.last_render["frames_in"]


# Each call that reads or changes the plug-in's state, programs, presets or banks: it claims
# the plug-in and so returns only once a render on another thread has ended.
CLAIMED = [
    ("set state", lambda p, t: setattr(p, "state", t["state"])),
    ("get state", lambda p, t: p.state),
    ("set program", lambda p, t: setattr(p, "program", 0)),
    ("get program", lambda p, t: p.program),
    ("program names", lambda p, t: p.program_names),
    ("load preset", lambda p, t: p.load_preset(t["dir"] / "p.fxp")),
    ("save preset", lambda p, t: p.save_preset(t["dir"] / "q.fxp")),
    ("load bank", lambda p, t: p.load_bank(t["dir"] / "b.fxb")),
    ("save bank", lambda p, t: p.save_bank(t["dir"] / "c.fxb")),
    ("tail size", lambda p, t: p.tail_size),
]


@pytest.mark.parametrize("label,call", CLAIMED, ids=[c[0] for c in CLAIMED])
def test_a_state_call_waits_for_the_render_on_another_thread(tmp_path, label, call):
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        reverb.save_preset(tmp_path / "p.fxp")
        reverb.save_bank(tmp_path / "b.fxb")
        things = {"dir": tmp_path, "state": reverb.state}
        reverb(SHORT, sample_rate=RATE)
        with LongRender(reverb):
            call(reverb, things)
            # The call returned once the render had ended: its figures are the last ones.
            assert last_frames(reverb) == LONG.shape[1]


# Plain parameter calls run beside the render, as VST2 allows: they return while it runs.
BESIDE = [
    ("set parameter", lambda p: setattr(p.parameters["Mix"], "value", 0.3)),
    ("get parameter", lambda p: p.parameters["Mix"].value),
    ("parameter display", lambda p: p.parameters["Mix"].display),
    ("facts", lambda p: (p.name, p.num_inputs, p.latency, len(p.parameters))),
]


@pytest.mark.parametrize("label,call", BESIDE, ids=[c[0] for c in BESIDE])
def test_a_parameter_call_runs_beside_the_render(label, call):
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        reverb(SHORT, sample_rate=RATE)
        with LongRender(reverb):
            call(reverb)
            assert last_frames(reverb) == SHORT.shape[1]  # the render still runs


# Each call that waits for the process-wide lifecycle lock, which a render shares.
LIFECYCLE = [
    ("load_plugin", lambda others: others.append(nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")))),
    ("close", lambda others: others.pop().close()),
]


@pytest.mark.parametrize("label,wait", LIFECYCLE, ids=[c[0] for c in LIFECYCLE])
def test_other_threads_run_while_a_load_or_close_waits_for_a_render(label, wait):
    others = [nuvhost.load_plugin(plugin_path("3BandEQ-vst.so"))]
    ticks, inside, stop = [0], [False], threading.Event()
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        reverb(SHORT, sample_rate=RATE)

        def tick():
            # A tick counts while the call waits and the render has not ended.
            while not stop.is_set():
                if inside[0] and last_frames(reverb) == SHORT.shape[1]:
                    ticks[0] += 1
                time.sleep(0.001)

        ticker = threading.Thread(target=tick)
        try:
            with LongRender(reverb):
                ticker.start()
                inside[0] = True
                wait(others)
                inside[0] = False
                assert last_frames(reverb) == LONG.shape[1]  # the call waited for the render
        finally:
            # Also when a check above fails: a ticker left running keeps the interpreter from
            # exiting, and the failure would show only as a hang.
            stop.set()
            if ticker.is_alive():
                ticker.join()
    for other in others:
        other.close()
    # With the GIL held while waiting, at most a tick or two slip in at the call's edges.
    assert ticks[0] >= 10, f"the ticker ticked {ticks[0]} times while the call waited"


EXIT_SCRIPT = """
import sys, threading, numpy as np, nuvhost
reverb = nuvhost.load_plugin(sys.argv[1])
audio = np.zeros((2, 48000 * 120), dtype=np.float32)
blob = reverb.state

def render():
    while True:
        try:
            reverb(audio, sample_rate=48000)
        except RuntimeError:
            pass

def set_state():
    while True:
        reverb.state = blob

def load():
    while True:
        nuvhost.load_plugin(sys.argv[1]).close()

threading.Thread(target=render, daemon=True).start()
while True:
    try:
        reverb(audio[:, :64], sample_rate=48000)
    except RuntimeError:
        break
if sys.argv[2] != "render":
    threading.Thread(target={"state": set_state, "load": load}[sys.argv[2]], daemon=True).start()
print("exiting while a daemon thread renders")
"""


# What the daemon threads do as the interpreter exits: render, and beside a render wait to set
# the state or to load a plug-in.
@pytest.mark.parametrize("mode", ["render", "state", "load"])
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_renders(mode):
    reverb = plugin_path("MVerb-vst.so")
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, reverb, mode],
                             capture_output=True, text=True, timeout=120)
        assert "terminate called" not in run.stderr, run.stderr[-3000:]
        assert run.returncode == 0, run.stderr[-3000:]
        assert "exiting while a daemon thread renders" in run.stdout
