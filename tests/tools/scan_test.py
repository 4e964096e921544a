#!/usr/bin/python3
"""The plug-in scanner end to end, through vst2-info and vst2-render: a folder holding a file
that crashes at load, one that hangs, one that is no plug-in, two copies of a named probe and a
shell probe. Each fault is recorded with its reason and blocklisted while the scan completes;
a second scan examines nothing; a changed file is examined again, a touched one is not; scans
at once leave every finding in one valid cache; names and unique IDs resolve, an ambiguous name
is refused with its candidates; the shell's sub-plug-ins are listed. On Debian's plug-ins: every
file examined once cold and none warm, and a render by name equal to one by path.

    scan_test.py VST2_INFO VST2_RENDER FIXTURES_FOLDER

Every run uses a cache and a home folder of its own (XDG_CACHE_HOME, HOME): the user's cache is
never read or written.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

INFO = RENDER = FIXTURES = None
TIMEOUT = "5"  # the hanging fixture waits this out; the others load in milliseconds
ROOM = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"
CRASH, HANG = "fault-crash-load.so", "fault-hang-load.so"


class ScanTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="nuv-scan-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.env = dict(os.environ)
        self.env.update(XDG_CACHE_HOME=f"{self.work}/cache", HOME=f"{self.work}/home")
        self.env.pop("VST_PATH", None)
        self.env.pop("LXVST_PATH", None)
        # A sanitizer build would catch the fixture's segmentation fault itself and exit 1;
        # the crash is to end the examining child by its signal, as in a plain build.
        options = self.env.get("ASAN_OPTIONS")
        self.env["ASAN_OPTIONS"] = (options + ":" if options else "") + "handle_segv=0"
        self.folder = f"{self.work}/plugins"
        os.makedirs(f"{self.folder}/sub")
        faults = f"{FIXTURES}/fault-plugins"
        # The fault fixture takes what it does from its file name.
        shutil.copy(f"{faults}/fault-crash-load.so", f"{self.folder}/{CRASH}")
        shutil.copy(f"{faults}/fault-hang-load.so", f"{self.folder}/{HANG}")
        with open(f"{self.folder}/notes.so", "w") as f:
            f.write("not a plug-in\n")
        with open(f"{self.folder}/sub/readme.txt", "w") as f:
            f.write("not a candidate: no .so\n")
        shutil.copy(f"{FIXTURES}/probe_scanned.so", f"{self.folder}/a.so")
        shutil.copy(f"{FIXTURES}/probe_scanned.so", f"{self.folder}/sub/b.so")
        shutil.copy(f"{FIXTURES}/probe_shell.so", f"{self.folder}/sub/shell.so")

    def run_tool(self, *args, tool=None, check=True):
        done = subprocess.run([tool or INFO, *args], capture_output=True, text=True,
                              env=self.env, timeout=240)
        if check and done.returncode != 0:
            self.fail(f"{args} gave status {done.returncode}: {done.stderr}")
        return done

    def scan(self, *args, folders=None):
        done = self.run_tool("--scan", "--json", "--timeout", TIMEOUT, *args,
                             *(folders or [self.folder]))
        doc = json.loads(done.stdout)
        doc["by_path"] = {p["path"]: p for p in doc["plugins"]}
        return doc

    def listed(self):
        doc = json.loads(self.run_tool("--list", "--json").stdout)
        return {p["path"]: p for p in doc["plugins"]}

    def test_faults_are_recorded_with_their_reasons_and_blocklisted(self):
        first = self.scan()
        self.assertEqual(first["files"], 6)
        self.assertEqual(first["examined"], 6)
        p = first["by_path"]
        cases = [  # file, status, a word of the reason
            (CRASH, "crashed", "signal 11"),
            (HANG, "hung", "time limit"),
            ("notes.so", "failed", "not a loadable VST2 plug-in"),
        ]
        for name, status, reason in cases:
            entry = p[f"{self.folder}/{name}"]
            self.assertEqual(entry["status"], status, entry)
            self.assertTrue(entry["blocklisted"], entry)
            self.assertIn(reason, entry["reason"])
        for name in ("a.so", "sub/b.so", "sub/shell.so"):
            entry = p[f"{self.folder}/{name}"]
            self.assertEqual(entry["status"], "ok", entry)
            self.assertFalse(entry["blocklisted"])
        a = p[f"{self.folder}/a.so"]
        self.assertEqual((a["name"], a["vendor"], a["unique_id_text"]),
                         ("Probe Scanned", "Probe Vendor", "PrNd"))
        self.assertEqual((a["inputs"], a["outputs"], a["parameters"], a["programs"]),
                         (2, 2, 3, 1))
        self.assertEqual(a["category"], "effect")
        self.assertFalse(a["is_instrument"])
        self.assertEqual(first["blocklisted"], 3)

        # Nothing changed: nothing is examined, the blocklisted files stay blocklisted.
        second = self.scan()
        self.assertEqual((second["examined"], second["from_cache"]), (0, 6))
        for name, status, _ in cases:
            self.assertEqual(second["by_path"][f"{self.folder}/{name}"]["status"], status)

        # The list shows them and why, as a table and as JSON.
        text = self.run_tool("--list").stdout
        for name, status, reason in cases:
            row = next(line for line in text.splitlines() if line.endswith(f"/{name}"))
            self.assertTrue(row.startswith(status), row)
            self.assertIn("(blocklisted)", row)
        self.assertEqual(text.count("why: "), 3, text)
        self.assertIn("Probe Scanned", text)
        listed = self.listed()
        self.assertEqual(len(listed), 6)
        self.assertEqual(listed[f"{self.folder}/{HANG}"]["status"], "hung")

        # --rescan examines every file again, the blocklisted ones too.
        again = self.scan("--rescan")
        self.assertEqual(again["examined"], 6)
        self.assertEqual(again["by_path"][f"{self.folder}/{CRASH}"]["status"], "crashed")

    def test_changed_files_are_examined_again_and_touched_ones_not(self):
        self.scan()
        # New content (the shell over a copy of the named probe), new times, the same bytes
        # (b.so touched), a blocklisted file replaced by a plug-in, and a file removed.
        shutil.copy(f"{FIXTURES}/probe_shell.so", f"{self.folder}/a.so")
        os.utime(f"{self.folder}/sub/b.so", ns=(1, 1))
        shutil.copy(f"{FIXTURES}/probe_scanned.so", f"{self.folder}/{CRASH}")
        os.remove(f"{self.folder}/notes.so")
        doc = self.scan()
        self.assertEqual(doc["examined"], 2)
        self.assertEqual(doc["rehashed"], 1)
        p = doc["by_path"]
        self.assertEqual(p[f"{self.folder}/a.so"]["name"], "Probe Shell")
        self.assertEqual(p[f"{self.folder}/{CRASH}"]["status"], "ok")
        self.assertEqual(p[f"{self.folder}/sub/b.so"]["modified_ns"], 1)
        self.assertNotIn(f"{self.folder}/notes.so", self.listed())
        self.assertEqual(self.scan()["examined"], 0)

    def test_scans_at_once_leave_every_finding_in_one_valid_cache(self):
        # Two more folders, each with a hanging file so that the scans overlap for the whole
        # time limit and end together; two scans of each folder and two of both.
        folders = []
        for name in ("one", "two"):
            folder = f"{self.work}/{name}"
            os.makedirs(folder)
            shutil.copy(f"{FIXTURES}/probe_scanned.so", f"{folder}/{name}-named.so")
            shutil.copy(f"{FIXTURES}/probe_shell.so", f"{folder}/{name}-shell.so")
            shutil.copy(f"{FIXTURES}/fault-plugins/{HANG}", f"{folder}/{HANG}")
            folders.append(folder)
        commands = [[folders[0]], [folders[1]], [folders[0]], [folders[1]], folders,
                    [self.folder]]
        running = [subprocess.Popen([INFO, "--scan", "--timeout", "3", *c], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                   for c in commands]
        for process in running:
            _, err = process.communicate(timeout=240)
            self.assertEqual(process.returncode, 0, err)
        with open(f"{self.work}/cache/nuvvsthost/plugins.cache", encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "nuvvsthost-plugin-cache 1")
        paths = [line.split("\t")[0] for line in lines[1:]]
        self.assertEqual(len(paths), len(set(paths)))
        listed = self.listed()
        want = {f"{f}/{n}" for f, k in zip(folders, ("one", "two"))
                for n in (f"{k}-named.so", f"{k}-shell.so", HANG)}
        want |= {f"{self.folder}/{n}" for n in
                 (CRASH, HANG, "notes.so", "a.so", "sub/b.so", "sub/shell.so")}
        self.assertEqual(set(listed), want)
        self.assertEqual(listed[f"{folders[1]}/two-shell.so"]["name"], "Probe Shell")
        self.assertEqual(listed[f"{folders[0]}/{HANG}"]["status"], "hung")

    def test_the_shell_lists_its_sub_plugins(self):
        entry = self.scan()["by_path"][f"{self.folder}/sub/shell.so"]
        self.assertEqual(entry["category"], "shell")
        self.assertEqual([(c["unique_id"], c["name"]) for c in entry["shell_plugins"]],
                         [(0x50725330, "Probe Shell Delay"), (0x50725331, "Probe Shell Chorus"),
                          (0x50725332, "Probe Shell Synth")])
        text = self.run_tool("--list").stdout
        self.assertIn("in shell", text)
        self.assertIn("Probe Shell Synth", text)

    def test_plugins_by_name_and_unique_id(self):
        self.scan()
        cases = [  # argument, found file or None, words of the refusal
            ("Probe Shell", "sub/shell.so", None),
            ("probe shell", "sub/shell.so", None),
            ("PrSh", "sub/shell.so", None),
            (str(0x50725368), "sub/shell.so", None),
            ("0x50725368", "sub/shell.so", None),
            ("Probe Scanned", None, ["names 2 plug-ins", "/a.so", "/sub/b.so"]),
            ("PrNd", None, ["names 2 plug-ins"]),
            # A shell's plug-in: loaded from its shell, as that plug-in.
            ("Probe Shell Delay", "sub/shell.so", None),
            ("probe shell synth", "sub/shell.so", None),
        ]
        for argument, found, refusal in cases:
            with self.subTest(argument=argument):
                done = self.run_tool("--no-init", "--json", argument, check=False)
                if found:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    doc = json.loads(done.stdout)
                    self.assertEqual(doc["plugins"][0]["path"], f"{self.folder}/{found}")
                    if argument.lower().startswith("probe shell "):
                        self.assertEqual(doc["plugins"][0]["name"].lower(), argument.lower())
                else:
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, "")
                    for words in refusal:
                        self.assertIn(words, done.stderr)
        # A name that no scanned folder holds: the default folders are scanned (into this
        # run's cache), and then it is refused.
        done = self.run_tool("No Such Plug-in Anywhere", check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn('no plug-in named "No Such Plug-in Anywhere"', done.stderr)

    def test_debian_plugins_cold_then_warm(self):
        folders = [f for f in ("/usr/lib/vst", "/usr/lib/lxvst") if os.path.isdir(f)]
        if not folders:
            self.skipTest("no Debian plug-in folders")
        cold = self.scan(folders=folders)
        self.assertGreater(cold["files"], 0)
        self.assertEqual(cold["examined"], cold["files"])
        warm = self.scan(folders=folders)
        self.assertEqual((warm["examined"], warm["from_cache"]), (0, cold["files"]))
        # A file reached through two folders (Debian's iem.at links) is taken once.
        real = {os.path.realpath(p) for p in cold["by_path"]}
        self.assertEqual(len(real), cold["files"])
        # What a host needs to list them, as the plug-ins tell it when loaded by themselves.
        facts = [  # file, name, instrument, audio inputs, outputs, MIDI inputs
            ("/usr/lib/vst/Nekobi-vst.so", "Nekobi", True, 0, 1, 1),
            ("/usr/lib/vst/amsynth_vst.so", "amsynth", True, 0, 2, 1),
            ("/usr/lib/vst/MVerb-vst.so", "MVerb", False, 2, 2, 0),
            (ROOM, "Dragonfly Room Reverb", False, 2, 2, 0),
            ("/usr/lib/vst/ProM.vst", "ProM", False, 2, 2, 0),  # a bundle folder
        ]
        for path, name, instrument, inputs, outputs, midi in facts:
            if path not in cold["by_path"]:
                continue
            entry = cold["by_path"][path]
            with self.subTest(path=path):
                self.assertEqual(entry["status"], "ok", entry.get("reason"))
                self.assertEqual((entry["name"], entry["is_instrument"], entry["inputs"],
                                  entry["outputs"], entry["midi_inputs"]),
                                 (name, instrument, inputs, outputs, midi))
        core = [p for p in cold["by_path"] if "lsp-plugins-vst2-" in p]
        for path in core:  # LSP's core library has no entry point
            self.assertEqual(cold["by_path"][path]["status"], "failed")
            self.assertIn("no entry point", cold["by_path"][path]["reason"])

    def test_render_by_name_equals_render_by_path(self):
        if not os.path.exists(ROOM) or not RENDER:
            self.skipTest("Dragonfly Room Reverb or vst2-render missing")
        import numpy as np
        import soundfile

        self.scan(folders=["/usr/lib/lxvst"])
        source = f"{self.work}/in.wav"
        noise = np.random.default_rng(5).standard_normal((24000, 2)).astype(np.float32) * 0.1
        soundfile.write(source, noise, 48000, subtype="FLOAT")
        outputs = {}
        for argument in (ROOM, "Dragonfly Room Reverb", "dfr2"):
            target = f"{self.work}/out-{len(outputs)}.wav"
            self.run_tool("--quiet", "-i", source, "-o", target, argument, tool=RENDER)
            with open(target, "rb") as f:
                outputs[argument] = f.read()
        self.assertEqual(outputs[ROOM], outputs["Dragonfly Room Reverb"])
        self.assertEqual(outputs[ROOM], outputs["dfr2"])
        done = self.run_tool("--quiet", "-i", source, "-o", f"{self.work}/x.wav", "Dragonfly",
                             tool=RENDER, check=False)
        self.assertEqual(done.returncode, 2)
        self.assertIn("names 4 plug-ins", done.stderr)
        self.assertFalse(os.path.exists(f"{self.work}/x.wav"))


if __name__ == "__main__":
    INFO, RENDER, FIXTURES = sys.argv[1:4]
    RENDER = RENDER if RENDER != "-" else None
    unittest.main(argv=[sys.argv[0], "-v"])
