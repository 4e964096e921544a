"""vst2-info lists the MIDI key names a plug-in gives, in its text and its JSON: every name the
MIDI probe gives (three drum keys on every channel), and "not answered" / null for a Debian
instrument that names none (Kars; measured: no Debian plug-in that takes MIDI names a key).

usage: vst2_info_key_names_test.py VST2_INFO PROBE_MIDI"""
import json
import os
import subprocess
import sys

tool, probe = sys.argv[1], sys.argv[2]
NAMES = {36: "Kick", 38: "Snare", 42: "Closed Hat"}
failures = []


def run(*args):
    done = subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        failures.append(f"vst2-info {' '.join(args)} exits {done.returncode}: {done.stderr}")
    return done.stdout


def check(cond, what):
    if not cond:
        failures.append(what)


# The probe: text and JSON, channel by channel.
text = run(probe)
lines = [line.strip() for line in text.splitlines()]
want_line = " ".join(f'{key} "{name}"' for key, name in NAMES.items())
for channel in range(16):
    check(f"channel {channel}: {want_line}" in lines, f"no key names of channel {channel} in:\n{text}")
entries = json.loads(run("--json", probe))["plugins"][0]["midi_key_names"]
check(
    entries == [{"channel": c, "key": k, "name": n} for c in range(16) for k, n in NAMES.items()],
    f"JSON key names: {entries}",
)

# A Debian instrument that answers none.
kars = "/usr/lib/vst/Kars-vst.so"
if os.path.exists(kars):
    check("MIDI key names: not answered" in run(kars), "Kars: no 'not answered'")
    check(json.loads(run("--json", kars))["plugins"][0]["midi_key_names"] is None, "Kars: not null")
# An effect that takes no MIDI is not asked.
mverb = "/usr/lib/vst/MVerb-vst.so"
if os.path.exists(mverb):
    check("MIDI key names" not in run(mverb), "MVerb: key names listed for an effect")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
