"""Isolated plug-ins from Python: load_plugin(path, isolated=True) gives the same calls and the
same samples as the in-process plug-in; a worker that crashes or hangs raises PluginCrashed
(a PluginError) with the signal and the call, the interpreter lives on and a new load works;
render_many renders a job list where some jobs crash or hang, writing every good one and
recording every bad one.

The dying test plug-in and the worker come from the build (NUV_DYING, NUV_VST2_WORKER).
"""
import os

import numpy as np
import pytest

import nuvhost
from conftest import gone, plugin_path

DYING = os.environ.get("NUV_DYING")
pytestmark = pytest.mark.skipif(not DYING, reason="the dying test plug-in is not given")
FAULT = 2  # the dying plug-in's Fault parameter: value fault / 32


def noise(frames=24000, seed=1):
    return (np.random.default_rng(seed).standard_normal((2, frames)) * 0.1).astype(np.float32)


def test_the_same_calls_and_samples_as_in_process(tmp_path):
    here = nuvhost.load_plugin(DYING)
    there = nuvhost.load_plugin(DYING, isolated=True)
    assert there.name == here.name and there.num_inputs == here.num_inputs == 2
    assert list(there.parameters) == list(here.parameters)
    assert there.program_names == here.program_names
    for plugin in (here, there):
        plugin.parameters["Gain"].value = 0.3
        plugin.program = 1
    assert there.parameters["Gain"].value == here.parameters["Gain"].value
    assert there.parameters["Gain"].display == here.parameters["Gain"].display
    assert there.state == here.state
    there.save_preset(tmp_path / "p.fxp")
    here.load_preset(tmp_path / "p.fxp")
    there.state = here.state
    dry = noise()
    automation = {"Gain": [(0.1, 0.9), (0.3, 0.1)]}
    wet_here = here(dry, 48000, buffer_size=100, automation=automation)
    wet_there = there(dry, 48000, buffer_size=100, automation=automation)
    assert wet_there.shape == wet_here.shape
    assert np.array_equal(wet_there, wet_here)
    assert np.abs(wet_here).sum() > 100
    assert there.last_render["nodes"][0]["latency"] == 17


def test_a_chain_of_isolated_real_plugins_equals_the_in_process_chain():
    eq = plugin_path("3BandEQ-vst.so")
    dry = noise(48000)
    chains = []
    for isolated in (False, True):
        first = nuvhost.load_plugin(eq, isolated=isolated)
        second = nuvhost.load_plugin(DYING, isolated=isolated)
        first.parameters[0].value = 0.9
        chains.append(nuvhost.Chain([first, second]))
    outputs = [chain(dry, 48000) for chain in chains]
    assert np.array_equal(outputs[0], outputs[1])
    assert np.abs(outputs[0]).sum() > 100


def test_a_chain_mixes_isolated_and_in_process_plugins():
    eq = plugin_path("3BandEQ-vst.so")
    dry = noise(48000)
    in_process = nuvhost.Chain([nuvhost.load_plugin(eq), nuvhost.load_plugin(DYING),
                                nuvhost.load_plugin(eq)])
    first, middle, last = (nuvhost.load_plugin(eq), nuvhost.load_plugin(DYING, isolated=True),
                           nuvhost.load_plugin(eq))
    mixed = nuvhost.Chain([first, middle, last])
    expected = in_process(dry, 48000, buffer_size=64)
    assert np.array_equal(mixed(dry, 48000, buffer_size=64), expected)
    assert mixed.last_render["nodes"][1]["latency"] == 17
    # The in-process plug-ins render alone and in other chains as before, after a crash too.
    alone = first(dry, 48000)
    assert np.array_equal(alone, nuvhost.load_plugin(eq)(dry, 48000))
    middle.parameters["Fault"].value = 2 / 32
    with pytest.raises(nuvhost.PluginCrashed) as raised:
        mixed(dry, 48000)
    assert raised.value.signal == 6
    assert np.array_equal(nuvhost.Chain([first, last])(dry, 48000),
                          nuvhost.Chain([nuvhost.load_plugin(eq), nuvhost.load_plugin(eq)])(dry, 48000))


def test_pedalboards_calls_on_an_isolated_plugin():
    """Attribute parameters, load_plugin's parameter_values, positional calls, an automation
    array and reset() work on an isolated plug-in as in process; so do a stream through its
    latency of 17 frames ended by flush(), midi_output=True and a key that nothing takes, in a
    mixed chain too."""
    here = nuvhost.load_plugin(DYING, parameter_values={"gain_x": 0.25})
    there = nuvhost.load_plugin(DYING, parameter_values={"gain_x": 0.25}, isolated=True)
    assert there.gain_x == here.gain_x == pytest.approx(0.25, abs=0.005)
    dry = noise(4800)
    gain = np.linspace(0.0, 1.0, 4800)
    wet_there = there(dry, 48000, 256, automation={"Gain": gain})
    assert np.array_equal(wet_there, here(dry, 48000, 256, automation={"Gain": gain}))
    there.gain_x = 0.5
    there.reset()
    assert isinstance(there._handle, nuvhost._native.IsolatedPlugin) and there.gain_x == 0.5
    here.gain_x = 0.5
    eq = plugin_path("3BandEQ-vst.so")
    pairs = [(here, there), (nuvhost.Chain([nuvhost.load_plugin(eq), here]),
                             nuvhost.Chain([nuvhost.load_plugin(eq), there]))]
    for in_process, isolated in pairs:
        whole = in_process(dry, 48000, 256)
        parts = [isolated(dry[:, i : i + 1000], 48000, 256, reset=False) for i in range(0, 4800, 1000)]
        assert parts[0].shape[1] == 1000 - 17  # the latency comes out at the flush
        streamed = np.concatenate(parts + [isolated.flush()], axis=1)
        assert np.array_equal(streamed, whole)
        audio, events = isolated(dry, 48000, midi_output=True)
        assert np.array_equal(audio, whole) and events == []
        with pytest.raises(ValueError, match="key inputs"):
            isolated(dry, 48000, sidechain=dry)
    half = nuvhost.load_plugin(DYING, parameter_values={"gain_x": 0.5})
    assert np.array_equal(there(dry, 48000, 256), half(dry, 48000, 256))


DEATHS = [
    (1, 11, False),  # SIGSEGV in processReplacing
    (2, 6, False),  # SIGABRT
    (3, 7, False),  # SIGBUS
    (4, None, False),  # exit(0)
    (9, None, True),  # an endless loop: a hang
]


@pytest.mark.parametrize("fault,signal,hang", DEATHS)
def test_a_death_raises_plugin_crashed_and_the_interpreter_lives_on(fault, signal, hang):
    plugin = nuvhost.load_plugin(DYING, isolated=True)
    pid = plugin.worker_pid
    assert pid > 0
    plugin.parameters["Fault"].value = fault / 32
    with pytest.raises(nuvhost.PluginCrashed) as raised:
        plugin(noise(), 48000)
    error = raised.value
    assert isinstance(error, nuvhost.PluginError)
    assert error.signal == signal and error.hang == hang and error.call == "process"
    assert 'plug-in "Dying"' in str(error)
    assert plugin.crashed
    assert gone(pid)
    # Later calls fail the same way; a new load works.
    with pytest.raises(nuvhost.PluginCrashed):
        plugin.parameters["Gain"].value
    again = nuvhost.load_plugin(DYING, isolated=True)
    assert np.abs(again(noise(), 48000)).sum() > 100


def test_a_crash_at_load_is_plugin_crashed(monkeypatch):
    monkeypatch.setenv("NUV_DYING_FAULT", "5")  # _exit in effOpen
    with pytest.raises(nuvhost.PluginCrashed) as raised:
        nuvhost.load_plugin(DYING, isolated=True)
    assert raised.value.call == "load"
    with pytest.raises(nuvhost.LoadError):
        nuvhost.load_plugin(os.environ.get("NUV_PROBE_NOENTRY") or "/dev/null", isolated=True)


def test_render_many_writes_every_good_job_and_records_every_bad_one(tmp_path):
    jobs = []
    for i in range(100):
        fault = 1 if i % 25 == 7 else 9 if i == 50 else 0
        np.save(tmp_path / f"in{i}.npy", noise(4800, seed=i))
        jobs.append({
            "plugins": [{"path": DYING, "parameters": {"Gain": 0.25, "Fault": fault / 32}}],
            "input": tmp_path / f"in{i}.npy",
            "sample_rate": 48000,
            "output": tmp_path / f"out{i}.{'wav' if i % 2 else 'npy'}",
        })
    records = nuvhost.render_many(jobs, workers=4)
    bad = [r for r in records if not r["ok"]]
    assert [r["job"] for r in records] == list(range(100))
    assert sorted(r["job"] for r in bad) == [7, 32, 50, 57, 82]
    for record in bad:
        assert record["plugin"] == DYING and record["call"] == "process"
        assert (record["hang"], record["signal"]) == ((True, None) if record["job"] == 50 else (False, 11))
        assert not os.path.exists(record["output"])
    for record in records:
        if record["ok"]:
            assert os.path.exists(record["output"])
    expected = nuvhost.load_plugin(DYING)
    expected.parameters["Gain"].value = 0.25
    wet = expected(noise(4800, seed=0), 48000)
    assert np.array_equal(np.load(tmp_path / "out0.npy"), wet)
    assert sorted(os.listdir(tmp_path)) == sorted(
        [f"in{i}.npy" for i in range(100)] + [os.path.basename(r["output"]) for r in records if r["ok"]])


@pytest.mark.parametrize("rate", [96000, 22050])
def test_an_isolated_dpf_instrument_plays_at_the_render_rate(rate):
    # DPF builds its processing at effOpen, at the rate the host answers then; a worker whose
    # host kept its own rate would play Nekobi's note 60 at the wrong pitch.
    nekobi = plugin_path("Nekobi-vst.so")
    midi = [(b"\x90\x3c\x64", 0.0), (b"\x80\x3c\x00", 0.5)]
    here = nuvhost.load_plugin(nekobi)(midi, sample_rate=rate, duration=1.0)
    there = nuvhost.load_plugin(nekobi, isolated=True)(midi, sample_rate=rate, duration=1.0)
    assert np.array_equal(there, here)
    spectrum = np.abs(np.fft.rfft(there[0] * np.hanning(there.shape[1])))
    pitch = np.argmax(spectrum) * rate / there.shape[1]
    assert abs(pitch - 261.6) < 2.0, pitch
