"""vst2-render PLUGIN@NAME and vst2-info on a shell, on the probe made into a shell of three
plug-ins (no Debian file is one): a sub-plug-in named by its name (exact or without case) or
its ID (four characters or a number) is the one rendered, in process and under --isolate;
vst2-info lists the shell whole and inspects one of its plug-ins by the same form; a file whose
name holds an '@' is still taken as it is; a name the shell does not list fails with the names
it holds.

    shell_plugins_test.py VST2_RENDER VST2_INFO VST2_WORKER PROBE_SHELL
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

RENDER, INFO, WORKER, SHELL = sys.argv[1:5]
del sys.argv[1:5]

DELAY, CHORUS, SYNTH = 0x50725330, 0x50725331, 0x50725332


def write_wav(path, channels, frames):
    """A 16-bit file whose channel c holds a sine at 440 * (c + 1) Hz."""
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(48000)
        data = bytearray()
        for i in range(frames):
            for c in range(channels):
                data += struct.pack("<h", int(9000 * math.sin(2 * math.pi * 440 * (c + 1) * i / 48000)))
        out.writeframes(bytes(data))


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nuv-shell-")
        self.env = dict(os.environ, NUV_VST2_WORKER=WORKER)
        self.mono = os.path.join(self.dir, "mono.wav")
        self.stereo = os.path.join(self.dir, "stereo.wav")
        write_wav(self.mono, 1, 4800)
        write_wav(self.stereo, 2, 4800)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def render(self, plugin, source, *options):
        """The report of a render of `source` through `plugin`, and the tool's result."""
        report = os.path.join(self.dir, "report.json")
        out = os.path.join(self.dir, "out.wav")
        done = subprocess.run([RENDER, "-q", "--tail", "0", "--json", report, *options,
                               "-i", source, "-o", out, plugin],
                              env=self.env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            return None, done
        with open(report) as f:
            return json.load(f)["files"][0], done

    def test_a_sub_plugin_renders_by_name_or_id(self):
        cases = [
            # selector, input, the plug-in it is, the RMS of its two outputs: the probe copies
            # input c to output c, and an output past its inputs is silent.
            ("Probe Shell Delay", self.stereo, "Probe Shell Delay", (True, True)),
            ("probe shell chorus", self.mono, "Probe Shell Chorus", (True, False)),
            ("PrS0", self.stereo, "Probe Shell Delay", (True, True)),
            (str(CHORUS), self.mono, "Probe Shell Chorus", (True, False)),
            ("0x50725331", self.mono, "Probe Shell Chorus", (True, False)),
        ]
        for isolate in ([], ["--isolate"]):
            for selector, source, name, sounding in cases:
                with self.subTest(selector=selector, isolate=bool(isolate)):
                    report, done = self.render(f"{SHELL}@{selector}", source, *isolate)
                    self.assertIsNotNone(report, done.stderr)
                    self.assertEqual(report["plugins"][0]["name"], name)
                    self.assertEqual(report["plugins"][0]["path"], SHELL)
                    rms = [channel["rms"] for channel in report["channels"]]
                    self.assertEqual([r > 0.05 for r in rms], list(sounding), rms)

    def test_a_chain_of_sub_plugins_renders_each_one_named(self):
        # Under --isolate a chain of several plug-ins may share one worker, which loads by
        # path alone: plug-ins named inside a shell must still be the ones rendered.
        chain = [f"{SHELL}@Probe Shell Delay", f"{SHELL}@PrS1"]
        for isolate in ([], ["--isolate"]):
            with self.subTest(isolate=bool(isolate)):
                report = os.path.join(self.dir, "chain.json")
                done = subprocess.run([RENDER, "-q", "--tail", "0", "--json", report, *isolate,
                                       "-i", self.stereo, "-o", os.path.join(self.dir, "c.wav"),
                                       *chain],
                                      env=self.env, capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(report) as f:
                    plugins = json.load(f)["files"][0]["plugins"]
                self.assertEqual([p["name"] for p in plugins],
                                 ["Probe Shell Delay", "Probe Shell Chorus"])

    def test_the_shell_whole_and_a_file_named_with_an_at(self):
        report, done = self.render(SHELL, self.stereo)
        self.assertIsNotNone(report, done.stderr)
        self.assertEqual(report["plugins"][0]["name"], "Probe Shell")
        # A file whose own name holds an '@' is a path as it is, and takes a name after it.
        odd = os.path.join(self.dir, "odd@name.so")
        shutil.copy(SHELL, odd)
        report, done = self.render(odd, self.stereo)
        self.assertIsNotNone(report, done.stderr)
        self.assertEqual(report["plugins"][0]["name"], "Probe Shell")
        report, done = self.render(odd + "@Probe Shell Chorus", self.mono)
        self.assertIsNotNone(report, done.stderr)
        self.assertEqual(report["plugins"][0]["name"], "Probe Shell Chorus")

    def test_a_name_the_shell_does_not_list_fails_with_the_names_it_holds(self):
        for isolate in ([], ["--isolate"]):
            with self.subTest(isolate=bool(isolate)):
                report, done = self.render(f"{SHELL}@Probe Shell Flanger", self.stereo, *isolate)
                self.assertIsNone(report)
                self.assertIn('no plug-in named "Probe Shell Flanger"', done.stderr)
                self.assertIn('"Probe Shell Synth"', done.stderr)

    def info(self, *args):
        done = subprocess.run([INFO, "--json", *args], capture_output=True, text=True,
                              timeout=120)
        return json.loads(done.stdout)["plugins"], done

    def test_vst2_info_lists_the_shell_and_inspects_its_plugins(self):
        plugins, done = self.info(SHELL)
        self.assertEqual(done.returncode, 0, done.stderr)
        whole = plugins[0]
        self.assertEqual(whole["name"], "Probe Shell")
        self.assertEqual([(p["unique_id"], p["name"]) for p in whole["shell_plugins"]],
                         [(DELAY, "Probe Shell Delay"), (CHORUS, "Probe Shell Chorus"),
                          (SYNTH, "Probe Shell Synth")])
        cases = [("Probe Shell Chorus", CHORUS, 1, 5), ("PrS2", SYNTH, 0, 7)]
        for selector, unique_id, inputs, parameters in cases:
            with self.subTest(selector=selector):
                plugins, done = self.info(f"{SHELL}@{selector}")
                self.assertEqual(done.returncode, 0, done.stderr)
                inside = plugins[0]
                self.assertEqual(inside["unique_id"], unique_id)
                self.assertEqual(inside["shell_plugin"], selector)
                self.assertEqual(inside["shell_plugins"], [])
                self.assertEqual(inside["inputs"], inputs)
                self.assertEqual(inside["parameters"], parameters)
        text = subprocess.run([INFO, SHELL], capture_output=True, text=True, timeout=120).stdout
        self.assertIn("shell of 3 plug-ins", text)
        self.assertIn("'PrS1' (0x50725331): Probe Shell Chorus", text)
        # The check runs a shell whole only, and says so for one of its plug-ins.
        done = subprocess.run([INFO, "--check", f"{SHELL}@PrS1"], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--check takes a shell whole", done.stderr)


if __name__ == "__main__":
    unittest.main()
