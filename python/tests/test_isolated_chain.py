"""A chain in one worker from Python: load_chain(paths, isolated=True) renders the same samples
as the chain in process, through one worker process; each plug-in keeps its own calls; a crash
of the middle plug-in raises PluginCrashed naming it by its place; the plug-ins render only
together, as loaded; reset() loads them into a new worker with their programs and states.

The dying test plug-in and the worker come from the build (NUV_DYING, NUV_VST2_WORKER).
"""
import os

import numpy as np
import pytest

import nuvhost
from conftest import gone, plugin_path

DYING = os.environ.get("NUV_DYING")
pytestmark = pytest.mark.skipif(not DYING, reason="the dying test plug-in is not given")


def noise(frames=48000, seed=3):
    return (np.random.default_rng(seed).standard_normal((2, frames)) * 0.1).astype(np.float32)


@pytest.mark.parametrize("buffer_size", [512, 64])
def test_a_chain_of_real_plugins_in_one_worker_equals_the_chain_in_process(buffer_size):
    paths = [plugin_path("3BandEQ-vst.so"), plugin_path("lsp-plugins/compressor-stereo.so"),
             plugin_path("MVerb-vst.so")]
    dry = noise()
    outputs = []
    for isolated in (False, True):
        chain = nuvhost.load_chain(paths, isolated=isolated)
        assert [getattr(plugin, "isolated", False) for plugin in chain] == [isolated] * 3
        chain[0].parameters[0].value = 0.9
        chain[2].parameters[0].value = 0.3
        automation = {(1, 0): [(0.2, 0.1), (0.6, 0.8)], (2, 1): [(0.4, 0.7)]}
        outputs.append(chain(dry, 48000, buffer_size=buffer_size, automation=automation))
        if isolated:
            pids = {plugin.worker_pid for plugin in chain}
            assert len(pids) == 1 and pids.pop() > 0  # one worker for the three
            # The chain is one node, named by its first plug-in.
            assert [node["name"] for node in chain.last_render["nodes"]] == ["3 Band EQ"]
    assert outputs[0].shape == outputs[1].shape
    assert np.array_equal(outputs[0], outputs[1])
    assert np.abs(outputs[0]).sum() > 100


def test_each_plugin_of_the_chain_answers_for_itself(tmp_path):
    chain = nuvhost.load_chain([DYING, DYING, DYING], isolated=True)
    first, middle, last = chain
    middle.parameters["Gain"].value = 0.25
    last.program = 2
    assert middle.parameters["Gain"].value == 0.25
    assert first.parameters["Gain"].value == 0.5 and last.parameters["Gain"].value == 0.5
    assert (first.program, middle.program, last.program) == (0, 0, 2)
    middle.save_preset(tmp_path / "m.fxp")
    first.load_preset(tmp_path / "m.fxp")
    assert first.parameters["Gain"].value == 0.25
    assert first.num_inputs == middle.num_inputs == last.num_outputs == 2
    # 0.5 through gains of 2 x 0.25, 2 x 0.25 and 2 x 0.5. The dying plug-in reports a latency
    # of 17 frames but has none: the compensated output ends in the three latencies' silence.
    out = chain(np.full((2, 4800), 0.5, dtype=np.float32), 48000, tail=0)
    assert out.shape == (2, 4800)
    assert np.all(out[:, : 4800 - 3 * 17] == np.float32(0.5 * 0.5 * 0.5 * 1.0))
    assert np.all(out[:, 4800 - 3 * 17 :] == 0)
    assert chain.last_render["nodes"][0]["latency"] == 3 * 17


def test_a_crash_of_the_middle_plugin_names_it():
    chain = nuvhost.load_chain([DYING, DYING, DYING], isolated=True)
    pid = chain[0].worker_pid
    chain[1].parameters["Fault"].value = 1 / 32  # a segmentation fault in its next block
    with pytest.raises(nuvhost.PluginCrashed) as raised:
        chain(noise(4800), 48000)
    assert raised.value.signal == 11 and raised.value.call == "process"
    assert raised.value.reason.startswith('plug-in "Dying" (2 of 3 in the chain) crashed in ')
    assert all(plugin.crashed for plugin in chain)
    with pytest.raises(nuvhost.PluginCrashed):
        chain[2].parameters["Gain"].value = 0.1
    assert gone(pid)
    again = nuvhost.load_chain([DYING, DYING, DYING], isolated=True)
    assert np.abs(again(noise(4800), 48000)).sum() > 10


def test_the_plugins_render_only_together_as_loaded(tmp_path):
    chain = nuvhost.load_chain([DYING, DYING], isolated=True)
    dry = noise(4800)
    with pytest.raises(ValueError, match="render together"):
        chain[0](dry, 48000)
    with pytest.raises(ValueError, match="render together"):
        nuvhost.Chain([chain[1], chain[0]])(dry, 48000)
    with pytest.raises(ValueError, match="render together"):
        nuvhost.Chain([chain[0], chain[1], nuvhost.load_plugin(DYING, isolated=True)])(dry, 48000)
    assert chain(dry, 48000).shape[0] == 2
    junk = tmp_path / "junk.so"
    junk.write_bytes(b"not a plug-in")
    with pytest.raises(nuvhost.LoadError, match=r'junk\.so" \(2 of 2 in the chain\)'):
        nuvhost.load_chain([DYING, junk], isolated=True)


def test_reset_loads_the_chain_into_a_new_worker_with_its_state():
    chain = nuvhost.load_chain([plugin_path("MVerb-vst.so"), DYING], isolated=True)
    chain[1].parameters["Gain"].value = 0.3
    chain[1].program = 2
    impulse = np.zeros((2, 24000), dtype=np.float32)
    impulse[:, 0] = 1.0
    first = chain(impulse, 48000, tail=0)
    pid = chain[0].worker_pid
    chain.reset()
    assert chain[0].worker_pid == chain[1].worker_pid != pid
    assert chain[1].parameters["Gain"].value == pytest.approx(0.3)
    assert chain[1].program == 2
    assert np.array_equal(chain(impulse, 48000, tail=0), first)


def test_the_worker_ends_when_the_last_plugin_of_the_chain_closes():
    chain = nuvhost.load_chain([DYING, DYING], isolated=True)
    pid = chain[0].worker_pid
    chain[0].close()
    assert chain[1].worker_pid == pid and not gone(pid, 0.2)
    assert chain[1].parameters["Gain"].value == 0.5
    chain[1].close()
    assert gone(pid)


def test_render_many_renders_a_chain_job_in_one_worker_and_names_the_plugin_that_crashed(
        tmp_path):
    eq = plugin_path("3BandEQ-vst.so")
    jobs = []
    for i in range(12):
        fault = 1 if i in (3, 8) else 0
        jobs.append({
            "plugins": [eq, {"path": DYING, "parameters": {"Gain": 0.25, "Fault": fault / 32}},
                        eq],
            "input": noise(4800, seed=i),
            "sample_rate": 48000,
            "output": tmp_path / f"out{i}.npy",
        })
    records = nuvhost.render_many(jobs, workers=3)
    bad = [r for r in records if not r["ok"]]
    assert [r["job"] for r in bad] == [3, 8]
    for record in bad:
        assert record["plugin"] == DYING and record["signal"] == 11
        assert record["call"] == "process"
    expected = nuvhost.Chain([nuvhost.load_plugin(eq), nuvhost.load_plugin(DYING),
                              nuvhost.load_plugin(eq)])
    expected[1].parameters["Gain"].value = 0.25
    assert np.array_equal(np.load(tmp_path / "out0.npy"), expected(noise(4800, seed=0), 48000))
