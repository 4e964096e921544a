"""Audio and MIDI through real plug-ins: equal to the render outside Python, sample for sample;
the pitch of a synth; every form of MIDI input; chains and automation; streaming in chunks."""
import numpy as np
import pytest

import nuvhost
from conftest import fresh_render, plugin_path, reference_render

EFFECTS = [
    ("MVerb-vst.so", 512),
    ("MVerb-vst.so", 64),
    ("3BandEQ-vst.so", 512),
    ("3BandEQ-vst.so", 100),
]


@pytest.mark.parametrize("name,block", EFFECTS)
def test_effect_equals_reference_render(tmp_path, noise, name, block):
    path = plugin_path(name)
    with nuvhost.load_plugin(path) as plugin:
        out = plugin.process(noise, sample_rate=48000, buffer_size=block)
    expected, tool = reference_render(tmp_path, [path], noise, 48000, block)
    assert out.dtype == np.float32 and out.shape == expected.shape, tool
    assert np.abs(out).max() > 0.01, "the plug-in gave silence"
    np.testing.assert_array_equal(out, expected, err_msg=f"against {tool}")


# The same samples, however the array is laid out.
LAYOUTS = [
    ("float64", lambda a: a.astype(np.float64)),
    ("fortran", lambda a: np.asfortranarray(a)),
    ("float64 fortran", lambda a: np.asfortranarray(a.astype(np.float64))),
    ("strided view", lambda a: np.repeat(a, 2, axis=1)[:, ::2]),
]


@pytest.mark.parametrize("label,layout", LAYOUTS, ids=[l[0] for l in LAYOUTS])
def test_array_layouts_give_the_same_output(noise, label, layout):
    expected = fresh_render("MVerb-vst.so", noise, sample_rate=48000)
    out = fresh_render("MVerb-vst.so", layout(noise), sample_rate=48000)
    np.testing.assert_array_equal(out, expected, err_msg=label)


def test_mono_input_feeds_both_inputs(noise):
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as plugin:
        mono = plugin(noise[0], sample_rate=48000)
        stereo = plugin(np.stack([noise[0], noise[0]]), sample_rate=48000)
    assert mono.shape == (2, 48000)
    np.testing.assert_array_equal(mono, stereo)


def test_mix_down_folds_extra_channels(noise):
    four = np.concatenate([noise, noise])
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as plugin:
        with pytest.raises(ValueError, match="4 channels .* takes 2"):
            plugin(four, sample_rate=48000)
        folded = plugin(four, sample_rate=48000, mix_down=True)
        plain = plugin(noise, sample_rate=48000)
    np.testing.assert_allclose(folded, plain, atol=1e-6)


def pitch(signal, sample_rate, low=100.0, high=1000.0):
    """The strongest frequency between low and high, from a zero-padded spectrum."""
    window = signal * np.hanning(len(signal))
    size = 1 << 20
    spectrum = np.abs(np.fft.rfft(window, size))
    freqs = np.fft.rfftfreq(size, 1.0 / sample_rate)
    band = (freqs >= low) & (freqs <= high)
    peak = np.argmax(np.where(band, spectrum, 0))
    a, b, c = spectrum[peak - 1 : peak + 2]
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (peak + offset) * sample_rate / size


NOTES = [(60, 261.63), (69, 440.0), (48, 130.81)]


@pytest.mark.parametrize("note,hz", NOTES)
def test_nekobi_plays_the_note_at_its_pitch(note, hz):
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        assert synth.is_instrument
        audio = synth([(bytes([0x90, note, 100]), 0.0), (bytes([0x80, note, 0]), 1.0)],
                      duration=1.5, sample_rate=44100)
    assert audio.shape[1] == int(1.5 * 44100)
    # The steady part of the note, after its attack.
    measured = pitch(audio[0, 4410:44100], 44100, low=hz * 0.7, high=hz * 1.4)
    assert abs(measured - hz) <= 1.0, measured


def midi_forms(tmp_path):
    import mido

    path = tmp_path / "note.mid"
    track = mido.MidiTrack()
    mid = mido.MidiFile(ticks_per_beat=480)
    mid.tracks.append(track)
    track.append(mido.Message("note_on", note=60, velocity=100, time=0))
    track.append(mido.Message("note_off", note=60, velocity=0, time=960))  # one second at 120
    track.append(mido.MetaMessage("end_of_track", time=480))
    mid.save(path)
    return {
        "tuples": [(b"\x90\x3c\x64", 0.0), (b"\x80\x3c\x00", 1.0)],
        "mido": [mido.Message("note_on", note=60, velocity=100, time=0.0),
                 mido.Message("note_off", note=60, velocity=0, time=1.0)],
        "file": str(path),
    }


def test_every_midi_form_gives_the_same_sound(tmp_path):
    forms = midi_forms(tmp_path)
    # The file lasts 1.5 s: the other forms are given that duration.
    outs = {k: fresh_render("Nekobi-vst.so", v, sample_rate=44100,
                            duration=None if k == "file" else 1.5, tail=0)
            for k, v in forms.items()}
    assert outs["tuples"].shape[1] == 66150
    for form, out in outs.items():
        np.testing.assert_array_equal(out, outs["tuples"], err_msg=form)


def test_auto_tail_of_a_midi_file_ends_by_itself(tmp_path):
    path = midi_forms(tmp_path)["file"]
    with nuvhost.load_plugin(plugin_path("Nekobi-vst.so")) as synth:
        audio = synth(path, sample_rate=44100, tail="auto")
    assert 66150 < audio.shape[1] < 66150 + 30 * 44100
    assert np.abs(audio[:, -4410:]).max() < 10 ** (-96 / 20) * 1.01


def _load_pair(first, second, shared):
    """Two plug-ins, each in a host of its own, or the second in the first one's host."""
    a = nuvhost.load_plugin(plugin_path(first))
    b = nuvhost.load_plugin(plugin_path(second), host=a if shared else None)
    return a, b


def _low(eq):
    eq.parameters["Low"].value = 0.8


NOTE = [(b"\x90\x3c\x64", 0.0), (b"\x80\x3c\x00", 0.5)]

# first, second, whether they share a host, the first one's setup, and the render's arguments.
CHAINS = [
    ("3BandEQ-vst.so", "MVerb-vst.so", False, _low, {}),
    ("3BandEQ-vst.so", "MVerb-vst.so", True, _low, {}),
    ("Nekobi-vst.so", "MVerb-vst.so", False, None, {"duration": 1.0}),
]


@pytest.mark.parametrize(
    "first,second,shared,setup,kwargs",
    CHAINS,
    ids=[f"{c[0][:-7]}-{c[1][:-7]}-{'shared host' if c[2] else 'hosts of their own'}"
         for c in CHAINS],
)
def test_chain_equals_rendering_one_after_the_other(noise, first, second, shared, setup, kwargs):
    source = NOTE if "duration" in kwargs else noise
    a, b = _load_pair(first, second, shared)
    with a, b:
        if setup:
            setup(a)
        chained = nuvhost.Chain([a, b])(source, sample_rate=48000, tail=0, **kwargs)
        # A chain in the other order, and each alone, work too: the connections are not kept,
        # and each render makes the engine its hosts need anew.
        if "duration" not in kwargs:
            assert nuvhost.Chain([b, a])(noise, sample_rate=48000).shape == (2, 48000)
            assert a(noise, sample_rate=48000).shape == (2, 48000)
        assert b(noise, sample_rate=48000).shape == (2, 48000)
    firsts = fresh_render(first, source, sample_rate=48000, setup=setup, tail=0, **kwargs)
    apart = fresh_render(second, firsts, sample_rate=48000, tail=0)
    assert np.abs(chained).max() > 0.01, "the chain gave silence"
    np.testing.assert_array_equal(chained, apart)


def test_automation_changes_the_output_at_its_frame(noise):
    def dry(reverb):
        reverb.parameters["Mix"].value = 0.0

    still = fresh_render("MVerb-vst.so", noise, sample_rate=48000, setup=dry)
    moved = fresh_render("MVerb-vst.so", noise, sample_rate=48000, setup=dry,
                         automation={"Mix": [(0.5, 1.0)]})
    step = 24000
    np.testing.assert_array_equal(moved[:, :step], still[:, :step])
    assert not np.array_equal(moved[:, step : step + 512], still[:, step : step + 512])


def test_streaming_in_chunks_equals_one_render(noise):
    whole = fresh_render("MVerb-vst.so", noise, sample_rate=48000, buffer_size=512)
    with nuvhost.load_plugin(plugin_path("MVerb-vst.so")) as reverb:
        chunks = [reverb(noise[:, i : i + 4096], sample_rate=48000, buffer_size=512, reset=False)
                  for i in range(0, 48000, 4096)]
    streamed = np.concatenate(chunks, axis=1)
    # Each chunk comes back whole, the last one too (2944 frames, not a multiple of the block).
    assert [c.shape[1] for c in chunks] == [4096] * 11 + [48000 - 11 * 4096]
    np.testing.assert_array_equal(streamed, whole)


# While a chain renders on one thread, a render of one of its plug-ins elsewhere is refused, and
# so is a chain whose plug-in renders elsewhere; each is done in full on its own thread.
@pytest.mark.parametrize("busy_side", ["chain", "plug-in"])
def test_chain_and_its_plugins_render_on_one_thread_at_a_time(busy_side):
    import threading

    long_input = np.zeros((2, 48000 * 60), dtype=np.float32)
    short = np.zeros((2, 64), dtype=np.float32)
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq, nuvhost.load_plugin(
        plugin_path("MVerb-vst.so")
    ) as reverb:
        chain = nuvhost.Chain([eq, reverb])
        long_render, short_render = (
            (chain, reverb) if busy_side == "chain" else (reverb, chain)
        )
        errors, seen_busy, done = [], threading.Event(), []

        def work():
            while True:  # it may find the other side busy with a short render first
                try:
                    done.append(long_render(long_input, sample_rate=48000).shape)
                    return
                except RuntimeError:
                    continue

        worker = threading.Thread(target=work)
        worker.start()
        while worker.is_alive() and not seen_busy.is_set():
            try:
                short_render(short, sample_rate=48000)
            except RuntimeError as error:
                errors.append(str(error))
                seen_busy.set()
        worker.join()
    assert done == [(2, 48000 * 60)]
    assert errors, "the render ended before a second call could overlap it"
    assert "'MVerb' is processing in another thread" in errors[0]


@pytest.mark.parametrize("shared", [True, False], ids=["shared host", "hosts of their own"])
def test_closing_one_plugin_of_a_chain_keeps_the_other(noise, shared):
    reverb, eq = _load_pair("MVerb-vst.so", "3BandEQ-vst.so", shared)
    chain = nuvhost.Chain([reverb, eq])
    assert chain(noise, sample_rate=48000).shape == (2, 48000)
    reverb.close()
    with pytest.raises(ValueError, match="is closed"):
        chain(noise, sample_rate=48000)
    # The other plug-in (and its host) stays, and renders as one alone does.
    np.testing.assert_array_equal(eq(noise, sample_rate=48000),
                                  fresh_render("3BandEQ-vst.so", noise, sample_rate=48000))
    eq.close()
