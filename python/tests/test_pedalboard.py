"""What a script written for pedalboard's plug-in calls expects of nuvhost, on Debian's plug-ins:
the positional orders, parameters as attributes in their units, the parameter objects, reset(),
load_plugin's keywords, the aliases, the errors' types, pedalboard's MIDI and array rules, and a
chain that is a list."""
import numpy as np
import pytest

import nuvhost
from conftest import fresh_render, plugin_path

NOTE = [(b"\x90\x3c\x64", 0.0), (b"\x80\x3c\x00", 1.0)]


def dominant_hz(channel, rate):
    spectrum = np.abs(np.fft.rfft(channel * np.hanning(len(channel))))
    return np.argmax(spectrum) * rate / len(channel)


# Each way of calling an instrument that pedalboard's users write, and the keyword call it means.
INSTRUMENT_CALLS = [
    ("positional", lambda s: s(NOTE, 2.0, 44100)),
    ("process positional", lambda s: s.process(NOTE, 2.0, 44100)),
    ("midi_messages keyword", lambda s: s.process(midi_messages=NOTE, duration=2.0,
                                                  sample_rate=44100)),
    ("positional with num_channels and buffer_size", lambda s: s(NOTE, 2.0, 44100, 1, 512)),
]


@pytest.mark.parametrize("label,call", INSTRUMENT_CALLS, ids=[c[0] for c in INSTRUMENT_CALLS])
def test_instrument_takes_pedalboards_positional_order(label, call):
    expected = fresh_render("Nekobi-vst.so", midi=NOTE, duration=2.0, sample_rate=44100)
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        out = call(synth)
    assert out.shape == (1, 88200), label
    np.testing.assert_array_equal(out, expected)
    # C4 at 44.1 kHz: the second's sound is at 261.6 Hz.
    assert abs(dominant_hz(out[0, 4410:44100], 44100) - 261.6) < 3


# Swapped duration and sample rate, and this module's old positional order, are refused.
SWAPPED = [
    ("duration and rate swapped", lambda s: s(NOTE, 44100, 2.0)),
    ("rate where the duration goes", lambda s: s(NOTE, 48000)),
    ("swapped by keyword", lambda s: s(NOTE, duration=44100, sample_rate=5)),
]


@pytest.mark.parametrize("label,call", SWAPPED, ids=[c[0] for c in SWAPPED])
def test_swapped_duration_and_sample_rate_are_refused(label, call):
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        with pytest.raises(ValueError, match="reversing the order"):
            call(synth)


# Parameters as attributes: the plug-in, the attribute, a value in its units, and the display
# text that the plug-in then shows.
ATTRIBUTES = [
    ("MVerb-vst.so", "mix", 40, "40.0000", 40.0),
    ("ZamComp-vst.so", "ratio", 15, "15.000000", 15.0),
    ("ZamComp-vst.so", "threshold_db", -40, "-40.000000", -40.0),
    ("3BandEQ-vst.so", "low_mid_freq_hz", 440, "440.0", 440.0),
    ("Nekobi-vst.so", "waveform", "Triangle", "Triangle", "Triangle"),
    ("lsp-plugins/compressor-stereo.so", "bypass", True, "on", True),
    ("ZynReverb.so", "time", 100, "100", 100.0),
]


@pytest.mark.parametrize("name,attribute,value,display,read", ATTRIBUTES,
                         ids=[f"{a[0]}-{a[1]}" for a in ATTRIBUTES])
def test_parameters_are_attributes_in_their_units(name, attribute, value, display, read):
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        assert attribute in dir(plugin)
        setattr(plugin, attribute, value)
        index = plugin.parameters.index_of(attribute)
        assert plugin.parameters[index].display.startswith(display)
        got = getattr(plugin, attribute)
        if isinstance(read, float):
            assert float(got) == pytest.approx(read, abs=1e-3)
        else:
            assert got == read
        assert got.raw_value == plugin.parameters[index].raw_value
        assert attribute not in vars(plugin)  # no plain attribute made


def test_unknown_attribute_names_the_closest_parameters():
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as fx:
        before = fx.parameters["Mix"].value
        with pytest.raises(AttributeError, match="'mixx'.*did you mean 'mix'"):
            fx.mixx = 0.5
        with pytest.raises(AttributeError, match="'decai'.*did you mean 'decay'"):
            fx.decai
        assert fx.parameters["Mix"].value == before
        with pytest.raises(ValueError, match="out of its range"):
            fx.mix = 150


# What the parameter objects derive: the plug-in, the parameter, and its type, range and
# valid values (None where it is not checked).
METADATA = [
    ("MVerb-vst.so", "Mix", float, (0.0, 100.0), None, "%"),
    ("3BandEQ-vst.so", "Low", float, (-24.0, 24.0), None, "dB"),
    ("Nekobi-vst.so", "Waveform", str, (None, None), ["Square", "Triangle"], ""),
    ("lsp-plugins/compressor-stereo.so", "bypass", bool, (False, True), [False, True], ""),
    ("ZynReverb.so", "Time", float, (0.0, 127.0), None, ""),
]


@pytest.mark.parametrize("name,parameter,kind,bounds,valid,label", METADATA,
                         ids=[f"{m[0]}-{m[1]}" for m in METADATA])
def test_parameter_objects_give_type_range_and_values(name, parameter, kind, bounds, valid,
                                                      label):
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        p = plugin.parameters[parameter]
        raw = p.raw_value
        assert p.type is kind
        assert (p.min_value, p.max_value) == bounds
        assert p.range[:2] == bounds
        if valid is not None:
            assert p.valid_values == valid
        assert p.units == p.label == label
        assert p.string_value == p.display
        assert p.raw_value == raw  # sampling leaves the value where it was
        if name == "ZynReverb.so":
            assert p.properties["integer_range"] is not None and p.range[2] == 1


def test_load_plugin_takes_pedalboards_keywords():
    path = plugin_path("ZamComp-vst.so")
    with nuvhost.load_plugin(path, parameter_values={"threshold_db": -30, "Ratio": 8},
                             plugin_name="ZamComp", initialization_timeout=5.0) as comp:
        assert comp.threshold_db == pytest.approx(-30.0) and comp.ratio == pytest.approx(8.0)
        assert comp.manufacturer_name == comp.vendor
        assert comp.reported_latency_samples == comp.latency
        assert comp.is_effect and comp.raw_state == comp.state
    with pytest.raises(AttributeError, match="'treshold_db' not found.*did you mean"):
        nuvhost.load_plugin(path, parameter_values={"treshold_db": -30})
    with pytest.raises(ValueError, match="holds the plug-in 'ZamComp' only"):
        nuvhost.load_plugin(path, plugin_name="ZamCompX2")
    with pytest.raises(TypeError, match="plugin_name=... as a keyword"):
        nuvhost.load_plugin(path, "ZamComp")


def test_load_error_is_an_import_error(tmp_path):
    bad = tmp_path / "text.so"
    bad.write_text("not a shared object\n")
    with pytest.raises(ImportError):
        nuvhost.load_plugin(str(bad))
    assert issubclass(nuvhost.LoadError, RuntimeError)


# Arguments that pedalboard refuses with its error types.
BAD_ARGUMENTS = [
    ("fractional buffer_size", lambda p: p(np.zeros((2, 64)), 48000, 1.5), TypeError,
     "buffer_size must be an integer"),
    ("buffer_size 0", lambda p: p(np.zeros((2, 64)), 48000, buffer_size=0), ValueError,
     "at least 1"),
    ("MIDI to an effect", lambda p: p(NOTE, 1.0, 48000), ValueError,
     "expects audio as input, but was provided MIDI"),
    ("unknown keyword", lambda p: p(np.zeros((2, 64)), 48000, buffersize=64), TypeError,
     "unexpected keyword argument 'buffersize'"),
]


@pytest.mark.parametrize("label,call,error,message", BAD_ARGUMENTS,
                         ids=[b[0] for b in BAD_ARGUMENTS])
def test_bad_arguments_raise_pedalboards_errors(label, call, error, message):
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as fx:
        with pytest.raises(error, match=message):
            call(fx)


# MIDI messages that are refused: no status byte first, a data byte over 127.
BAD_MIDI = [
    ("no status byte", [(b"\x3c\x64", 0.0)], "status byte"),
    ("data byte over 127", [(b"\x90\x3c\xc8", 0.0)], "data bytes are 0 to 127"),
    ("list of ints over 255", [([0x90, 300, 1], 0.0)], "bytes are 0 to 255"),
    ("delta times", [(b"\x90\x3c\x64", 0.0)] * 101 + [(b"\x80\x3c\x00", 1.0)], "delta times"),
]


@pytest.mark.parametrize("label,midi,message", BAD_MIDI, ids=[b[0] for b in BAD_MIDI])
def test_bad_midi_is_refused(label, midi, message):
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        with pytest.raises(ValueError, match=message):
            synth(midi, 1.0, 44100)


def test_empty_midi_renders_silence():
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        out = synth([], 0.5, 44100)
        assert out.shape == (1, 22050) and not out.any()
        stereo = synth([], 0.5, 44100, 2)
        assert stereo.shape == (2, 22050)


# Plug-ins that keep sound across being switched off and on, each left sounding by a second of
# noise.
def loud_noise(plugin):
    plugin(np.random.default_rng(1).standard_normal((2, 48000)).astype(np.float32) * 0.5, 48000)


KEEPERS = ["MVerb-vst.so", "ZynReverb.so", "DragonflyRoomReverb-vst.so"]


def silence_through(plugin, reset):
    if plugin.is_instrument:
        return plugin([], 0.5, 48000, reset=reset)
    return plugin(np.zeros((2, 24000), dtype=np.float32), 48000, reset=reset)


@pytest.mark.parametrize("name", KEEPERS)
def test_reset_really_clears(name):
    sound = loud_noise
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        # The plug-in keeps sound across being switched off and on alone.
        sound(plugin)
        switched = nuvhost._native.render([plugin._handle], None, 48000, 512, True, [], None,
                                          [], 24000, "none", 0.0, 0.0, False)
        assert np.max(np.abs(switched)) > 1e-4
        plugin.parameters[1].value = 0.25
        values = [plugin.parameters[i].value for i in range(len(plugin.parameters))]
        sound(plugin)
        plugin.reset()
        after = silence_through(plugin, False)
        assert [plugin.parameters[i].value for i in range(len(plugin.parameters))] == values
    assert after.shape[-1] == 24000
    assert np.max(np.abs(after)) < 1e-6  # below -120 dBFS


def test_a_new_instance_runs_with_the_channels_of_the_old():
    """The instance that reset() puts in place of one that keeps sound runs with the channel
    counts given to the old one: MVerb set to one input refuses a stereo input after too."""
    stereo = np.zeros((2, 4800), dtype=np.float32)
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as plugin:
        plugin.channels = (1, 2)
        old = plugin._handle
        plugin._reload()
        assert plugin._handle is not old and plugin.channels == (1, 2)
        with pytest.raises(ValueError, match="mix_down"):
            plugin(stereo, 48000)
        assert plugin(stereo[:1], 48000).shape == (2, 4800)


def test_chain_is_a_mutable_list(noise):
    eq, reverb, comp = (nuvhost.load_plugin(plugin_path(n)) for n in
                        ("3BandEQ-vst.so", "MVerb-vst.so", "ZamCompX2-vst.so"))
    chain = nuvhost.Chain([eq, reverb])
    chain.insert(0, comp)
    assert list(chain) == [comp, eq, reverb] and chain.index(eq) == 1
    assert isinstance(chain[1:], nuvhost.Chain) and list(chain[1:]) == [eq, reverb]
    chain.remove(comp)
    chain[1] = reverb
    del chain[0]
    assert list(chain) == [reverb]
    chain[0:1] = [eq, reverb]
    nested = nuvhost.Chain([nuvhost.Chain([eq]), reverb])
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq2, \
            nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb2:
        np.testing.assert_array_equal(nested(noise, 48000),
                                      nuvhost.Chain([eq2, reverb2])(noise, 48000))
    assert "Chain with 2 plugins" in repr(chain) and "MVerb" in repr(chain)
    with pytest.raises(TypeError, match="holds nuvhost.Plugin"):
        chain.append("MVerb")
    for plugin in (eq, reverb, comp):
        plugin.close()


def test_frames_first_arrays_and_mono_keep_their_layout(noise):
    expected = fresh_render("3BandEQ-vst.so", noise, sample_rate=48000)
    out = fresh_render("3BandEQ-vst.so", noise.T, sample_rate=48000)
    assert out.shape == (48000, 2)
    np.testing.assert_array_equal(out, expected.T)
    mono_out = fresh_render("ZamComp-vst.so", noise[0], sample_rate=48000)
    assert mono_out.shape == (48000,)


def test_text_of_plugins_and_parameters():
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as fx:
        fx.mix = 40
        assert str(fx).startswith("MVerb by ") and "9 parameters" in str(fx)
        assert str(fx.parameters["Mix"]).startswith("Mix: 40.0") and str(
            fx.parameters["Mix"]).endswith(" %")
        table = fx._repr_html_()
        assert table.count("<tr>") == 10 and "early_late_mix" in table


def stream(plugin, array, chunk, **kwargs):
    return [plugin(array[:, i : i + chunk], 48000, reset=False, **kwargs)
            for i in range(0, array.shape[1], chunk)]


# Streaming in chunks of any size: each chunk comes back whole, and together they are the
# whole render (where the plug-in's sound does not depend on the length of its calls: MVerb's
# does); a plug-in with latency gives the rest through flush().
STREAMS = [
    ("MVerb-vst.so", 100, False),
    ("MVerb-vst.so", 96, False),
    ("3BandEQ-vst.so", 1000, True),
    ("3BandEQ-vst.so", 7, True),
    ("ZaMaximX2-vst.so", 100, True),
]


@pytest.mark.parametrize("name,chunk,same", STREAMS, ids=[f"{s[0]}-{s[1]}" for s in STREAMS])
def test_streaming_returns_every_frame(noise, name, chunk, same):
    whole = fresh_render(name, noise, sample_rate=48000)
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        chunks = stream(plugin, noise, chunk)
        latency = plugin.latency
        rest = plugin.flush()
    sizes = [c.shape[-1] for c in chunks]
    given = [min(chunk, 48000 - i) for i in range(0, 48000, chunk)]
    assert sum(sizes) + rest.shape[-1] == 48000 and rest.shape[-1] == latency
    if latency == 0:
        assert sizes == given
    if same:
        np.testing.assert_array_equal(np.concatenate(chunks + [rest], axis=1), whole)


def test_parameter_set_between_chunks_applies_at_the_next_frame(noise):
    # The same change as automation at the frame where the next chunk starts.
    at = 4300
    expected = fresh_render("3BandEQ-vst.so", noise, sample_rate=48000,
                            automation={"Low": [(at / 48000, 1.0)]})
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq:
        first = stream(eq, noise[:, :at], 100)
        eq.parameters["Low"].value = 1.0
        second = stream(eq, noise[:, at:], 100)
    np.testing.assert_array_equal(np.concatenate(first + second, axis=1), expected)


# Automation as arrays: per frame, and per block, each equal to the same changes as points.
def test_automation_arrays_per_frame_and_per_block(noise):
    ramp = np.linspace(0.0, 1.0, 48000)
    per_block = np.repeat(np.linspace(0.0, 1.0, 48000 // 480), 1)
    points_frame = [(i / 48000, v) for i, v in enumerate(ramp)]
    points_block = [(i * 480 / 48000, v) for i, v in enumerate(per_block)]
    for array, points, block in ((ramp, points_frame, 512), (per_block, points_block, 480)):
        expected = fresh_render("3BandEQ-vst.so", noise, sample_rate=48000, buffer_size=block,
                                automation={"Low": points})
        out = fresh_render("3BandEQ-vst.so", noise, sample_rate=48000, buffer_size=block,
                           automation={"Low": array})
        np.testing.assert_array_equal(out, expected)
    still = fresh_render("3BandEQ-vst.so", noise, sample_rate=48000)
    assert not np.array_equal(out, still)


def test_flush_renders_the_tail_when_asked(noise):
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        reverb.mix = 100
        parts = stream(reverb, noise[:, :4800], 1000)
        tail = reverb.flush(tail=0.5)
    assert sum(p.shape[1] for p in parts) == 4800 and tail.shape[1] == 24000
    assert np.max(np.abs(tail)) > 1e-3


def test_midi_output_is_returned_and_written(tmp_path):
    # LSP's trigger sends a note on at each burst and a note off after it.
    bursts = np.zeros((1, 48000), dtype=np.float32)
    starts = [4800 + k * 9600 for k in range(5)]
    for start in starts:
        bursts[0, start : start + 2400] = 0.9
    with nuvhost.load_plugin(plugin_path("lsp-plugins/trigger-midi-mono.so")) as trigger:
        audio, events = trigger(bursts, 48000, midi_output=True)
        assert trigger.last_midi_output == events
    assert audio.shape == (1, 48000)
    ons = [seconds for data, seconds in events if data[0] & 0xF0 == 0x90 and data[2] > 0]
    assert len(ons) == 5 and len(events) == 10
    # Each note on within 10 ms after its burst starts.
    for seconds, start in zip(ons, starts):
        assert 0 <= seconds * 48000 - start < 480
    path = tmp_path / "out.mid"
    nuvhost.write_midi_file(path, events)
    mido = pytest.importorskip("mido")
    read = [m for m in mido.MidiFile(path) if not m.is_meta]
    assert [bytes(m.bytes()) for m in read] == [data for data, _ in events]
    assert abs(sum(m.time for m in read) - events[-1][1]) < 1e-3


def test_last_render_holds_each_streaming_calls_figures(noise):
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq:
        eq(noise[:, :1000], 48000, reset=False)
        eq(noise[:, 1000:1300], 48000, reset=False)
        figures = eq.last_render
        assert (figures["frames_in"], figures["frames_out"]) == (300, 300)
        assert figures["stream"]["frames_in"] == 1300
        eq(noise, 48000)
        assert eq.last_render["frames_in"] == 48000 and "stream" not in eq.last_render
