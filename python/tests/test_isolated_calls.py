"""An isolated plug-in (load_plugin(path, isolated=True)) answers the calls of an in-process one
with the same results, on Debian's real plug-ins: what it tells of its parameters and pins, the
MIDI it sends out, a key signal for its key inputs, and streams of calls with reset=False ended
by flush(), alone and in chains that mix isolated and in-process plug-ins.

The worker comes from the build (NUV_VST2_WORKER).
"""
import os

import numpy as np
import pytest

import nuvhost
from conftest import plugin_path

pytestmark = pytest.mark.skipif(not os.environ.get("NUV_VST2_WORKER"),
                                reason="the worker is not given")

EQ = "3BandEQ-vst.so"
COMPRESSOR = "lsp-plugins/sc-compressor-stereo.so"
TRIGGER = "lsp-plugins/trigger-midi-mono.so"
ENCODER = "iem.at/libStereoEncoder.so"


def noise(frames, channels=2, seed=1):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal((channels, frames)) * 0.1).astype(np.float32)


def sine(level, hz, frames, channels=2, rate=44100):
    t = np.arange(frames) / rate
    return np.stack([level * np.sin(2 * np.pi * hz * t)] * channels).astype(np.float32)


def load(name, isolated, setup=None):
    plugin = nuvhost.load_plugin(plugin_path(name), isolated=isolated)
    if setup:
        setup(plugin)
    return plugin


def chains(names, isolation, setups=None):
    """The same chain twice: every plug-in in process, and each isolated where `isolation`
    says."""
    setups = setups or [None] * len(names)
    here = nuvhost.Chain([load(n, False, s) for n, s in zip(names, setups)])
    there = nuvhost.Chain([load(n, i, s) for n, i, s in zip(names, isolation, setups)])
    return here, there


# (case, file): every parameter's properties and the metadata sampled from its display text.
PROPERTY_CASES = [
    ("DPF integer range", "Nekobi-vst.so"),
    ("DPF switch", "Kars-vst.so"),
    ("LSP labels", COMPRESSOR),
    ("IEM does not answer", ENCODER),
]


@pytest.mark.parametrize("case,name", PROPERTY_CASES, ids=[c[0] for c in PROPERTY_CASES])
def test_parameter_properties_and_metadata_as_in_process(case, name):
    with load(name, False) as here, load(name, True) as there:
        pairs = list(zip(here.parameters.values(), there.parameters.values()))
        assert len(pairs) == len(here.parameters) > 0
        for mine, theirs in pairs:
            assert theirs.properties == mine.properties, (case, mine.name)
            assert (theirs.type, theirs.min_value, theirs.max_value, theirs.step_size,
                    theirs.valid_values) == (mine.type, mine.min_value, mine.max_value,
                                             mine.step_size, mine.valid_values), (case, mine.name)
        answered = {p.properties["answered"] for _, p in pairs}
        assert answered == ({False} if "IEM" in case else {True}), case
        with pytest.raises(IndexError):
            nuvhost._native.parameter_properties(there._handle, len(pairs))


# (case, file, the output arrangement expected, or None where the plug-in gives none)
PIN_CASES = [
    ("IEM answers pins and layouts", ENCODER, {"type": -2, "channels": 64}),
    ("LSP answers neither", COMPRESSOR, None),
    ("DPF", EQ, None),
]


@pytest.mark.parametrize("case,name,outputs", PIN_CASES, ids=[c[0] for c in PIN_CASES])
def test_pins_and_speaker_arrangement_as_in_process(case, name, outputs):
    with load(name, False) as here, load(name, True) as there:
        assert there.input_pins == here.input_pins, case
        assert there.output_pins == here.output_pins, case
        assert len(there.input_pins) == there.num_inputs
        assert there.speaker_arrangement == here.speaker_arrangement, case
        arrangement = there.speaker_arrangement
        assert (arrangement[1] if arrangement else None) == outputs, case


IEM = "iem.at/lib"
# (case, which of encoder, rotator and decoder are isolated)
AMBISONIC_CASES = [
    ("all isolated", [True, True, True]),
    ("isolated rotator between in-process ones", [False, True, False]),
]


@pytest.mark.parametrize("case,isolation", AMBISONIC_CASES, ids=[c[0] for c in AMBISONIC_CASES])
def test_channels_run_an_isolated_plugin_at_an_ambisonic_order(case, isolation):
    """IEM's StereoEncoder, SceneRotator and BinauralDecoder at orders 1 and 3 through
    Plugin.channels: isolated, the same samples as in process, and the encoder holds the
    arrangement it was offered."""
    names = [IEM + "StereoEncoder.so", IEM + "SceneRotator.so", IEM + "BinauralDecoder.so"]

    def turned(plugin):
        if "Yaw Angle" in plugin.parameters:
            plugin.parameters["Yaw Angle"].value = 0.75

    here, there = chains(names, isolation, [turned] * 3)
    stereo = sine(0.3, 440.0, 22050)
    for order in (1, 3):
        n = (order + 1) ** 2
        for chain in (here, there):
            chain[0].channels, chain[1].channels, chain[2].channels = (2, n), (n, n), (n, 2)
        encoded = there[0](stereo, 44100)
        assert encoded.shape == (n, 22050), case
        assert np.array_equal(encoded, here[0](stereo, 44100)), case
        assert there[0].speaker_arrangement == here[0].speaker_arrangement, case
        assert there[0].speaker_arrangement[1] == {"type": -2, "channels": n}, case
        binaural = there(stereo, 44100)
        assert binaural.shape == (2, 22050) and np.abs(binaural).max() > 1e-3, case
        assert np.array_equal(binaural, here(stereo, 44100)), case
    there[0].channels = None
    assert there[0](stereo, 44100).shape == (64, 22050)
    with pytest.raises(ValueError, match="two counts"):
        there[0].channels = (2, -5)


def bursts(frames=48000, rate=48000):
    audio = np.zeros((1, frames), dtype=np.float32)
    for k in range(5):
        start = rate // 10 + k * rate // 5
        audio[0, start : start + rate // 20] = 0.9
    return audio


# (case, the chain's files, which are isolated)
MIDI_CASES = [
    ("alone", [TRIGGER], [True]),
    ("before an in-process plug-in", [TRIGGER, EQ], [True, False]),
    ("after an in-process plug-in", [EQ, TRIGGER], [False, True]),
]


@pytest.mark.parametrize("case,names,isolation", MIDI_CASES, ids=[c[0] for c in MIDI_CASES])
def test_midi_output_as_in_process(case, names, isolation):
    here, there = chains(names, isolation)
    audio, events = here(bursts(), 48000, midi_output=True)
    audio_there, events_there = there(bursts(), 48000, midi_output=True)
    ons = [e for e in events if e[0][0] & 0xF0 == 0x90 and e[0][2] > 0]
    assert len(ons) == 5, case
    assert events_there == events, case
    assert there[0].last_midi_output == events, case
    assert np.array_equal(audio_there, audio), case


def external_key(plugin):
    plugin.parameters["sct"].value = 1.0  # the compressor's key source: External


# (case, the chain's files, which are isolated)
SIDECHAIN_CASES = [
    ("alone", [COMPRESSOR], [True]),
    ("after an in-process plug-in", [EQ, COMPRESSOR], [False, True]),
    ("before an isolated plug-in", [COMPRESSOR, EQ], [True, True]),
]


@pytest.mark.parametrize("case,names,isolation", SIDECHAIN_CASES,
                         ids=[c[0] for c in SIDECHAIN_CASES])
def test_a_key_reaches_isolated_plugins_as_in_process(case, names, isolation):
    setups = [external_key if n == COMPRESSOR else None for n in names]
    here, there = chains(names, isolation, setups)
    main, key = sine(0.03, 1000.0, 44100), sine(1.0, 200.0, 44100)
    ducked = here(main, 44100, sidechain=key)
    assert np.array_equal(there(main, 44100, sidechain=key), ducked), case
    # The key does work: a silent one leaves the main signal louder.
    untouched = there(main, 44100, sidechain=np.zeros_like(key))
    half = slice(22050, None)
    assert np.mean(untouched[:, half] ** 2) > 2 * np.mean(ducked[:, half] ** 2), case

    # Streamed in chunks, each with its part of the key, on new instances (LSP's envelope
    # outlives the switch off and on between renders).
    def streamed(chain):
        parts = [chain(main[:, i : i + 4000], 44100, sidechain=key[:, i : i + 4000], reset=False)
                 for i in range(0, main.shape[1], 4000)]
        return np.concatenate(parts + [chain.flush()], axis=1)

    here, there = chains(names, isolation, setups)
    expected = streamed(here)
    assert expected.shape == main.shape
    assert np.array_equal(streamed(there), expected), case


# (case, the chain's files, which are isolated, chunk frames, buffer size). MVerb's output
# depends on where its blocks end, and a chunk that ends inside a block ends one: its streams
# equal the in-process stream, and the whole render where the chunks end on the block grid.
STREAM_CASES = [
    ("isolated alone", [EQ], [True], 5000, 128),
    ("two isolated", [EQ, EQ], [True, True], 4097, 512),
    ("isolated then in-process", [EQ, "MVerb-vst.so"], [True, False], 3072, 256),
    ("in-process then isolated", ["MVerb-vst.so", EQ], [False, True], 777, 64),
]


def stream(chain, dry, chunk, block):
    parts = [chain(dry[:, i : i + chunk], 48000, buffer_size=block, reset=False)
             for i in range(0, dry.shape[1], chunk)]
    parts.append(chain.flush())
    return np.concatenate(parts, axis=1)


def louder_low(plugin):
    if plugin.name == "3 Band EQ":
        plugin.parameters[0].value = 0.9


@pytest.mark.parametrize("case,names,isolation,chunk,block", STREAM_CASES,
                         ids=[c[0] for c in STREAM_CASES])
def test_a_stream_in_chunks_equals_the_in_process_one(case, names, isolation, chunk, block):
    here, there = chains(names, isolation, [louder_low] * len(names))
    dry = noise(30000)
    expected = stream(here, dry, chunk, block)
    streamed = stream(there, dry, chunk, block)
    assert streamed.shape == expected.shape == dry.shape, case
    assert np.array_equal(streamed, expected), case
    assert np.abs(streamed).sum() > 100
    # The figures of the last call are its own, the stream's under "stream".
    assert there.last_render["stream"]["frames_in"] == dry.shape[1]
    if "MVerb-vst.so" in names and chunk % block:
        return
    fresh, _ = chains(names, [False] * len(names), [louder_low] * len(names))
    assert np.array_equal(streamed, fresh(dry, 48000, buffer_size=block)), case
    # A new stream starts afresh after the flush (MVerb keeps sound through the switch off and
    # on that starting anew gives, in process too).
    if "MVerb-vst.so" not in names:
        assert np.array_equal(stream(there, dry, chunk, block), streamed), case


def test_a_stream_goes_on_only_with_its_own_engine():
    """An isolated plug-in rendered elsewhere between two calls of a stream starts the stream
    anew, as an in-process one does: its state belongs to the other render then."""
    dry = noise(8000)
    results = []
    for isolated in (False, True):
        eq = load(EQ, isolated)
        eq.parameters[0].value = 0.9
        other = load("MVerb-vst.so", False)
        first = eq(dry, 48000, buffer_size=64, reset=False)
        nuvhost.Chain([other, eq])(dry, 48000, buffer_size=64)
        second = eq(dry, 48000, buffer_size=64, reset=False)
        results.append((first, second))
    assert np.array_equal(results[1][0], results[0][0])
    assert np.array_equal(results[1][1], results[0][1])
    assert np.array_equal(results[1][1], results[1][0])
