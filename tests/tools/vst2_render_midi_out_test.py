#!/usr/bin/python3
"""vst2-render --midi-out: the plug-ins' MIDI output of a render as a Standard MIDI File whose
messages fall on the frames the render gave them. LSP's trigger-midi-mono sends a note at each
burst of a WAV: the file holds the notes nuvhost's render of the same input returns, frame for
frame. The MIDI probe sends back what it receives: a MIDI file with notes and SysEx comes back
byte for byte on its frames. A batch writes one file per output into the --midi-out folder,
named as its output with .mid; a batch with a file name, and a --midi-out that is an input,
are refused before anything renders.

    vst2_render_midi_out_test.py TOOL PROBE_MIDI PYTHON_BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

TOOL = PROBE = None
TRIGGER = "/usr/lib/vst/lsp-plugins/trigger-midi-mono.so"
RATE = 48000


def run(*args):
    return subprocess.run([TOOL, "--quiet", *args], capture_output=True, text=True, timeout=120)


def events(path, rate):
    """(bytes, frame) of each message of a MIDI file, read by the renderer's reader."""
    read, _length = nuvhost._native.midi_file_events(str(path), rate)
    return [(data, frame) for data, _seconds, frame in read]


class MidiOut(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_trigger_notes_fall_on_the_frames_of_the_render(self):
        if not os.path.exists(TRIGGER):
            self.skipTest(f"{TRIGGER} is not installed")
        bursts = np.zeros(RATE, dtype=np.float32)
        for k in range(5):
            bursts[4800 + k * 9600 + 37 * k : 4800 + k * 9600 + 2400] = 0.9
        soundfile.write(self.path("bursts.wav"), bursts, RATE, subtype="FLOAT")
        done = run("-i", self.path("bursts.wav"), "-o", self.path("out.wav"), "--tail", "0",
                   "--midi-out", self.path("out.mid"), TRIGGER)
        self.assertEqual(done.returncode, 0, done.stderr)
        with nuvhost.load_plugin(TRIGGER) as trigger:
            trigger(bursts[np.newaxis, :], RATE, buffer_size=512, tail=0)
            rendered = [(data, int(round(seconds * RATE)))
                        for data, seconds in trigger.last_midi_output]
        self.assertEqual(len(rendered), 10)  # a note on and off per burst
        self.assertEqual(events(self.path("out.mid"), RATE), rendered)

    def test_probe_sends_back_notes_and_sysex_on_their_frames(self):
        given = [(bytes([0x90, 60, 100]), 0.1), (bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7]), 0.2),
                 (bytes([0xB0, 7, 90]), 0.3007), (bytes([0x80, 60, 0]), 0.5)]
        nuvhost.write_midi_file(self.path("in.mid"), given)
        for rate in (44100, 96000):
            with self.subTest(rate=rate):
                done = run("--midi", self.path("in.mid"), "--rate", str(rate), "-o",
                           self.path("out.wav"), "--midi-out", self.path("out.mid"), PROBE)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(events(self.path("out.mid"), rate),
                                 events(self.path("in.mid"), rate))

    def test_a_chain_writes_every_plugins_output_isolated_or_not(self):
        # Two probes that each send back what they receive: the file holds the first one's
        # messages and the second one's, in process and under --isolate alike.
        given = [(bytes([0x90, 64, 90]), 0.1), (bytes([0xF0, 0x7D, 0x01, 0xF7]), 0.2),
                 (bytes([0x80, 64, 0]), 0.4)]
        nuvhost.write_midi_file(self.path("in.mid"), given)
        written = {}
        for isolate in ([], ["--isolate"]):
            out = self.path(f"out{len(isolate)}.mid")
            done = run("--midi", self.path("in.mid"), "-o", self.path("out.wav"), *isolate,
                       "--midi-out", out, PROBE, PROBE)
            self.assertEqual(done.returncode, 0, done.stderr)
            written[bool(isolate)] = events(out, 44100)
        sent = events(self.path("in.mid"), 44100)
        self.assertEqual(sorted(written[False]), sorted(sent + sent))
        self.assertEqual(written[True], written[False])

    def test_a_batch_writes_one_file_per_output_in_the_folder(self):
        for name, key in (("a.mid", 60), ("b.mid", 62)):
            nuvhost.write_midi_file(self.path(name), [(bytes([0x90, key, 100]), 0.1)])
        os.mkdir(self.path("audio"))
        os.mkdir(self.path("midi"))
        done = run("--midi", self.path("a.mid"), "--midi", self.path("b.mid"), "-o",
                   self.path("audio") + "/", "--midi-out", self.path("midi") + "/", PROBE)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name, key in (("a.mid", 60), ("b.mid", 62)):
            self.assertEqual(events(os.path.join(self.path("midi"), name), 44100),
                             [(bytes([0x90, key, 100]), 4410)])

    def test_refused_before_anything_renders(self):
        nuvhost.write_midi_file(self.path("a.mid"), [(bytes([0x90, 60, 100]), 0.1)])
        nuvhost.write_midi_file(self.path("b.mid"), [(bytes([0x90, 62, 100]), 0.1)])
        with open(self.path("a.mid"), "rb") as file:
            before = file.read()
        cases = [
            ("a batch with a file name",
             ["--midi", self.path("a.mid"), "--midi", self.path("b.mid"), "-o",
              self.path("out") + "/", "--midi-out", self.path("one.mid")], "name a folder"),
            ("the input", ["--midi", self.path("a.mid"), "-o", self.path("out.wav"),
                           "--midi-out", self.path("a.mid")], "the MIDI file"),
            ("the audio output", ["--midi", self.path("a.mid"), "-o", self.path("out.wav"),
                                  "--midi-out", self.path("out.wav")], "also the output"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                done = run(*args, PROBE)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(reason, done.stderr)
                with open(self.path("a.mid"), "rb") as file:
                    self.assertEqual(file.read(), before)
                self.assertFalse(os.path.exists(self.path("one.mid")))


if __name__ == "__main__":
    TOOL, PROBE = sys.argv[1], sys.argv[2]
    sys.path.insert(0, sys.argv[3])
    import nuvhost
    unittest.main(argv=sys.argv[:1], verbosity=2)
