"""A key signal beside the input (process(..., sidechain=key)) on LSP's sidechain compressor and
gate: the gain follows the key, not the main signal, for one plug-in and for a later plug-in of
a chain, the same samples as vst2-render --sidechain; a key nothing can take is refused."""
import os
import subprocess

import numpy as np
import pytest

import nuvhost
from conftest import plugin_path

RATE = 44100
COMPRESSOR = "lsp-plugins/sc-compressor-stereo.so"
GATE = "lsp-plugins/sc-gate-stereo.so"


def sine(level, hz, channels=2):
    t = np.arange(RATE) / RATE
    return np.stack([level * np.sin(2 * np.pi * hz * t)] * channels).astype(np.float32)


def level_db(x):
    half = np.asarray(x[..., x.shape[-1] // 2:], dtype=np.float64)
    return 10 * np.log10(max(np.mean(half**2), 1e-30))


def keyed(name, selector):
    plugin = nuvhost.load_plugin(plugin_path(name))
    plugin.parameters[selector].value = 1.0  # the key source: External
    return plugin


# (case, plug-in, its key source parameter, main level, key level, key channels, expected
# change of the main signal's level in dB, tolerance). The compressor (threshold -12 dB,
# ratio 4): a full-scale sine key, -3 dB RMS, lies 9 dB over the threshold, so the main signal
# comes down by 9 x (1 - 1/4) = 6.75 dB. The gate's reduction is 24 dB.
CASES = [
    ("loud key, quiet main", COMPRESSOR, "sct", 0.03, 1.0, 2, -6.75, 0.3),
    ("mono key", COMPRESSOR, "sct", 0.03, 1.0, 1, -6.75, 0.3),
    ("silent key, loud main", COMPRESSOR, "sct", 1.0, 0.0, 2, 0.0, 0.1),
    ("gate opened by the key", GATE, "sci", 0.01, 1.0, 2, 0.0, 0.2),
    ("gate closed by a silent key", GATE, "sci", 1.0, 0.0, 2, -24.0, 0.3),
]


@pytest.mark.parametrize("case,name,selector,main_level,key_level,key_channels,gain,tolerance",
                         CASES, ids=[c[0] for c in CASES])
def test_the_gain_follows_the_key(case, name, selector, main_level, key_level, key_channels,
                                  gain, tolerance):
    main = sine(main_level, 1000.0)
    key = sine(key_level, 200.0, key_channels)
    with keyed(name, selector) as plugin:
        out = plugin(main, RATE, sidechain=key)
    assert out.shape == (2, RATE)
    assert level_db(out) - level_db(main) == pytest.approx(gain, abs=tolerance), case


def test_a_chain_routes_the_key_to_a_later_plugin():
    main, key = sine(0.03, 1000.0), sine(1.0, 200.0)
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq, keyed(COMPRESSOR, "sct") as comp:
        chain = nuvhost.Chain([eq, comp])
        untouched = chain(main, RATE, sidechain=np.zeros_like(key))
        ducked = chain(main, RATE, sidechain=key)
        # Without a key the same chain renders again, its key inputs silent. (LSP's envelope
        # outlives the switch off and on between renders: the levels are of the second half.)
        plain = chain(main, RATE)
    assert level_db(ducked) - level_db(untouched) == pytest.approx(-6.75, abs=0.3)
    assert level_db(plain) - level_db(untouched) == pytest.approx(0.0, abs=0.05)


def test_equal_to_the_render_tool(tmp_path):
    tool = os.environ.get("NUV_VST2_RENDER")
    if not tool or not os.path.exists(tool):
        pytest.skip("vst2-render is not built")
    import soundfile

    main, key = sine(0.03, 1000.0), sine(1.0, 200.0, 1)
    with keyed(COMPRESSOR, "sct") as plugin:
        out = plugin(main, RATE, sidechain=key)
    files = {name: str(tmp_path / f"{name}.wav") for name in ("main", "key", "out")}
    soundfile.write(files["main"], main.T, RATE, subtype="FLOAT")
    soundfile.write(files["key"], key.T, RATE, subtype="FLOAT")
    subprocess.run([tool, "--quiet", "-i", files["main"], "--sidechain", files["key"], "--tail",
                    "0", "-o", files["out"], plugin_path(COMPRESSOR), "--param", "sct=1"],
                   check=True)
    expected, _ = soundfile.read(files["out"], dtype="float32", always_2d=True)
    np.testing.assert_array_equal(out, expected.T)


def test_a_key_nothing_takes_is_refused():
    main, key = sine(0.1, 1000.0), sine(1.0, 200.0)
    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as eq:
        with pytest.raises(ValueError, match="no plug-in of the chain has key inputs"):
            eq(main, RATE, sidechain=key)
        # The plug-in renders on without a key.
        assert eq(main, RATE).shape == (2, RATE)
    with keyed(COMPRESSOR, "sct") as comp:
        with pytest.raises(ValueError, match="a key needs an input array"):
            comp(None, RATE, sidechain=key, duration=1.0)
        with pytest.raises(ValueError, match="takes 2 beside the key"):
            comp(sine(0.1, 1000.0, 3), RATE, sidechain=key)


def test_ambisonic_orders_through_channels():
    """IEM's StereoEncoder, SceneRotator and BinauralDecoder run at orders 1, 3 and 7 with
    Plugin.channels: the encoder writes 4, 16 or 64 channels and holds that arrangement, the
    binaural output is stereo, not silent, louder on the side the rotation turned it to, and
    differs from order to order."""
    t = np.arange(RATE // 2) / RATE
    stereo = np.stack([0.3 * np.sin(2 * np.pi * 440 * t),
                       0.3 * np.sin(2 * np.pi * 660 * t)]).astype(np.float32)
    iem = "iem.at/lib"
    outputs = {}
    with nuvhost.load_plugin(plugin_path(iem + "StereoEncoder.so")) as enc, \
            nuvhost.load_plugin(plugin_path(iem + "SceneRotator.so")) as rot, \
            nuvhost.load_plugin(plugin_path(iem + "BinauralDecoder.so")) as dec:
        rot.parameters["Yaw Angle"].value = 0.75
        for order in (1, 3, 7):
            n = (order + 1) ** 2
            enc.channels, rot.channels, dec.channels = (2, n), (n, n), (n, 2)
            encoded = enc(stereo, RATE)
            assert encoded.shape == (n, RATE // 2)
            assert enc.speaker_arrangement[1] == {"type": -2, "channels": n}
            assert level_db(encoded[-1]) > level_db(encoded[0]) - 6, order
            binaural = nuvhost.Chain([enc, rot, dec])(stereo, RATE)
            assert binaural.shape == (2, RATE // 2)
            left, right = level_db(binaural[0]), level_db(binaural[1])
            assert min(left, right) > -40 and left - right > 3, order
            outputs[order] = binaural
        enc.channels = None
        assert enc.channels is None and enc(stereo, RATE).shape == (64, RATE // 2)
        with pytest.raises(ValueError, match="two counts"):
            enc.channels = (2, -5)
    assert not np.array_equal(outputs[1], outputs[3])
