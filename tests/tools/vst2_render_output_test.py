#!/usr/bin/python3
"""vst2-render's outputs: nothing written replaces what is read or another output, every output
goes through the library's atomic save with its link rules, WAV headers are extensible RF64
that falls back to RIFF, an input cut short is rendered with a warning, and the options that
shape the output (--channels, --tempo, --tail 0 with automation) do what the manual says; on a
terminal, a progress bar that ends in one summary line.

    vst2_render_output_test.py TOOL FAULT_PLUGIN_FOLDER
"""
import json
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import mido
import numpy as np
import soundfile

from vst2_render_test import EQ, NEKOBI, RATE, need, write_note, write_tone

TOOL = FAULTS = None
IEM = "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst"
STEREO_ENCODER = f"{IEM}/libStereoEncoder.so"
BINAURAL_DECODER = f"{IEM}/libBinauralDecoder.so"
ZAMDELAY = "/usr/lib/vst/ZamDelay-vst.so"
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")
PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


def run(*args, env=None):
    return subprocess.run([TOOL, "--quiet", *args], capture_output=True, text=True, timeout=240,
                          env=env)


def chunks(path):
    """The RIFF file's form ("RIFF" or "RF64") and its chunks as (id, size, offset of data)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    found, at = [], 12
    while at + 8 <= len(data):
        ident, size = struct.unpack("<4sI", data[at:at + 8])
        found.append((ident, size, at + 8))
        if ident == b"data":
            break
        at += 8 + size + (size & 1)
    return data[:4], data[8:12], found, data


def snapshot(folder):
    """Every entry of the folder: its kind and its bytes (a link: where it points)."""
    seen = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            seen[name] = ("link", os.readlink(path))
        elif os.path.isdir(path):
            seen[name] = ("folder", snapshot(path))
        else:
            with open(path, "rb") as f:
                seen[name] = ("file", f.read())
    return seen


class Vst2RenderOutputTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nuv-render-out-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_nothing_written_replaces_what_is_read_or_another_output(self):
        behaving = os.path.join(FAULTS, "fault-none.so")
        need(behaving)
        # The plug-in is a copy here: a render that writes over it must not reach the build's.
        plugin = self.path("x.so")
        shutil.copy(behaving, plugin)
        good, other = self.path("victim.wav"), self.path("other.wav")
        write_tone(good, seconds=0.1)
        write_tone(other, seconds=0.1)
        for name in ["p.fxp", "b.fxb", "s.state"]:
            with open(self.path(name), "wb") as f:
                f.write(b"not what a render writes " + name.encode())
        write_note(self.path("song.mid"), length=0.1)
        os.symlink("victim.wav", self.path("link-to-input.wav"))
        os.link(good, self.path("hard-link.wav"))
        os.symlink("x.so", self.path("link-to-plugin.json"))
        os.symlink("out.wav", self.path("dangling.json"))  # where the audio output will be
        os.mkdir(self.path("batch"))
        write_tone(self.path("batch/a.wav"), seconds=0.1)
        out = self.path("out.wav")
        # (what, arguments, the error line after "vst2-render: ")
        cases = [
            ("--json is the input", ["-i", good, "-o", out, "--json", good, plugin],
             r"victim\.wav: the --json report is the input .*victim\.wav$"),
            ("--json is the output", ["-i", good, "-o", out, "--json", out, plugin],
             r"out\.wav: the --json report is also the output$"),
            ("--json is the plug-in", ["-i", good, "-o", out, "--json", plugin, plugin],
             r"x\.so: the --json report is the plug-in .*x\.so$"),
            ("--json is the preset", ["-i", good, "-o", out, "--json", self.path("p.fxp"),
                                      plugin, "--fxp", self.path("p.fxp")],
             r"p\.fxp: the --json report is the preset .*p\.fxp$"),
            ("--json is the bank", ["-i", good, "-o", out, "--json", self.path("b.fxb"),
                                    plugin, "--fxb", self.path("b.fxb")],
             r"b\.fxb: the --json report is the bank .*b\.fxb$"),
            ("--json is the state file", ["-i", good, "-o", out, "--json", self.path("s.state"),
                                          plugin, "--state", self.path("s.state")],
             r"s\.state: the --json report is the state file .*s\.state$"),
            ("--json is the MIDI file", ["--midi", self.path("song.mid"), "-o", out, "--json",
                                         self.path("song.mid"), plugin],
             r"song\.mid: the --json report is the MIDI file .*song\.mid$"),
            ("--json links to the plug-in", ["-i", good, "-o", out, "--json",
                                             self.path("link-to-plugin.json"), plugin],
             r"link-to-plugin\.json: the --json report is the plug-in .*x\.so$"),
            ("--json links to where the output will be",
             ["-i", good, "-o", out, "--json", self.path("dangling.json"), plugin],
             r"dangling\.json: the --json report is also the output$"),
            ("the output links to the input", ["-i", good, "-o", self.path("link-to-input.wav"),
                                               plugin],
             r"link-to-input\.wav: the output is the input .*victim\.wav$"),
            ("the output is a hard link of the input",
             ["-i", good, "-o", self.path("hard-link.wav"), plugin],
             r"hard-link\.wav: the output is the input .*victim\.wav$"),
            ("the output is the preset", ["-i", good, "-o", self.path("p.wav"), plugin, "--fxp",
                                          self.path("p.wav")],
             r"p\.wav: the output is the preset .*p\.wav$"),
            ("a batch output is one of its inputs",
             ["-i", self.path("batch/a.wav"), "-i", good, "-o", self.path("batch"), plugin],
             r"batch/a\.wav: the output of .*batch/a\.wav is the input .*batch/a\.wav$"),
            ("--json is a batch output still to be written",
             ["-i", good, "-i", other, "-o", self.path("batch"), "--json",
              self.path("batch/other.wav"), plugin],
             r"batch/other\.wav: the --json report is also the output of .*other\.wav$"),
            ("--json is a batch output through the folder's other name",
             ["-i", good, "-i", other, "-o", self.path("batch"), "--json",
              self.path("batch/../batch/victim.wav"), plugin],
             r"victim\.wav: the --json report is also the output of .*victim\.wav$"),
        ]
        before = snapshot(self.dir)
        for what, args, line in cases:
            with self.subTest(what):
                result = run(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(lines[0], "^vst2-render: .*" + line)
                # Every file as it was, and nothing new (no output, no temporary file).
                self.assertEqual(snapshot(self.dir), before)

    def test_every_output_is_saved_through_its_link_by_one_rule(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=0.1)
        for kind in ["audio", "json"]:
            with self.subTest(kind):
                real, link = self.path(f"real-{kind}"), self.path(f"link-{kind}")
                with open(real, "wb") as f:
                    f.write(b"old")
                os.chmod(real, 0o640)
                os.symlink(os.path.basename(real), link)
                args = ["-o", link + ".wav"] if kind == "audio" else ["-o", self.path("o.wav"),
                                                                        "--json", link]
                if kind == "audio":
                    os.rename(link, link + ".wav")
                    link += ".wav"
                result = run("-i", good, "--tail", "0", *args, EQ)
                self.assertEqual(result.returncode, 0, result.stderr)
                # The link stays a link; the file it names has the new content and its mode.
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)
                with open(real, "rb") as f:
                    content = f.read()
                if kind == "audio":
                    self.assertEqual(soundfile.info(real).frames, RATE // 10)
                else:
                    self.assertTrue(json.loads(content)["files"][0]["ok"])
        # Another user's link in a shared, sticky folder is not followed, for either output.
        if os.geteuid() != 0:
            self.skipTest("not root: cannot plant another user's link")
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        victim = self.path("victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        for kind in ["audio", "json"]:
            with self.subTest("planted link", kind=kind):
                planted = os.path.join(shared, f"planted-{kind}.wav")
                os.symlink(victim, planted)
                os.lchown(planted, 12345, 12345)
                args = ["-o", planted] if kind == "audio" else ["-o", self.path("p.wav"),
                                                               "--json", planted]
                result = run("-i", good, *args, EQ)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, r"Permission denied|cannot write the report")
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"keep me")
                self.assertEqual(sorted(os.listdir(shared)),
                                 sorted(n for n in os.listdir(shared) if n.startswith("planted")))

    def test_wav_headers_are_extensible_and_rf64_falls_back_to_riff(self):
        need(EQ, ZAMDELAY, STEREO_ENCODER, BINAURAL_DECODER)
        mono = self.path("mono.wav")
        write_tone(mono, seconds=0.1, channels=1)
        iem = [STEREO_ENCODER, BINAURAL_DECODER]
        # (what, arguments, channels, channel mask, bits, the sub-format)
        cases = [
            ("mono float", [ZAMDELAY], 1, 0x4, 32, FLOAT_GUID),
            ("stereo float", [EQ], 2, 0x3, 32, FLOAT_GUID),
            ("stereo 16-bit", ["--pcm", "16", EQ], 2, 0x3, 16, PCM_GUID),
            ("stereo 24-bit", ["--pcm", "24", EQ], 2, 0x3, 24, PCM_GUID),
            ("64 channels of IEM, no speaker positions", iem, 64, 0, 32, FLOAT_GUID),
        ]
        for what, args, channels, mask, bits, guid in cases:
            with self.subTest(what):
                out = self.path("header.wav")
                result = run("-i", mono, "-o", out, "--tail", "0", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                form, wave, found, data = chunks(out)
                # Plain RIFF below 4 GiB, with the room RF64's ds64 chunk needs kept as JUNK:
                # the sign that the RF64 writer wrote it.
                self.assertEqual((form, wave), (b"RIFF", b"WAVE"))
                self.assertEqual([(i, s) for i, s, _ in found[:1]], [(b"JUNK", 24)])
                fmt = [(s, o) for i, s, o in found if i == b"fmt "]
                self.assertEqual(len(fmt), 1)
                size, at = fmt[0]
                self.assertEqual(size, 40)
                tag, count, rate, _, _, width, extra, valid, channel_mask = struct.unpack(
                    "<HHIIHHHHI", data[at:at + 24])
                self.assertEqual((tag, count, rate, extra), (0xFFFE, channels, RATE, 22))
                self.assertEqual((width, valid, channel_mask), (bits, bits, mask))
                self.assertEqual(data[at + 24:at + 40], guid)
                self.assertEqual(soundfile.info(out).frames, RATE // 10)
                # A float file's PEAK chunk holds no time of writing, so that renders of the
                # same input are byte-identical whenever they run.
                for ident, size, at in found:
                    if ident == b"PEAK":
                        self.assertEqual(data[at + 4:at + 8], bytes(4), what)
        # W64 where asked for by the name.
        out = self.path("wave64.w64")
        result = run("-i", mono, "-o", out, "--tail", "0", EQ)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(16), bytes.fromhex("72696666" "2e91cf11a5d628db04c10000"))
        info = soundfile.info(out)
        self.assertEqual((info.format, info.frames, info.channels), ("W64", RATE // 10, 2))

    def test_a_render_past_4_gib_is_rf64_and_reads_back_whole(self):
        behaving = os.path.join(FAULTS, "fault-none.so")
        need(behaving)
        if shutil.disk_usage(self.dir).free < 12 * 1024 ** 3:
            self.skipTest("less than 12 GiB free for a file of 4.3 GB")
        # 3 h 24 min of a MIDI file into a stereo effect at 32-bit float: 4.3 GB of samples.
        song = mido.MidiFile(ticks_per_beat=480)
        track = mido.MidiTrack()
        song.tracks.append(track)
        beats = (3 * 3600 + 24 * 60) * 2  # 120 bpm
        track.append(mido.Message("note_on", note=60, velocity=1, time=0))
        track.append(mido.Message("note_off", note=60, velocity=0, time=beats * 480))
        song.save(self.path("long.mid"))
        out, report = self.path("long.wav"), self.path("long.json")
        result = run("--midi", self.path("long.mid"), "-o", out, "--tail", "0", "--json", report,
                     behaving)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report) as f:
            frames = json.load(f)["files"][0]["frames_out"]
        self.assertGreater(frames * 8, 2 ** 32)
        with open(out, "rb") as f:
            head = f.read(100)
        self.assertEqual((head[:4], head[8:16]), (b"RF64", b"WAVEds64"))
        self.assertEqual(struct.unpack("<Q", head[28:36])[0], frames * 8)  # data size
        self.assertEqual(struct.unpack("<Q", head[36:44])[0], frames)  # sample count
        # The extensible format chunk after the 28 bytes of ds64, as in the RIFF form.
        (ds64,) = struct.unpack("<I", head[16:20])
        at = 20 + ds64
        self.assertEqual(head[at:at + 4], b"fmt ")
        size, tag, channels = struct.unpack("<IHH", head[at + 4:at + 12])
        (mask,) = struct.unpack("<I", head[at + 28:at + 32])
        self.assertEqual((size, tag, channels, mask), (40, 0xFFFE, 2, 0x3))
        self.assertEqual(head[at + 32:at + 48], FLOAT_GUID)
        info = soundfile.info(out)
        self.assertEqual((info.format, info.frames), ("RF64", frames))
        os.unlink(out)

    def test_an_input_cut_short_is_rendered_with_a_warning(self):
        need(EQ)
        whole = self.path("whole.wav")
        write_tone(whole, seconds=0.5)
        with open(whole, "rb") as f:
            data = f.read()
        cut = self.path("cut.wav")
        with open(cut, "wb") as f:
            f.write(data[:44 + 4 * 10000 + 2])  # 10000 whole frames and half of one
        for what, inputs, truncated in [("whole", [whole], [False]), ("cut", [cut], [True]),
                                        ("in a batch", [whole, cut], [False, True])]:
            with self.subTest(what):
                out = self.path("out/") if len(inputs) > 1 else self.path("out.wav")
                if len(inputs) > 1:
                    os.makedirs(out, exist_ok=True)
                report = self.path("cut.json")
                args = [a for i in inputs for a in ("-i", i)]
                result = run(*args, "-o", out, "--tail", "0", "--json", report, EQ)
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = "".join(
                    f"vst2-render: warning: {cut}: cut short: its header declares "
                    f"{4 * RATE // 2} bytes of samples, the file holds {4 * 10000 + 2}; the "
                    f"10000 frames that are there are rendered\n"
                    for t in truncated if t)
                self.assertEqual(result.stderr, expected)
                with open(report) as f:
                    files = json.load(f)["files"]
                self.assertEqual([e["input_truncated"] for e in files], truncated)
                for entry, flag in zip(files, truncated):
                    self.assertEqual(entry["frames_out"], 10000 if flag else RATE // 2)
                    self.assertEqual(len(entry["warnings"]), 1 if flag else 0)

    def test_tail_0_keeps_the_input_length_whatever_the_automation(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=0.5, frequency=301.3)
        plain = self.path("plain.wav")
        self.assertEqual(run("-i", good, "-o", plain, "--tail", "0", EQ).returncode, 0)
        # (tail, automation, frames, warned)
        cases = [("0", "Master=0.25:0,2:1", RATE // 2, True),
                 ("0", "Master=0.25:0,0.5:1", RATE // 2, True),  # 0.5 s is the end itself
                 ("0", "Master=0.25:0", RATE // 2, False),
                 # With a tail, the content lasts until the last point: 2 s and a frame, then 1 s.
                 ("1", "Master=0.25:0,2:1", 2 * RATE + 1 + RATE, False)]
        for tail, automation, frames, warned in cases:
            with self.subTest(tail=tail, automation=automation):
                out, report = self.path("auto.wav"), self.path("auto.json")
                result = run("-i", good, "-o", out, "--tail", tail, "--json", report, EQ,
                             "--automate", automation)
                self.assertEqual(result.returncode, 0, result.stderr)
                rendered, _ = soundfile.read(out)
                self.assertEqual(len(rendered), frames)
                with open(report) as f:
                    entry = json.load(f)["files"][0]
                self.assertEqual(entry["frames_out"], frames)
                if tail == "0":
                    self.assertEqual(entry["tail_frames"], 0)
                warning = (f"vst2-render: warning: {EQ}: --automate: 1 point at or after the end "
                           f"of the input (0.5 s) ignored, as --tail 0 keeps the input's length\n")
                self.assertEqual(result.stderr, warning if warned else "")
                self.assertEqual(entry["warnings"], [warning[len("vst2-render: warning: "):-1]]
                                 if warned else [])
                # The point within the input still acts on its frame.
                a = soundfile.read(plain)[0]
                differing = np.nonzero(np.any(a != rendered[:len(a)], axis=1))[0]
                self.assertEqual(int(differing[0]), RATE // 4)

    def test_a_batch_stops_a_hang_but_not_a_slow_render(self):
        behaving = os.path.join(FAULTS, "fault-none.so")
        need(behaving)
        inputs = []
        for i in range(2):
            inputs.append(self.path(f"in{i}.wav"))
            write_tone(inputs[-1], seconds=1.5)
        batch = self.path("batch")
        os.mkdir(batch)
        # 30 ms in each of the 130 blocks: about 4 s for each file, four times the limit of 1 s,
        # while every chunk of 8192 frames (16 blocks, 0.5 s) is progress.
        env = dict(os.environ, NUV_FAULT_SLOW_MS="30")
        args = [a for i in inputs for a in ("-i", i)]
        report = self.path("slow.json")
        result = run("--jobs", "2", "--timeout", "1", *args, "-o", batch, "--json", report,
                     behaving, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report) as f:
            self.assertEqual([e["ok"] for e in json.load(f)["files"]], [True, True])
        # Each file whole: the fault plug-in halves its input.
        for source in inputs:
            rendered, _ = soundfile.read(os.path.join(batch, os.path.basename(source)))
            expected, _ = soundfile.read(source)
            np.testing.assert_allclose(rendered[:len(expected)], 0.5 * expected, atol=1e-4)
        # A hang makes no progress: it is stopped after the limit, its temporary file removed.
        hanging = os.path.join(FAULTS, "fault-hang-audio.so")
        need(hanging)
        stopped = self.path("stopped")
        os.mkdir(stopped)
        result = run("--jobs", "2", "--timeout", "1", *args, "-o", stopped, hanging)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 2, result.stderr)
        self.assertRegex(result.stderr, r"in0\.wav: the render made no progress for 1 s \(a "
                                        r"plug-in hangs\?\) and was stopped")
        self.assertEqual(os.listdir(stopped), [])

    def test_channels_keeps_the_first_outputs_of_an_iem_chain(self):
        need(STEREO_ENCODER, BINAURAL_DECODER)
        good = self.path("good.wav")
        write_tone(good, seconds=0.5)
        chain = [STEREO_ENCODER, BINAURAL_DECODER]
        full, two = self.path("full.wav"), self.path("two.wav")
        self.assertEqual(run("-i", good, "-o", full, "--tail", "0", *chain).returncode, 0)
        result = run("-i", good, "-o", two, "--tail", "0", "--channels", "2", *chain)
        self.assertEqual(result.returncode, 0, result.stderr)
        everything, _ = soundfile.read(full)
        binaural, _ = soundfile.read(two)
        # The decoder writes 64 outputs, of which the first two carry the binaural pair.
        self.assertEqual(everything.shape[1], 64)
        self.assertEqual(binaural.shape, (RATE // 2, 2))
        self.assertGreater(np.max(np.abs(binaural)), 0.1)
        self.assertEqual(np.max(np.abs(everything[:, 2:])), 0.0)
        np.testing.assert_array_equal(binaural, everything[:, :2])
        result = run("-i", good, "-o", self.path("x.wav"), "--channels", "65", *chain)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"libBinauralDecoder\.so: has 64 outputs, fewer than "
                                        r"--channels 65\n$")

    def test_tempo_reaches_an_audio_only_render(self):
        need(ZAMDELAY)
        impulse = self.path("impulse.wav")
        samples = np.zeros(2 * RATE, dtype=np.float32)
        samples[1000] = 0.5
        soundfile.write(impulse, samples, RATE, subtype="FLOAT")
        # ZamDelay synced to the host's tempo echoes one beat later: 0.5 s at the default
        # 120 bpm, 2/3 s at 90.
        for tempo, echo in [([], 1000 + RATE // 2), (["--tempo", "90"], 1000 + RATE * 2 // 3)]:
            with self.subTest(tempo=tempo):
                out = self.path("echo.wav")
                result = run("-i", impulse, "-o", out, "--tail", "0", *tempo, ZAMDELAY,
                             "--param", "Sync BPM=1", "--param", "Dry/Wet=1", "--param",
                             "Feedback=0")
                self.assertEqual(result.returncode, 0, result.stderr)
                rendered, _ = soundfile.read(out)
                self.assertEqual(int(np.argmax(np.abs(rendered) > 0.01)), echo)

    def test_a_progress_bar_only_on_a_terminal(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=2.0)
        plain = subprocess.run([TOOL, "-i", good, "-o", self.path("a.wav"), EQ],
                               capture_output=True, text=True, timeout=240)
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))
        batch = self.path("batch")
        os.mkdir(batch)
        for quiet, batched in [(False, False), (True, False), (False, True)]:
            with self.subTest(quiet=quiet, batched=batched):
                leader, follower = pty.openpty()
                args = [TOOL, "-i", good, "-o", self.path("b.wav"), EQ] + (["-q"] if quiet else [])
                if batched:
                    args = [TOOL, "-i", good, "-i", self.path("a.wav"), "-o", batch, EQ]
                result = subprocess.run(args, stderr=follower, stdout=subprocess.DEVNULL,
                                        timeout=240)
                os.close(follower)
                shown = b""
                while True:
                    try:
                        chunk = os.read(leader, 4096)
                    except OSError:  # the terminal's other end is closed
                        break
                    if not chunk:
                        break
                    shown += chunk
                os.close(leader)
                self.assertEqual(result.returncode, 0)
                if quiet:
                    self.assertEqual(shown, b"")
                elif batched:
                    self.assertRegex(shown.decode(), r"\r\033\[K2 of 2 files rendered into "
                                                     r".*/batch\r?\n$")
                else:
                    self.assertRegex(shown.decode(), r"good\.wav \[=*\s*\] +\d+% \d+ frames.* "
                                                     r"[\d.]+x real time")
                    # The bar is erased, and one line tells what was written.
                    self.assertRegex(shown.decode(), r"\r\033\[K[^\r\033]*/b\.wav: 2 channels, "
                                     r"[\d.]+ s \(\d+ frames, tail [\d.]+ s\), peak -6\.0 dBFS, "
                                     r"[\d.]+x real time\r?\n$")

    def test_blocks_of_one_frame_are_refused_before_dpf_asserts(self):
        need(EQ)
        good = self.path("good.wav")
        write_tone(good, seconds=0.1)
        for block, status, errors in [
                ("1", 2, "vst2-render: --block 1: not a whole number from 2 to 65536\n"),
                ("2", 0, "")]:  # DPF prints its assertion "bufferSize >= 2" on stderr
            with self.subTest(block=block):
                result = run("-i", good, "-o", self.path("b.wav"), "--block", block, EQ)
                self.assertEqual((result.returncode, result.stderr), (status, errors))

    def test_an_effect_fed_only_midi_is_warned_of(self):
        need(EQ, NEKOBI)
        song = self.path("song.mid")
        write_note(song, length=0.2)
        for plugin, warned in [(EQ, True), (NEKOBI, False)]:
            with self.subTest(os.path.basename(plugin)):
                result = run("--midi", song, "-o", self.path("m.wav"), plugin)
                self.assertEqual(result.returncode, 0, result.stderr)
                warning = (f"vst2-render: warning: {plugin}: an effect (2 audio inputs, not an "
                           f"instrument) that gets only MIDI from {song}: its inputs get "
                           f"silence (give -i FILE)\n")
                self.assertEqual(result.stderr, warning if warned else "")


if __name__ == "__main__":
    TOOL, FAULTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
