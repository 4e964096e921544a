#!/usr/bin/python3
"""vst2-render --isolate: the same file as in process on a Debian effect and on a chain of
three, which runs in one worker; a plug-in that crashes or hangs ends its render with one line
naming the plug-in (in a chain, its place) and the cause, exit 1 and no output file; in a batch
only that file fails.

    vst2_render_isolate_test.py TOOL WORKER DYING_PLUGIN
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

TOOL, WORKER, DYING = sys.argv[1:4]
EQ = "/usr/lib/vst/3BandEQ-vst.so"
COMPRESSOR = "/usr/lib/vst/lsp-plugins/compressor-stereo.so"
MVERB = "/usr/lib/vst/MVerb-vst.so"
FAULT = 2  # the dying plug-in's Fault parameter: value fault / 32


def write_wav(path, frames, frequency):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(48000)
        data = bytearray()
        for i in range(frames):
            s = int(9000 * math.sin(2 * math.pi * frequency * i / 48000))
            data += struct.pack("<hh", s, -s)
        out.writeframes(bytes(data))


class IsolateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nuv-isolate-")
        self.env = dict(os.environ, NUV_VST2_WORKER=WORKER)
        self.inputs = []
        for i, frequency in enumerate((220, 330, 440)):
            path = os.path.join(self.dir, "in%d.wav" % i)
            write_wav(path, 24000, frequency)
            self.inputs.append(path)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_tool(self, *args):
        return subprocess.run([TOOL, "-q"] + list(args), env=self.env, capture_output=True,
                              text=True, timeout=120)

    def test_isolated_file_equals_the_in_process_file(self):
        if not os.path.exists(EQ):
            self.skipTest(EQ + " is not installed")
        files = []
        for isolate in ([], ["--isolate"]):
            out = os.path.join(self.dir, "eq%d.wav" % len(files))
            done = self.run_tool(*isolate, "-i", self.inputs[0], "-o", out, EQ, "--param",
                                 "Low=0.9", "--automate", "High=0.2:0.1")
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                files.append(f.read())
        self.assertGreater(len(files[0]), 24000 * 8)
        self.assertEqual(files[0], files[1])

    def test_a_crash_or_hang_ends_the_render_with_one_line(self):
        cases = [(1, "was killed by signal 11 (Segmentation fault)"),
                 (2, "was killed by signal 6 (Aborted)"),
                 (4, "exited with status 0"),
                 (9, "the worker was killed")]
        for fault, detail in cases:
            with self.subTest(fault=fault):
                out = os.path.join(self.dir, "dead.wav")
                done = self.run_tool("--isolate", "-i", self.inputs[0], "-o", out, DYING,
                                     "--automate", "Fault=0.2:%r" % (fault / 32.0))
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(self.inputs[0] + ": " + DYING + ": ", lines[0])
                self.assertIn('plug-in "Dying" ', lines[0])
                self.assertIn(' in process: ', lines[0])
                self.assertIn(detail, lines[0])
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.dir) if not n.startswith("in")], [])

    def test_in_a_batch_only_the_file_that_crashes_fails(self):
        outdir = os.path.join(self.dir, "out")
        os.mkdir(outdir)
        # The second input is the one long enough to reach the crash at 0.6 s.
        write_wav(self.inputs[1], 48000, 330)
        done = self.run_tool("--isolate", "--jobs", "2", "-i", self.inputs[0], "-i",
                             self.inputs[1], "-i", self.inputs[2], "-o", outdir + "/", "--tail", "0",
                             DYING, "--automate", "Fault=0.6:%r" % (1 / 32.0))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(sorted(os.listdir(outdir)), ["in0.wav", "in2.wav"])
        failed = [line for line in done.stderr.splitlines() if "warning" not in line]
        self.assertEqual(len(failed), 1, done.stderr)
        self.assertIn(self.inputs[1] + ": " + DYING + ": ", failed[0])
        self.assertIn("Segmentation fault", failed[0])

    def counting_worker(self):
        """A worker program that notes each start in a file, then is the built worker."""
        script = os.path.join(self.dir, "worker.sh")
        starts = os.path.join(self.dir, "starts")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho start >> "%s"\nexec "%s" "$@"\n' % (starts, WORKER))
        os.chmod(script, 0o755)
        self.env["NUV_VST2_WORKER"] = script
        return starts

    def test_a_chain_renders_in_one_worker_as_in_process(self):
        for plugin in (EQ, COMPRESSOR, MVERB):
            if not os.path.exists(plugin):
                self.skipTest(plugin + " is not installed")
        starts = self.counting_worker()
        chain = [EQ, "--param", "Low=0.9", "--automate", "High=0.2:0.1", COMPRESSOR, MVERB,
                 "--automate", "0=0.3:0.7"]
        files = []
        for isolate in ([], ["--isolate"]):
            out = os.path.join(self.dir, "chain%d.wav" % len(files))
            done = self.run_tool(*isolate, "-i", self.inputs[0], "-o", out, *chain)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                files.append(f.read())
        self.assertGreater(len(files[0]), 24000 * 8)
        self.assertEqual(files[0], files[1])
        with open(starts) as f:
            self.assertEqual(f.read().split(), ["start"])  # one worker for the three

    def test_a_crash_of_the_middle_plugin_names_it(self):
        if not os.path.exists(EQ):
            self.skipTest(EQ + " is not installed")
        for fault, detail in [(1, "crashed in process: the worker was killed by signal 11"),
                              (9, "hung in process: no answer within")]:
            with self.subTest(fault=fault):
                out = os.path.join(self.dir, "dead.wav")
                done = self.run_tool("--isolate", "-i", self.inputs[0], "-o", out, EQ, DYING,
                                     "--automate", "Fault=0.2:%r" % (fault / 32.0), EQ)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(self.inputs[0] + ": " + DYING + ': plug-in "Dying" (2 of 3 in the '
                              'chain) ' + detail, lines[0])
                self.assertFalse(os.path.exists(out))

    def test_state_is_refused_with_isolate(self):
        state = os.path.join(self.dir, "some.state")
        with open(state, "wb") as f:
            f.write(b"x")
        out = os.path.join(self.dir, "o.wav")
        done = self.run_tool("--isolate", "-i", self.inputs[0], "-o", out, DYING, "--state",
                             state)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("--state", done.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
