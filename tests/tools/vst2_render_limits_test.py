#!/usr/bin/python3
"""vst2-render held to what it can honestly write: a render longer than --max-length is refused
before it starts, with the reason and no file (a MIDI file whose one delta lasts 77 hours or
143 years, automation a million seconds out, a fixed tail), and NaN or infinity from a plug-in
fails the file unless --allow-non-finite keeps it, with the counts in the report and no peak
that reads 0.

    vst2_render_limits_test.py TOOL FAULT_PLUGIN_FOLDER
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

TOOL = FAULTS = None
EQ = "/usr/lib/vst/3BandEQ-vst.so"
NEKOBI = "/usr/lib/vst/Nekobi-vst.so"
RATE = 44100


def need(*paths):
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest(f"not installed: {', '.join(missing)}")


def run(*args):
    # A render that is not refused would run for hours: the limit ends the test instead.
    return subprocess.run([TOOL, "--quiet", *args], capture_output=True, text=True, timeout=float(os.environ.get("NUV_LIMITS_TIMEOUT", "60")))


def midi_file(path, division, track):
    """A format-0 file of one track holding `track`, the bytes after the track header."""
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


LONGEST_DELTA = bytes([0xFF, 0xFF, 0xFF, 0x7F])  # 0x0FFFFFFF ticks
END_OF_TRACK = bytes([0xFF, 0x2F, 0x00])
SLOWEST_TEMPO = bytes([0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF])  # 16.8 s a quarter


def write_tone(path, seconds, channels=2):
    t = np.arange(int(seconds * RATE)) / RATE
    tone = 0.5 * np.sin(2 * np.pi * 440 * t)
    soundfile.write(path, np.stack([tone] * channels, axis=1), RATE, subtype="FLOAT")


class RenderLimitsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nuv-limits-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_a_render_longer_than_the_maximum_is_refused_before_it_starts(self):
        need(EQ, NEKOBI)
        tone = self.path("tone.wav")
        write_tone(tone, 6.0)
        midi_77_hours = self.path("hours.mid")
        midi_file(midi_77_hours, 480, LONGEST_DELTA + END_OF_TRACK)  # 29 bytes
        midi_143_years = self.path("years.mid")
        midi_file(midi_143_years, 1, SLOWEST_TEMPO + LONGEST_DELTA + END_OF_TRACK)  # 36 bytes
        # (case, arguments, the file named, what the reason says)
        cases = [
            ("77 hours of MIDI", ["--midi", midi_77_hours, NEKOBI], midi_77_hours,
             r"lasts 279620 s \(77\.7 hours\), longer than the --max-length of 86400 s "
             r"\(24\.0 hours\)"),
            ("143 years of MIDI", ["--midi", midi_143_years, NEKOBI], midi_143_years,
             r"lasts 4503599342 s \(142\.7 years\), longer than the --max-length of 86400 s"),
            ("automation a million seconds out",
             ["-i", tone, EQ, "--automate", "Low=1000000:0.5"], EQ,
             r"has --automate at 1000000 s \(277\.8 hours\), longer than the --max-length"),
            ("input longer than --max-length 5", ["-i", tone, "--max-length", "5", EQ], tone,
             r"lasts 6 s, longer than the --max-length of 5 s"),
            ("fixed tail past --max-length 8",
             ["-i", tone, "--tail", "3", "--max-length", "8", EQ], tone,
             r"lasts 6 s with its --tail, longer than the --max-length of 8 s"),
        ]
        for name, args, named, reason in cases:
            with self.subTest(name):
                out = self.path("out.wav")
                report = self.path("report.json")
                result = run(*args, "-o", out, "--json", report)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, f"^vst2-render: {named}: {reason}.*\n$")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(["tone.wav", "hours.mid", "years.mid", "report.json"]))
                with open(report) as f:
                    entry = json.load(f)["files"][0]
                self.assertFalse(entry["ok"])
                self.assertEqual(entry["frames_out"], 0)
                os.remove(report)
        # Within the maximum, the same render is written whole.
        out = self.path("kept.wav")
        result = run("-i", tone, "--tail", "0", "--max-length", "6", "-o", out, EQ)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(soundfile.info(out).frames, 6 * RATE)
        for bad in ["0", "-1", "x", "1e10"]:
            with self.subTest(max_length=bad):
                result = run("-i", tone, "--max-length", bad, "-o", self.path("bad.wav"), EQ)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, r"--max-length")
                self.assertFalse(os.path.exists(self.path("bad.wav")))

    def test_nan_from_a_plugin_fails_the_file_unless_kept_and_is_counted(self):
        plugin = os.path.join(FAULTS, "fault-fail-audio.so")  # writes NaN for every sample
        need(plugin)
        tone = self.path("tone.wav")
        write_tone(tone, 0.5)
        frames = RATE // 2
        for keep in [False, True]:
            with self.subTest(keep=keep):
                out = self.path(f"out-{keep}.wav")
                report = self.path(f"report-{keep}.json")
                args = ["--allow-non-finite"] if keep else []
                result = run("-i", tone, "--tail", "0", *args, "-o", out, "--json", report,
                             plugin)
                with open(report) as f:
                    entry = json.load(f)["files"][0]
                node = entry["plugins"][0]
                self.assertGreater(node["non_finite_samples"], 0)
                self.assertEqual(node["non_finite_frame"], 0)
                self.assertEqual(node["non_finite"][0], node["non_finite"][1])
                if not keep:
                    self.assertEqual(result.returncode, 1)
                    self.assertRegex(
                        result.stderr,
                        f"^vst2-render: {tone}: the plug-in {plugin} wrote samples that are not "
                        r"finite \(NaN or infinity\), from frame 0; no output is written "
                        r"\(--allow-non-finite keeps it\)\n$")
                    self.assertFalse(os.path.exists(out))
                    self.assertFalse(entry["ok"])
                    self.assertEqual([f for f in os.listdir(self.dir) if "out" in f], [])
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stderr,
                                 f"^vst2-render: {tone}: warning: the plug-in {plugin} wrote "
                                 f"{2 * frames} samples that are not finite .*from frame 0; kept")
                self.assertEqual(node["non_finite"], [frames, frames])
                data, _ = soundfile.read(out, dtype="float32", always_2d=True)
                self.assertTrue(np.isnan(data).all())
                # No peak reads 0 (or anything) for a channel of NaN: null, with the count.
                for channel in entry["channels"]:
                    self.assertIsNone(channel["peak"])
                    self.assertIsNone(channel["peak_dbfs"])
                    self.assertIsNone(channel["rms"])
                    self.assertEqual(channel["non_finite_samples"], frames)

    def test_a_sound_render_reports_no_non_finite_samples(self):
        behaving = os.path.join(FAULTS, "fault-none.so")
        need(behaving)
        tone = self.path("tone.wav")
        write_tone(tone, 0.5)
        report = self.path("report.json")
        result = run("-i", tone, "--tail", "0", "-o", self.path("out.wav"), "--json", report,
                     behaving)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report) as f:
            entry = json.load(f)["files"][0]
        self.assertEqual(entry["plugins"][0]["non_finite"], [0, 0])
        self.assertIsNone(entry["plugins"][0]["non_finite_frame"])
        for channel in entry["channels"]:
            self.assertAlmostEqual(channel["peak"], 0.25, places=3)
            self.assertEqual(channel["non_finite_samples"], 0)


if __name__ == "__main__":
    TOOL, FAULTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
