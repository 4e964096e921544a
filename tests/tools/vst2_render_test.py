#!/usr/bin/python3
"""vst2-render end to end on Debian's plug-ins and the fault plug-ins: bad input refused with
one line and no file, presets equal to the same values set by name or index, byte-identical
renders and batches, crashes and hangs reported per file, the pitch and onset of a MIDI note
through Nekobi, and the length the tail options give.

    vst2_render_test.py TOOL FAULT_PLUGIN_FOLDER
"""
import json
import os
import signal
import time
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import mido
import numpy as np
import soundfile

TOOL = FAULTS = None
VST = "/usr/lib/vst"
EQ = f"{VST}/3BandEQ-vst.so"
MVERB = f"{VST}/MVerb-vst.so"
NEKOBI = f"{VST}/Nekobi-vst.so"
MULTICOMP = f"{VST}/ZaMultiComp-vst.so"
LIMITER = f"{VST}/lsp-plugins/limiter-stereo.so"
MAXIMX2 = f"{VST}/ZaMaximX2-vst.so"
ROOM = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"
RATE = 44100


def need(*paths):
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest(f"not installed: {', '.join(missing)}")


def run(*args):
    return subprocess.run([TOOL, "--quiet", *args], capture_output=True, text=True, timeout=240)


def write_tone(path, seconds=1.0, channels=2, frequency=440.0, rate=RATE, subtype="PCM_16"):
    t = np.arange(int(seconds * rate)) / rate
    tone = 0.5 * np.sin(2 * np.pi * frequency * t)
    soundfile.write(path, np.stack([tone * (0.9 ** c) for c in range(channels)], axis=1), rate,
                    subtype=subtype)


def write_note(path, note=60, start=0.25, length=1.0):
    """One note at `start` seconds for `length` seconds, at 120 BPM and 480 ticks a quarter."""
    song = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    song.tracks.append(track)
    track.append(mido.Message("note_on", note=note, velocity=100, time=int(start * 960)))
    track.append(mido.Message("note_off", note=note, velocity=0, time=int(length * 960)))
    song.save(path)


def pitch(samples, rate):
    """The fundamental by autocorrelation, refined between lags by a parabola."""
    x = samples - np.mean(samples)
    spectrum = np.fft.rfft(x, 2 * len(x))
    correlation = np.fft.irfft(spectrum * np.conj(spectrum))[: len(x)]
    low, high = int(rate / 1000), int(rate / 50)
    lag = low + int(np.argmax(correlation[low:high]))
    a, b, c = correlation[lag - 1], correlation[lag], correlation[lag + 1]
    return rate / (lag + 0.5 * (a - c) / (a - 2 * b + c))


class Vst2RenderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nuv-render-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_bad_input_gives_one_line_and_no_output(self):
        need(EQ, MULTICOMP)
        good = self.path("good.wav")
        write_tone(good)
        three = self.path("three.wav")
        write_tone(three, channels=3)
        junk = self.path("junk.wav")
        with open(junk, "w") as f:
            f.write("not audio at all\n" * 10)
        cut = self.path("cut.mid")
        write_note(cut)
        with open(cut, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:-6])
        folder = self.path("folder.wav")
        os.mkdir(folder)
        out = self.path("out.wav")
        # (what, arguments, the error line, the output that must not appear)
        cases = [
            ("missing input", ["-i", self.path("none.wav"), "-o", out, EQ],
             r"none\.wav: No such file or directory$", out),
            ("a folder as input", ["-i", folder, "-o", out, EQ],
             r"folder\.wav: a folder, not an audio file$", out),
            ("a format libsndfile cannot read", ["-i", junk, "-o", out, EQ],
             r"junk\.wav: not an audio file libsndfile reads \(.+\)$", out),
            ("a truncated MIDI file", ["--midi", cut, "-o", out, EQ],
             r"cut\.mid: not a MIDI file that can be played: .+ at byte \d+$", out),
            ("a plug-in that is not there", ["-i", good, "-o", out, "/nonexistent/A.so"],
             r"/nonexistent/A\.so: does not load: .+$", out),
            ("a library that is no plug-in",
             ["-i", good, "-o", out, "/lib/x86_64-linux-gnu/libm.so.6"],
             r"libm\.so\.6: does not load: no entry point$", out),
            ("an unknown parameter name", ["-i", good, "-o", out, EQ, "--param", "Treble=0.5"],
             r"3BandEQ-vst\.so: --param Treble=0\.5: no parameter named \"Treble\"; the "
             r"parameters are: 0 Low, 1 Mid, 2 High, 3 Master, 4 Low-Mid Freq, 5 Mid-High Freq$",
             out),
            # ZaMultiComp names two parameters "Crossover freq ".
            ("an ambiguous parameter name",
             ["-i", good, "-o", out, MULTICOMP, "--param", "crossover freq=1"],
             r"--param crossover freq=1: parameter name \"crossover freq\" is ambiguous: "
             r"18 Crossover freq , 19 Crossover freq  \(give the index\)$", out),
            ("a parameter index out of range", ["-i", good, "-o", out, EQ, "--param", "6=1"],
             r"parameter index 6 out of range: the plug-in has 6 parameters$", out),
            ("a parameter value out of range", ["-i", good, "-o", out, EQ, "--param", "Low=2"],
             r"--param Low=2: the value must be a number from 0 to 1$", out),
            ("a preset that is not there", ["-i", good, "-o", out, EQ, "--fxp", self.path("x")],
             r"x: No such file or directory$", out),
            ("a preset of another kind", ["-i", good, "-o", out, EQ, "--fxp", junk],
             r"junk\.wav: not a preset of this plug-in, or damaged .+$", out),
            ("an output folder that does not exist",
             ["-i", good, "-o", self.path("no/such/out.wav"), EQ],
             r"out\.wav: the output folder .*/no/such/ does not exist$",
             self.path("no/such/out.wav")),
            ("an output that is the input", ["-i", good, "-o", good, EQ],
             r"good\.wav: the output is the input .*good\.wav$", None),
            ("an output of an unknown format", ["-i", good, "-o", self.path("out.mp3"), EQ],
             r"out\.mp3: the output's name must end in \.wav, \.w64 or \.flac$",
             self.path("out.mp3")),
            ("more channels than inputs", ["-i", three, "-o", out, EQ],
             r"three\.wav: has 3 channels, .*3BandEQ-vst\.so takes 2 \(give --mix-down to mix "
             r"them\)$", out),
            ("a rate the input is not at", ["-i", good, "-o", out, "--rate", "48000", EQ],
             r"good\.wav: at 44100 Hz, not the --rate of 48000 \(vst2-render does not "
             r"resample\)$", out),
        ]
        with open(good, "rb") as f:
            good_bytes = f.read()
        for what, args, line, absent in cases:
            with self.subTest(what):
                result = run(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(lines[0], "^vst2-render: .*" + line)
                if absent:
                    self.assertFalse(os.path.exists(absent))
                with open(good, "rb") as f:
                    self.assertEqual(f.read(), good_bytes)
                # Nothing half-written is left beside the target.
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])

    def test_a_batch_into_a_missing_folder_fails_once(self):
        need(EQ)
        inputs = [self.path("a.wav"), self.path("b.wav")]
        for path in inputs:
            write_tone(path, seconds=0.1)
        result = run("-i", inputs[0], "-i", inputs[1], "-o", self.path("none/"), EQ)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^vst2-render: .*/none/: the output folder does not "
                                        r"exist\n$")

    def test_a_failed_render_leaves_the_old_output_untouched(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good)
        out = self.path("out.wav")
        with open(out, "wb") as f:
            f.write(b"the old file")
        result = run("-i", good, "-o", out, EQ, "--param", "Nothing=1")
        self.assertEqual(result.returncode, 1)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"the old file")

    def test_a_mono_file_feeds_both_inputs_of_a_stereo_plugin(self):
        need(EQ)
        mono = self.path("mono.wav")
        write_tone(mono, channels=1, subtype="FLOAT")
        out = self.path("out.wav")
        result = run("-i", mono, "-o", out, "--tail", "0", EQ)
        self.assertEqual(result.returncode, 0, result.stderr)
        samples, _ = soundfile.read(out)
        source, _ = soundfile.read(mono)
        self.assertEqual(samples.shape, (RATE, 2))
        # 3BandEQ at its defaults passes its input on, on both channels.
        np.testing.assert_allclose(samples[:, 0], source, atol=1e-4)
        np.testing.assert_allclose(samples[:, 1], source, atol=1e-4)

    def test_mix_down_takes_more_channels_than_inputs(self):
        need(EQ)
        three = self.path("three.wav")
        write_tone(three, channels=3)
        out = self.path("out.wav")
        result = run("-i", three, "-o", out, "--tail", "0", "--mix-down", EQ)
        self.assertEqual(result.returncode, 0, result.stderr)
        samples, _ = soundfile.read(out)
        source, _ = soundfile.read(three)
        self.assertEqual(samples.shape, (RATE, 2))
        # Channels 0 and 2 averaged into input 0, channel 1 alone into input 1; 3BandEQ at its
        # defaults passes them on.
        np.testing.assert_allclose(samples[:, 0], (source[:, 0] + source[:, 2]) / 2, atol=1e-4)
        np.testing.assert_allclose(samples[:, 1], source[:, 1], atol=1e-4)

    def test_a_full_disk_leaves_no_file(self):
        need(EQ)
        if os.geteuid() != 0:
            self.skipTest("not run as root, so no small tmpfs can be mounted to fill up")
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"mount -t tmpfs is not allowed here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", disk])
        good = self.path("good.wav")
        write_tone(good)
        out = os.path.join(disk, "out.wav")
        result = run("-i", good, "-o", out, EQ)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^vst2-render: .*out\.wav: cannot (write|complete) the "
                                        r"output: No space left on device\n$")
        self.assertEqual(os.listdir(disk), [])

    def test_a_preset_gives_what_the_same_values_by_parameter_give(self):
        need(EQ)
        values = [0.2, 0.7, 0.35, 0.6, 0.1, 0.8]
        good = self.path("good.wav")
        write_tone(good, frequency=300)
        # A preset as the VST SDK writes it: byteSize is the total less 8.
        header = struct.pack(">4si4siiii28s", b"CcnK", 56 + 4 * len(values) - 8, b"FxCk", 1,
                             0x44334551, 65536, len(values), b"Other host")
        fxp = self.path("other.fxp")
        with open(fxp, "wb") as f:
            f.write(header + struct.pack(f">{len(values)}f", *values))
        by_preset, by_index, by_name = self.path("p.wav"), self.path("i.wav"), self.path("n.wav")
        names = ["Low", "Mid", "High", "Master", "Low-Mid Freq", "Mid-High Freq"]
        self.assertEqual(run("-i", good, "-o", by_preset, EQ, "--fxp", fxp).returncode, 0)
        indexed = [a for i, v in enumerate(values) for a in ("--param", f"{i}={v}")]
        self.assertEqual(run("-i", good, "-o", by_index, EQ, *indexed).returncode, 0)
        named = [a for n, v in zip(names, values) for a in ("--param", f"{n}={v}")]
        self.assertEqual(run("-i", good, "-o", by_name, EQ, *named).returncode, 0)
        preset, _ = soundfile.read(by_preset)
        default = run("-i", good, "-o", self.path("d.wav"), EQ)
        self.assertEqual(default.returncode, 0)
        self.assertFalse(np.array_equal(preset, soundfile.read(self.path("d.wav"))[0]),
                         "the preset changed nothing")
        np.testing.assert_array_equal(preset, soundfile.read(by_index)[0])
        np.testing.assert_array_equal(preset, soundfile.read(by_name)[0])

    def test_renders_and_a_batch_are_byte_identical(self):
        need(MVERB, EQ)
        inputs = []
        for i, frequency in enumerate([220, 330, 550]):
            inputs.append(self.path(f"in{i}.wav"))
            write_tone(inputs[-1], seconds=0.5, frequency=frequency)
        chain = [EQ, "--param", "Low=0.8", MVERB]
        for form in [[], ["--pcm", "16"], ["--pcm", "24"]]:
            with self.subTest(form=form):
                first, second = self.path("first.wav"), self.path("second.wav")
                self.assertEqual(run("-i", inputs[0], "-o", first, *form, *chain).returncode, 0)
                self.assertEqual(run("-i", inputs[0], "-o", second, *form, *chain).returncode, 0)
                with open(first, "rb") as a, open(second, "rb") as b:
                    self.assertEqual(a.read(), b.read())
        batch = self.path("batch")
        os.mkdir(batch)
        report = self.path("report.json")
        args = [a for i in inputs for a in ("-i", i)]
        result = run("--jobs", "2", *args, "-o", batch, "--json", report, *chain)
        self.assertEqual(result.returncode, 0, result.stderr)
        for i, source in enumerate(inputs):
            alone = self.path(f"alone{i}.wav")
            self.assertEqual(run("-i", source, "-o", alone, *chain).returncode, 0)
            with open(alone, "rb") as a, open(os.path.join(batch, f"in{i}.wav"), "rb") as b:
                self.assertEqual(a.read(), b.read(), source)
        with open(report) as f:
            files = json.load(f)["files"]
        self.assertEqual([os.path.basename(f["input"]) for f in files],
                         ["in0.wav", "in1.wav", "in2.wav"])
        for entry in files:
            self.assertTrue(entry["ok"])
            self.assertEqual(entry["frames_in"], RATE // 2)
            self.assertEqual(entry["frames_out"], entry["frames_in"] + entry["tail_frames"])
            self.assertEqual([p["name"] for p in entry["plugins"]], ["3 Band EQ", "MVerb"])
            self.assertEqual(len(entry["channels"]), 2)
            self.assertGreater(entry["channels"][0]["peak"], 0.1)

    def test_a_failure_in_a_batch_is_that_files_alone(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=0.2)
        junk = self.path("junk.wav")
        with open(junk, "w") as f:
            f.write("nothing\n")
        batch = self.path("batch")
        os.mkdir(batch)
        report = self.path("r.json")
        result = run("--jobs", "2", "-i", junk, "-i", good, "-o", batch, "--json", report, EQ)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^vst2-render: .*junk\.wav: not an audio file")
        self.assertTrue(os.path.exists(os.path.join(batch, "good.wav")))
        self.assertFalse(os.path.exists(os.path.join(batch, "junk.wav")))
        with open(report) as f:
            self.assertEqual([e["ok"] for e in json.load(f)["files"]], [False, True])

    def test_a_plugin_that_crashes_or_hangs_is_reported_for_each_file(self):
        inputs = []
        for i in range(3):
            inputs.append(self.path(f"in{i}.wav"))
            write_tone(inputs[-1], seconds=0.2)
        args = [a for i in inputs for a in ("-i", i)]
        for kind, line in [("crash", r"the render process killed by signal 11"),
                           ("hang", r"the render made no progress for 2 s \(a plug-in hangs\?\) "
                                    r"and was stopped")]:
            with self.subTest(kind):
                plugin = os.path.join(FAULTS, f"fault-{kind}-audio.so")
                need(plugin)
                batch = self.path(kind)
                os.mkdir(batch)
                report = self.path(f"{kind}.json")
                result = run("--jobs", "3", "--timeout", "2", *args, "-o", batch, "--json",
                             report, plugin)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 3, result.stderr)
                for source, message in zip(inputs, lines):
                    self.assertRegex(message, f"^vst2-render: {source}: .*{line}")
                self.assertEqual(os.listdir(batch), [])
                with open(report) as f:
                    self.assertEqual([e["ok"] for e in json.load(f)["files"]], [False] * 3)
        # Alone, in the tool's own process: the crash is named for its file, and the unfinished
        # output is gone.
        plugin = os.path.join(FAULTS, "fault-crash-audio.so")
        alone = self.path("alone")
        os.mkdir(alone)
        result = run("-i", inputs[0], "-o", os.path.join(alone, "out.wav"), plugin)
        self.assertEqual(result.returncode, -11)
        self.assertIn(f"vst2-render: {inputs[0]}: the render was ended by signal 11\n",
                      result.stderr)
        self.assertEqual(os.listdir(alone), [])
        # The plug-in that behaves, by the same path, renders all three.
        behaving = os.path.join(FAULTS, "fault-none.so")
        need(behaving)
        batch = self.path("none")
        os.mkdir(batch)
        result = run("--jobs", "3", *args, "-o", batch, behaving)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(batch)), ["in0.wav", "in1.wav", "in2.wav"])

    def test_an_interrupted_batch_stops_its_children_and_leaves_no_file(self):
        plugin = os.path.join(FAULTS, "fault-hang-audio.so")
        need(plugin)
        inputs = []
        for i in range(3):
            inputs.append(self.path(f"in{i}.wav"))
            write_tone(inputs[-1], seconds=0.2)
        batch = self.path("batch")
        os.mkdir(batch)
        args = [a for i in inputs for a in ("-i", i)]
        process = subprocess.Popen([TOOL, "--quiet", "--jobs", "3", *args, "-o", batch, plugin],
                                   stderr=subprocess.PIPE, text=True)
        # Every child has started its output and hangs in the plug-in.
        deadline = time.monotonic() + 60
        while len(os.listdir(batch)) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(os.listdir(batch)), 3)
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT)
        self.assertEqual(errors, "vst2-render: stopped by signal 2 after 0 of 3 files\n")
        self.assertEqual(os.listdir(batch), [])
        children = subprocess.run(["pgrep", "-f", batch], capture_output=True, text=True)
        self.assertEqual(children.stdout, "")

    def test_note_60_from_a_midi_file_through_nekobi(self):
        need(NEKOBI)
        song = self.path("note.mid")
        write_note(song, note=60, start=0.25, length=1.0)
        out = self.path("note.wav")
        report = self.path("note.json")
        result = run("--midi", song, "-o", out, "--json", report, NEKOBI)
        self.assertEqual(result.returncode, 0, result.stderr)
        samples, rate = soundfile.read(out, always_2d=True)
        self.assertEqual(rate, RATE)
        mono = samples[:, 0]
        self.assertAlmostEqual(pitch(mono[int(0.5 * rate):int(1.0 * rate)], rate), 261.63,
                               delta=1.0)
        # Silent before the note, sounding within a millisecond after it.
        onset = int(np.argmax(np.abs(mono) > 0.01 * np.max(np.abs(mono))))
        self.assertGreaterEqual(onset, int(0.25 * rate))
        self.assertLessEqual(onset, int(0.25 * rate) + rate // 1000)
        with open(report) as f:
            entry = json.load(f)["files"][0]
        # The MIDI file's length (1.25 s; a frame more to play the note-off on its last tick)
        # and the release, ending by itself.
        self.assertGreater(entry["tail_frames"], 0)
        self.assertLess(entry["tail_frames"], 30 * RATE)
        self.assertIn(entry["frames_out"] - entry["tail_frames"],
                      [int(1.25 * RATE), int(1.25 * RATE) + 1])

    def test_the_tail_options_give_the_length(self):
        need(MVERB)
        good = self.path("good.wav")
        write_tone(good, seconds=0.5)
        for tail, check in [("0", lambda n: n == RATE // 2),
                            ("1.5", lambda n: n == RATE // 2 + int(1.5 * RATE)),
                            ("auto", lambda n: RATE // 2 + RATE // 5 < n < RATE // 2 + 30 * RATE)]:
            with self.subTest(tail=tail):
                out = self.path(f"tail-{tail}.wav")
                result = run("-i", good, "-o", out, "--tail", tail, MVERB)
                self.assertEqual(result.returncode, 0, result.stderr)
                frames = soundfile.info(out).frames
                self.assertTrue(check(frames), f"--tail {tail}: {frames} frames")

    def test_an_impulse_comes_out_at_its_input_frame_through_plugins_with_latency(self):
        impulse = self.path("impulse.wav")
        samples = np.zeros((RATE, 2), dtype=np.float32)
        samples[10000, :] = 0.5
        soundfile.write(impulse, samples, RATE, subtype="FLOAT")
        for plugin, latency in [(LIMITER, 220), (MAXIMX2, 480)]:
            with self.subTest(os.path.basename(plugin)):
                need(plugin)
                out, report = self.path("aligned.wav"), self.path("aligned.json")
                result = run("-i", impulse, "-o", out, "--tail", "0", "--json", report, plugin)
                self.assertEqual(result.returncode, 0, result.stderr)
                rendered, _ = soundfile.read(out)
                self.assertEqual(len(rendered), RATE)
                self.assertEqual(int(np.argmax(np.abs(rendered[:, 0]))), 10000)
                with open(report) as f:
                    entry = json.load(f)["files"][0]
                self.assertEqual(entry["latency_frames"], latency)
                self.assertEqual(entry["plugins"][0]["latency_frames"], latency)

    def test_a_chain_gives_what_rendering_one_plugin_after_the_other_gives(self):
        need(EQ, MVERB)
        good = self.path("good.wav")
        write_tone(good, seconds=0.5, frequency=180)
        chained, first, second = self.path("ab.wav"), self.path("a.wav"), self.path("b.wav")
        eq = [EQ, "--param", "High=0.1"]
        self.assertEqual(run("-i", good, "-o", chained, "--tail", "0", *eq, MVERB).returncode, 0)
        self.assertEqual(run("-i", good, "-o", first, "--tail", "0", *eq).returncode, 0)
        self.assertEqual(run("-i", first, "-o", second, "--tail", "0", MVERB).returncode, 0)
        np.testing.assert_array_equal(soundfile.read(chained)[0], soundfile.read(second)[0])

    def test_an_automation_step_changes_the_output_at_its_frame(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=1.0, frequency=301.3)  # no zero crossing on the step's frame
        plain, stepped = self.path("plain.wav"), self.path("stepped.wav")
        self.assertEqual(run("-i", good, "-o", plain, "--tail", "0", EQ).returncode, 0)
        # Master from 0 dB (0.5) down to -24 dB (0) at 0.5 s: frame 22050, inside a block.
        result = run("-i", good, "-o", stepped, "--tail", "0", EQ, "--automate", "Master=0.5:0")
        self.assertEqual(result.returncode, 0, result.stderr)
        a, b = soundfile.read(plain)[0], soundfile.read(stepped)[0]
        differing = np.nonzero(np.any(a != b, axis=1))[0]
        self.assertGreater(len(differing), 0)
        self.assertEqual(int(differing[0]), 22050)

    def test_a_room_reverb_tail_ends_by_itself(self):
        need(ROOM)
        good = self.path("good.wav")
        write_tone(good, seconds=0.25)
        report = self.path("room.json")
        result = run("-i", good, "-o", self.path("room.wav"), "--json", report, ROOM)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report) as f:
            tail = json.load(f)["files"][0]["tail_frames"]
        self.assertGreater(tail, RATE // 2)
        self.assertLess(tail, 30 * RATE)

    def test_flac_and_pcm_outputs(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=0.25)
        for name, form, subtype in [("f.wav", [], "FLOAT"), ("p16.wav", ["--pcm", "16"], "PCM_16"),
                                    ("p24.wav", ["--pcm", "24"], "PCM_24"),
                                    ("x.flac", [], "PCM_24"), ("y.flac", ["--pcm", "16"], "PCM_16")]:
            with self.subTest(name):
                out = self.path(name)
                self.assertEqual(run("-i", good, "-o", out, "--tail", "0", *form, EQ).returncode, 0)
                info = soundfile.info(out)
                self.assertEqual(info.subtype, subtype)
                self.assertEqual(info.frames, RATE // 4)


if __name__ == "__main__":
    TOOL, FAULTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
