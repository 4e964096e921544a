#!/usr/bin/python3
"""vst2-render --sidechain: a key file feeds the first plug-in's inputs after its main ones. On
LSP's sidechain compressor (threshold -12 dB, ratio 4, key source External) a full-scale key
over a quiet main signal ducks it by 9 x (1 - 1/4) = 6.75 dB, a silent key leaves a full-scale
main signal alone; on the sidechain gate a silent key closes it by its 24 dB. A plug-in without
key inputs, a key at another rate and a key without an audio input are refused. --io runs IEM's StereoEncoder, SceneRotator and
BinauralDecoder at orders 1, 3 and 7: the encoder writes 4, 16 or 64 channels, the binaural
output is stereo, not silent, and louder on the side the rotation turned the source to.

    vst2_render_channels_test.py TOOL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

TOOL = None
LSP = "/usr/lib/vst/lsp-plugins/"
COMPRESSOR = LSP + "sc-compressor-stereo.so"
GATE = LSP + "sc-gate-stereo.so"
EQ = "/usr/lib/vst/3BandEQ-vst.so"
IEM = "/usr/lib/vst/iem.at/"
ENCODER, ROTATOR, DECODER = (IEM + f"lib{name}.so"
                             for name in ("StereoEncoder", "SceneRotator", "BinauralDecoder"))
RATE = 44100


def need(*paths):
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest(f"not installed: {', '.join(missing)}")


def run(*args):
    return subprocess.run([TOOL, "--quiet", *args], capture_output=True, text=True, timeout=120)


def write_sine(path, level, hz, channels=2, seconds=1.0, rate=RATE):
    t = np.arange(int(seconds * rate)) / rate
    tone = (level * np.sin(2 * np.pi * hz * t)).astype(np.float32)
    soundfile.write(path, np.stack([tone] * channels, axis=1), rate, subtype="FLOAT")


def level_db(x):
    half = x[len(x) // 2:]
    return 10 * np.log10(max(np.mean(half.astype(np.float64) ** 2), 1e-30))


class SidechainRenderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nuv-sidechain-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_the_gain_follows_the_key(self):
        need(COMPRESSOR, GATE)
        # (case, plug-in, its key-source parameter, main level, key level, key channels,
        #  expected change of the main signal's level in dB, tolerance)
        cases = [
            ("loud key over a quiet main", COMPRESSOR, "sct", 0.03, 1.0, 2, -6.75, 0.3),
            ("a mono key feeds both key inputs", COMPRESSOR, "sct", 0.03, 1.0, 1, -6.75, 0.3),
            ("silent key under a loud main", COMPRESSOR, "sct", 1.0, 0.0, 2, 0.0, 0.1),
            ("gate opened by the key", GATE, "sci", 0.01, 1.0, 2, 0.0, 0.2),
            ("gate closed by a silent key", GATE, "sci", 1.0, 0.0, 2, -24.0, 0.3),
        ]
        for name, plugin, selector, main_level, key_level, key_channels, gain, tolerance in cases:
            with self.subTest(name):
                main, key, out = self.path("main.wav"), self.path("key.wav"), self.path("out.wav")
                write_sine(main, main_level, 1000.0)
                write_sine(key, key_level, 200.0, key_channels)
                result = run("-i", main, "--sidechain", key, "--tail", "0", "-o", out, plugin,
                             "--param", f"{selector}=1")
                self.assertEqual(result.returncode, 0, result.stderr)
                audio, rate = soundfile.read(out, dtype="float32")
                self.assertEqual(audio.shape, (RATE, 2))
                main_db = level_db(soundfile.read(main, dtype="float32")[0][:, 0])
                measured = np.mean([level_db(audio[:, c]) for c in range(2)]) - main_db
                self.assertAlmostEqual(measured, gain, delta=tolerance)

    def test_a_key_that_cannot_be_fed_is_refused(self):
        need(COMPRESSOR, EQ)
        main, key, other_rate = self.path("main.wav"), self.path("key.wav"), self.path("k48.wav")
        write_sine(main, 0.1, 1000.0)
        write_sine(key, 1.0, 200.0)
        write_sine(other_rate, 1.0, 200.0, rate=48000)
        midi = self.path("empty.mid")
        with open(midi, "wb") as f:
            f.write(b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0"
                    b"MTrk\x00\x00\x00\x04\x00\xff\x2f\x00")
        cases = [
            ("no key inputs", ["-i", main, "--sidechain", key, EQ], EQ,
             "has 2 inputs and 2 outputs: no key inputs after its main ones for --sidechain"),
            ("another rate", ["-i", main, "--sidechain", other_rate, COMPRESSOR], other_rate,
             "at 48000 Hz, not the 44100 Hz of the input"),
            ("no audio input", ["--midi", midi, "--sidechain", key, COMPRESSOR], key,
             "--sidechain needs an audio input beside it"),
            ("the key as the output", ["-i", main, "--sidechain", key, COMPRESSOR], key,
             "the output is the input"),
        ]
        for name, args, named, reason in cases:
            with self.subTest(name):
                out = key if name == "the key as the output" else self.path("out.wav")
                result = run(*args[:-1], "-o", out, args[-1])
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"{named}: {reason}", result.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))


    def test_ambisonic_orders_through_io(self):
        need(ENCODER, ROTATOR, DECODER)
        source = self.path("stereo.wav")
        t = np.arange(RATE // 2) / RATE
        soundfile.write(source, np.stack([0.3 * np.sin(2 * np.pi * 440 * t),
                                          0.3 * np.sin(2 * np.pi * 660 * t)], axis=1), RATE,
                        subtype="FLOAT")
        binaural = {}
        for order in (1, 3, 7):
            channels = (order + 1) ** 2
            with self.subTest(order=order):
                encoded, decoded = self.path(f"enc{order}.wav"), self.path(f"bin{order}.wav")
                result = run("-i", source, "--tail", "0", "-o", encoded, ENCODER, "--io",
                             f"2:{channels}")
                self.assertEqual(result.returncode, 0, result.stderr)
                audio, _ = soundfile.read(encoded, dtype="float32")
                self.assertEqual(audio.shape, (RATE // 2, channels))
                # The highest order's horizontal component carries sound.
                self.assertGreater(level_db(audio[:, -1]), level_db(audio[:, 0]) - 6)
                result = run("-i", source, "--tail", "0", "-o", decoded,
                             ENCODER, "--io", f"2:{channels}",
                             ROTATOR, "--io", f"{channels}:{channels}", "--param", "Yaw Angle=0.75",
                             DECODER, "--io", f"{channels}:2")
                self.assertEqual(result.returncode, 0, result.stderr)
                audio, _ = soundfile.read(decoded, dtype="float32")
                self.assertEqual(audio.shape, (RATE // 2, 2))
                left, right = level_db(audio[:, 0]), level_db(audio[:, 1])
                self.assertGreater(min(left, right), -40)
                self.assertGreater(left - right, 3)
                binaural[order] = audio
        if len(binaural) == 3:
            self.assertFalse(np.array_equal(binaural[1], binaural[3]))
        result = run("-i", source, "-o", self.path("x.wav"), ENCODER, "--io", "2-4")
        self.assertNotEqual(result.returncode, 0, result.stderr)
        self.assertIn("--io 2-4: expected INPUTS:OUTPUTS", result.stderr)


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
