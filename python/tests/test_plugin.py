"""Loading, facts, parameters, presets, banks and state of real plug-ins, the documented errors,
lifetime and threads."""
import os
import threading

import numpy as np
import pytest

import nuvhost
from conftest import fresh_render, plugin_path

# Parameter names as the plug-ins give them, a value to set, and how the plug-in shows it.
PARAMETERS = [
    ("MVerb-vst.so", "Mix", 7, 0.25, "25.000000"),
    ("MVerb-vst.so", "Size", 5, 1.0, "100.000000"),
    ("3BandEQ-vst.so", "Low", 0, 0.5, "0.000000"),
]


@pytest.mark.parametrize("name,parameter,index,value,display", PARAMETERS)
def test_parameters_read_back(name, parameter, index, value, display):
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        params = plugin.parameters
        assert params.index_of(parameter) == index
        assert list(params)[index] == parameter and parameter in params
        params[parameter].value = value
        assert params[index].value == pytest.approx(value, abs=1e-6)
        assert params[parameter].name == parameter and params[parameter].index == index
        assert params[index].display == display
        params[index] = 0.0  # by index, through the mapping
        assert params[parameter].value == pytest.approx(0.0, abs=1e-6)


def test_facts_of_a_loaded_plugin():
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        assert (reverb.name, reverb.num_inputs, reverb.num_outputs) == ("MVerb", 2, 2)
        assert reverb.vendor and not reverb.is_instrument and reverb.latency == 0
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        assert synth.is_instrument and synth.wants_midi and synth.num_inputs == 0


# Without chunks (DPF) and with them (LSP); Dragonfly is left out: its modulation is random.
PRESET_PLUGINS = ["MVerb-vst.so", "3BandEQ-vst.so", "lsp-plugins/compressor-stereo.so"]


def scatter(plugin):
    for i in range(len(plugin.parameters)):
        plugin.parameters[i].value = (i * 0.37 + 0.1) % 1.0


# Each way of carrying the settings of one instance to a newly loaded one.
CARRIERS = [
    ("preset", lambda p, t: p.save_preset(t / "p.fxp"), lambda p, t: p.load_preset(t / "p.fxp")),
    ("bank", lambda p, t: p.save_bank(t / "b.fxb"), lambda p, t: p.load_bank(t / "b.fxb")),
    ("state", lambda p, t: (t / "state").write_bytes(p.state),
     lambda p, t: setattr(p, "state", (t / "state").read_bytes())),
]


@pytest.mark.parametrize("name", PRESET_PLUGINS)
@pytest.mark.parametrize("label,save,load", CARRIERS, ids=[c[0] for c in CARRIERS])
def test_settings_round_trip_give_the_same_output(tmp_path, noise, name, label, save, load):
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        scatter(plugin)
        save(plugin, tmp_path)
        before = plugin(noise, sample_rate=48000)
        values = [plugin.parameters[i].value for i in range(len(plugin.parameters))]
    assert not np.array_equal(fresh_render(name, noise, sample_rate=48000), before)
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        load(plugin, tmp_path)
        np.testing.assert_array_equal(plugin(noise, sample_rate=48000), before)
        # LSP's chunk holds its controls' own values (a switch set to 0.1 comes back as 0): the
        # values are compared for the plug-ins that are saved value by value.
        if not name.startswith("lsp-plugins/"):
            assert [plugin.parameters[i].value for i in range(len(plugin.parameters))] == values


def not_elf(tmp_path):
    path = tmp_path / "text.so"
    path.write_text("not a shared object\n")
    return str(path)


# Each bad call, the exception it raises and what its message says.
ERRORS = [
    ("bad path", lambda t, p: nuvhost.load_plugin("/nonexistent/Nothing.so"),
     FileNotFoundError, "/nonexistent/Nothing.so"),
    ("no entry point", lambda t, p: nuvhost.load_plugin(os.environ["NUV_PROBE_NOENTRY"]),
     nuvhost.LoadError, "no entry point"),
    ("not a plug-in", lambda t, p: nuvhost.load_plugin(not_elf(t)), nuvhost.LoadError,
     "text.so.*(invalid ELF header|too short)"),
    ("integer samples", lambda t, p: p(np.zeros((2, 100), dtype=np.int16), sample_rate=48000),
     TypeError, "expected an array of floating-point samples .* got dtype int16"),
    ("wrong shape", lambda t, p: p(np.zeros((2, 2, 100), dtype=np.float32), sample_rate=48000),
     ValueError, r"expected an array of shape \(channels, frames\).*got shape \(2, 2, 100\)"),
    # (frames, channels) with more channels than the plug-in takes: the layout is not guessed.
    ("frames first", lambda t, p: p(np.zeros((4800, 3), dtype=np.float32), sample_rate=48000),
     ValueError, "4800 channels .* takes 2.*give its .T"),
    ("missing preset", lambda t, p: p.load_preset(t / "none.fxp"), FileNotFoundError,
     "none.fxp"),
    ("foreign preset", lambda t, p: p.load_preset(__file__), ValueError,
     "not a preset .* of the plug-in 'MVerb'"),
    ("unwritable preset", lambda t, p: p.save_preset(t / "no" / "dir.fxp"), FileNotFoundError,
     "dir.fxp"),
    ("unknown parameter", lambda t, p: p.parameters["Volume"], KeyError,
     "no parameter 'Volume'; the parameters are: Damping, Density"),
    ("value out of range", lambda t, p: setattr(p.parameters["Mix"], "value", 1.5), ValueError,
     "between 0 and 1"),
]


@pytest.mark.parametrize("label,call,error,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_raise_the_documented_exception(tmp_path, label, call, error, message):
    if label == "no entry point" and not os.environ.get("NUV_PROBE_NOENTRY"):
        pytest.skip("the probe without an entry point is not given")
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as plugin:
        with pytest.raises(error, match=message):
            call(tmp_path, plugin)
        # The plug-in still works after the error.
        assert plugin(np.zeros((2, 64), dtype=np.float32), sample_rate=48000).shape == (2, 64)


# Every floating-point dtype numpy converts is taken, in either byte order: the output equals
# the render of the same values given as float32.
ACCEPTED_DTYPES = ["<f2", ">f2", "<f4", ">f4", "<f8", ">f8", np.longdouble]


@pytest.mark.parametrize("dtype", ACCEPTED_DTYPES, ids=[np.dtype(d).str for d in ACCEPTED_DTYPES])
def test_floating_point_samples_of_any_dtype_are_taken(noise, dtype):
    given = noise.astype(dtype)
    expected = fresh_render("3BandEQ-vst.so", given.astype(np.float32), sample_rate=48000)
    out = fresh_render("3BandEQ-vst.so", given, sample_rate=48000)
    assert out.dtype == np.float32
    np.testing.assert_array_equal(out, expected)


# Samples that are not floating-point are refused with a TypeError, as pedalboard refuses them.
REFUSED_DTYPES = [np.int32, np.uint8, np.bool_, np.complex64, object]


@pytest.mark.parametrize("dtype", REFUSED_DTYPES, ids=[np.dtype(d).name for d in REFUSED_DTYPES])
def test_samples_that_are_not_floating_point_are_refused(dtype):
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq:
        with pytest.raises(TypeError, match="expected an array of floating-point samples .* "
                           f"got dtype {np.dtype(dtype).name}"):
            eq(np.zeros((2, 100), dtype=dtype), sample_rate=48000)


def test_load_error_keeps_the_reason():
    if not os.environ.get("NUV_PROBE_NOENTRY"):
        pytest.skip("the probe without an entry point is not given")
    with pytest.raises(nuvhost.LoadError) as caught:
        nuvhost.load_plugin(os.environ["NUV_PROBE_NOENTRY"])
    assert caught.value.reason == "no entry point"
    assert caught.value.path == os.environ["NUV_PROBE_NOENTRY"]


USES_AFTER_CLOSE = [
    ("process", lambda p: p(np.zeros((2, 64), dtype=np.float32), sample_rate=48000)),
    ("name", lambda p: p.name),
    ("parameters", lambda p: p.parameters),
    ("state", lambda p: p.state),
    ("save_preset", lambda p: p.save_preset("/tmp/never-written.fxp")),
    ("chain", lambda p: nuvhost.Chain([p])(np.zeros((2, 64)), sample_rate=48000)),
    ("share its host", lambda p: nuvhost.load_plugin(plugin_path("3BandEQ-vst.so"), host=p)),
]


@pytest.mark.parametrize("label,use", USES_AFTER_CLOSE, ids=[u[0] for u in USES_AFTER_CLOSE])
def test_use_after_the_with_block_raises(label, use):
    before = nuvhost._native.open_count()
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as plugin:
        assert nuvhost._native.open_count() == before + 1
    assert plugin.closed and nuvhost._native.open_count() == before
    with pytest.raises(ValueError, match="is closed"):
        use(plugin)
    plugin.close()  # again: nothing happens


def test_a_plugin_goes_with_its_object():
    before = nuvhost._native.open_count()
    plugin = nuvhost.load_plugin(plugin_path("MVerb-vst.so"))
    chain = nuvhost.Chain([plugin])
    del plugin
    assert nuvhost._native.open_count() == before + 1  # the chain holds it
    del chain
    assert nuvhost._native.open_count() == before


def test_second_thread_on_a_processing_plugin_is_refused():
    long_input = np.zeros((2, 48000 * 120), dtype=np.float32)
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        errors, seen_busy, done = [], threading.Event(), []

        def work():
            # This thread's render may find the plug-in busy with one of the short renders
            # below: it tries again until it has rendered.
            while True:
                try:
                    done.append(reverb(long_input, sample_rate=48000).shape)
                    return
                except RuntimeError:
                    continue

        worker = threading.Thread(target=work)
        worker.start()
        # The render runs without the GIL: this thread sees it busy while it runs.
        while worker.is_alive() and not seen_busy.is_set():
            try:
                reverb(np.zeros((2, 64), dtype=np.float32), sample_rate=48000)
            except RuntimeError as error:
                errors.append(str(error))
                seen_busy.set()
        worker.join()
    assert done == [(2, 48000 * 120)]
    assert errors, "the render ended before a second call could overlap it"
    assert "processing in another thread" in errors[0]
    assert "one instance per thread" in errors[0]


def test_threads_with_their_own_instances_give_the_single_thread_output(noise):
    plugins = [nuvhost.load_plugin(plugin_path("MVerb-vst.so")) for _ in range(4)]
    expected = fresh_render("MVerb-vst.so", noise, sample_rate=48000)
    results = [None] * 4

    def work(i):
        results[i] = plugins[i](noise, sample_rate=48000)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for plugin in plugins:
        plugin.close()
    for out in results:
        np.testing.assert_array_equal(out, expected)


def scripted_probe(throws):
    """The probe plug-in as a stereo effect that throws in processReplacing when `throws`."""
    import ctypes

    if not (os.environ.get("NUV_PROBE") and os.environ.get("NUV_PROBE_SCRIPT")):
        pytest.skip("the probe and its script module are not given")
    script = ctypes.CDLL(os.environ["NUV_PROBE_SCRIPT"])
    assert script.ProbeScriptThrowingEffect(os.environ["NUV_PROBE"].encode(), int(throws)) == 0
    return nuvhost.load_plugin(os.environ["NUV_PROBE"])


def test_plugin_that_throws_raises_plugin_error_and_is_marked_crashed(noise):
    with scripted_probe(throws=False) as probe:
        np.testing.assert_array_equal(probe(noise, sample_rate=48000), noise)
    with scripted_probe(throws=True) as probe:
        with pytest.raises(nuvhost.PluginError, match="process: the plug-in 'Probe' threw"):
            probe(noise, sample_rate=48000)
        assert probe.crashed
        with pytest.raises(nuvhost.PluginError, match="marked crashed"):
            probe.parameters[0].value = 0.5
        with pytest.raises(nuvhost.PluginError, match="marked crashed"):
            probe(noise, sample_rate=48000)
    assert probe.closed  # closing a crashed plug-in works
