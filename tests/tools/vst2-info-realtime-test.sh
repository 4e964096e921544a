#!/usr/bin/env bash
# vst2-info --check's real-time steps over the fault plug-in's copies in FIXTURES/realtime: one
# that behaves passes them all; one that allocates in every processing call is reported at the
# default level and fails from level 9; one that makes subnormal numbers in silence fails the
# subnormals step; one that gives NaN above 96 kHz fails the sweep at exactly those settings;
# one that gives NaN while its Mix is above 0.9 fails the fuzz step, with the seed that shows it;
# one that writes a value that is not finite into a parameter for a moment fails the threads step;
# one whose editor, opened during processing, breaks the processing fails editor-while-processing;
# one whose chunk sets its values but not the gain it plays at fails restore (and passes state).
# Also --level: the steps it chooses, its range, and which expected failures it looks for.
set -u
tool=$1
fixtures=$2/realtime
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plugins=("$fixtures"/fault-none.so "$fixtures"/fault-fail-alloc.so
  "$fixtures"/fault-fail-subnormals.so "$fixtures"/fault-fail-sweep.so "$fixtures"/fault-fail-fuzz.so)
for p in "${plugins[@]}"; do [ -f "$p" ] || fail "no fixture $p"; done

for level in 5 9; do
  "$tool" --check --json --level "$level" --steps alloc,sweep,subnormals,fuzz "${plugins[@]}" \
    >"$work/check$level.json" 2>"$work/check$level.err"
  echo $? >"$work/status$level"
done
[ "$(cat "$work/status5")" -eq 1 ] || fail "faults at level 5 must give exit status 1"
python3 - "$work/check5.json" "$work/check9.json" <<'PY' || fail "the real-time steps did not report what the fixtures do"
import json, os, sys
errors = []
for level, doc in ((5, json.load(open(sys.argv[1]))), (9, json.load(open(sys.argv[2])))):
    for p in doc["plugins"]:
        name = os.path.basename(p["path"])[:-3]
        steps = p["steps"]
        # In a sanitizer's build the allocator is the sanitizer's: the step says so and is n/a.
        counted = not steps["alloc"]["note"].startswith("not counted")
        if not counted:
            if steps["alloc"]["result"] != "n/a":
                errors.append("%s: uncounted alloc %s" % (name, steps["alloc"]))
            steps["alloc"] = {"result": "pass", "note": "", "facts": None}
        got = {s: steps[s]["result"] for s in ("alloc", "sweep", "subnormals", "fuzz")}
        want = {"alloc": "pass", "sweep": "pass", "subnormals": "pass", "fuzz": "pass"}
        if name == "fault-fail-fuzz": want["fuzz"] = "fail"
        if name == "fault-fail-alloc" and level == 9: want["alloc"] = "fail"
        if name == "fault-fail-subnormals": want["subnormals"] = "fail"
        if name == "fault-fail-sweep": want["sweep"] = "fail"
        if got != want:
            errors.append("level %d %s: got %s, want %s" % (level, name, got, want))
        alloc = steps["alloc"]["facts"]
        if alloc is None:
            pass
        elif alloc["judged"] != (level >= 9):
            errors.append("level %d %s: alloc judged %s" % (level, name, alloc["judged"]))
        if alloc is None:
            pass
        elif name == "fault-fail-alloc":
            # One allocation and one free in each of the 32 blocks counted after the warm-up,
            # all in processReplacing.
            if (alloc["process"]["allocations"], alloc["process"]["frees"],
                    alloc["process"]["blocks_with"]) != (32, 32, 32):
                errors.append("alloc counts %s" % alloc)
            if alloc["parameters"]["allocations"] or alloc["first"] != {"call": "process", "block": 0}:
                errors.append("alloc calls %s" % alloc)
            if "processReplacing: 32 allocations, 32 frees" not in steps["alloc"]["note"]:
                errors.append("alloc note %r" % steps["alloc"]["note"])
        elif alloc["allocates"] or alloc["process"]["calls"] != 32 or alloc["parameters"]["calls"] != 128:
            # The host's own calls allocate nothing: a plug-in that does not shows none.
            errors.append("level %d %s: alloc %s" % (level, name, alloc))
        sweep = steps["sweep"]["facts"]
        settings = sweep["settings"]
        if len(settings) != 36 or not sweep["sounds_at_first"]:
            errors.append("%s: sweep settings %d, sounds %s" % (name, len(settings), sweep["sounds_at_first"]))
        broken = sorted((s["sample_rate"], s["block_size"]) for s in settings if s["not_finite"])
        want_broken = [(192000, b) for b in (32, 64, 128, 256, 512, 1024, 4096)] if name == "fault-fail-sweep" else []
        if broken != want_broken:
            errors.append("%s: sweep not finite at %s" % (name, broken))
        if any(s["silent"] for s in settings if not s["not_finite"]):
            errors.append("%s: sweep silent somewhere %s" % (name, settings))
        sub = steps["subnormals"]["facts"]
        if (sub["silent_subnormals"] > 0) != (name == "fault-fail-subnormals"):
            errors.append("%s: subnormals %s" % (name, sub))
        if name == "fault-fail-subnormals" and "subnormal samples in silence" not in steps["subnormals"]["note"]:
            errors.append("subnormals note %r" % steps["subnormals"]["note"])
        fuzz = steps["fuzz"]["facts"]
        rounds = fuzz["rounds"]
        if fuzz["seed"] != 1 or len(rounds) != 1 or not rounds[0]["state_loaded"] or rounds[0]["state_differs"]:
            errors.append("%s: fuzz %s" % (name, fuzz))
        if (rounds[0]["first_bad_block"] is not None) != (name == "fault-fail-fuzz"):
            errors.append("%s: fuzz rounds %s" % (name, rounds))
if errors:
    print("\n".join(errors))
sys.exit(1 if errors else 0)
PY

# The fuzz step's seeds: each round from the next seed, the same values from the same seed, and
# the note names the first round that failed.
"$tool" --check --json --steps fuzz --seed 7 --repeat 6 "$fixtures/fault-fail-fuzz.so" >"$work/fuzz.json" 2>/dev/null
"$tool" --check --json --steps fuzz --seed 7 --repeat 6 "$fixtures/fault-fail-fuzz.so" >"$work/fuzz2.json" 2>/dev/null
python3 - "$work/fuzz.json" "$work/fuzz2.json" <<'PY' || fail "fuzz seeds: $(cat "$work/fuzz.json")"
import json, sys
a, b = (json.load(open(f))["plugins"][0]["steps"]["fuzz"] for f in sys.argv[1:3])
rounds = a["facts"]["rounds"]
assert [r["seed"] for r in rounds] == list(range(7, 13)), rounds
assert a["facts"] == b["facts"] and a["note"] == b["note"], (a, b)
failed = [r["seed"] for r in rounds if r["first_bad_block"] is not None]
assert a["facts"]["failed_rounds"] == len(failed) > 0, a
assert a["note"].startswith("%d of 6 rounds" % len(failed)) and ("seed %d:" % failed[0]) in a["note"], a["note"]
PY
for bad in "--seed x" "--repeat 0" "--repeat 10001"; do
  "$tool" --check $bad "$fixtures/fault-none.so" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "$bad must be a usage error"
done

# Parameters from a second thread while the first processes: the racing copy fails (its window
# is most of the second thread's time, so processing meets it in every run), the others pass.
"$tool" --check --json --steps threads "$fixtures/fault-fail-threads.so" "$fixtures/fault-none.so" \
  "$fixtures/fault-fail-alloc.so" >"$work/threads.json" 2>/dev/null
python3 - "$work/threads.json" <<'PY' || fail "threads: $(cat "$work/threads.json")"
import json, os, sys
for p in json.load(open(sys.argv[1]))["plugins"]:
    step = p["steps"]["threads"]
    racing = os.path.basename(p["path"]) == "fault-fail-threads.so"
    assert step["result"] == ("fail" if racing else "pass"), (p["path"], step)
    assert step["facts"]["parameter_calls"] >= 1000 and step["facts"]["blocks"] >= 43, step
    assert (step["facts"]["not_finite"] > 0) == racing, step
PY

# The editor opened and closed 21 times while another thread processes (with a display only).
if [ -n "${DISPLAY:-}" ]; then
  "$tool" --check --json --steps editor-while-processing "$fixtures/fault-none.so" \
    "$fixtures/fault-fail-editor-while-processing.so" >"$work/editor.json" 2>/dev/null
  python3 - "$work/editor.json" <<'PY' || fail "editor-while-processing: $(cat "$work/editor.json")"
import json, os, sys
for p in json.load(open(sys.argv[1]))["plugins"]:
    step = p["steps"]["editor-while-processing"]
    broken = os.path.basename(p["path"]).startswith("fault-fail-editor")
    assert step["result"] == ("fail" if broken else "pass"), (p["path"], step)
    facts = step["facts"]
    assert facts["openings"] == 21 and facts["opened"] == 21 and facts["blocks"] > 0, step
    assert (facts["not_finite"] > 0) == broken, step
PY
else
  out=$("$tool" --check --steps editor-while-processing "$fixtures/fault-none.so" 2>&1)
  grep -qE '^pass +n/a +.*\(editor steps not run: no X display\)$' <<<"$out" || fail "no display: $out"
fi

# The state loaded into a fresh instance: the same sound, sample for sample, or a failure that
# says where it differs; the state step, which compares values, does not see this fault.
"$tool" --check --json --steps state,restore "$fixtures/fault-none.so" "$fixtures/fault-fail-restore.so" \
  >"$work/restore.json" 2>/dev/null
python3 - "$work/restore.json" <<'PY' || fail "restore: $(cat "$work/restore.json")"
import json, os, sys
for p in json.load(open(sys.argv[1]))["plugins"]:
    broken = os.path.basename(p["path"]) == "fault-fail-restore.so"
    step = p["steps"]["restore"]
    assert p["steps"]["state"]["result"] == "pass", p["steps"]["state"]
    assert step["result"] == ("fail" if broken else "pass"), (p["path"], step)
    rates = step["facts"]["rates"]
    assert [r["sample_rate"] for r in rates] == [44100, 96000] and all(r["deterministic"] for r in rates), rates
    # Saved at a gain of 0.5 (0.25 moved by 0.25), restored playing at 0.25: half scale against a
    # quarter of the sine's 0.5 at its peaks.
    assert all((abs(r["difference"] - 0.125) < 1e-3) if broken else r["difference"] == 0 for r in rates), rates
    if broken:
        assert "at 44.1 kHz the restored instance differs by up to 0.125" in step["note"], step["note"]
PY

# The levels choose the steps when --steps is not given.
"$tool" --check --json --level 1 "$fixtures/fault-none.so" >"$work/level1.json" 2>/dev/null ||
  fail "level 1 over a plug-in that behaves"
python3 -c '
import json, sys
steps = list(json.load(open(sys.argv[1]))["plugins"][0]["steps"])
assert steps == ["load", "audio", "parameters", "unload"], steps' "$work/level1.json" ||
  fail "level 1 steps: $(cat "$work/level1.json")"
"$tool" --check --json --steps load "$fixtures/fault-none.so" 2>/dev/null | python3 -c '
import json, sys
assert list(json.load(sys.stdin)["plugins"][0]["steps"]) == ["load"]' || fail "--steps load"
"$tool" --check --json --level 7 "$fixtures/fault-none.so" 2>/dev/null | python3 -c '
import json, sys
steps = json.load(sys.stdin)["plugins"][0]["steps"]
assert "threads" in steps and "fuzz" in steps and "editor-while-processing" in steps, list(steps)' ||
  fail "level 7 runs the threads and editor-while-processing steps"
out=$("$tool" --check "$fixtures/fault-none.so" 2>&1) || fail "the default level over a plug-in that behaves: $out"
head -n 1 <<<"$out" | grep -qE '^load +editor +audio +latency +tail +midi-out +in-place +parameters +state +alloc +sweep +subnormals +fuzz +restore +editor-init +unload +plug-in$' ||
  fail "the default level's steps: $(head -n 1 <<<"$out")"
for bad in 0 11 x; do
  "$tool" --check --level "$bad" "$fixtures/fault-none.so" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "--level $bad must be a usage error"
done

# An expected allocation fault is looked for only where the step fails: at level 9, not at 5
# (where this build counts allocations: not in a sanitizer's).
if "$tool" --check --json --steps alloc "$fixtures/fault-none.so" 2>/dev/null |
  python3 -c 'import json, sys; sys.exit(json.load(sys.stdin)["plugins"][0]["steps"]["alloc"]["result"] != "pass")'; then
  echo "fault-fail-alloc.so alloc fail It allocates a scratch buffer in every processing call." >"$work/expected"
  out=$("$tool" --check --expect "$work/expected" --steps alloc "$fixtures/fault-fail-alloc.so" 2>&1)
  [ $? -eq 0 ] || fail "level 5 with an alloc expectation: $out"
  grep -q "expected but not seen" <<<"$out" && fail "level 5 looked for an alloc failure: $out"
  out=$("$tool" --check --expect "$work/expected" --level 9 --steps alloc "$fixtures/fault-fail-alloc.so" 2>&1)
  [ $? -eq 0 ] || fail "level 9 with an alloc expectation: $out"
  grep -qE '^pass +xfail +.*fault-fail-alloc.so' <<<"$out" || fail "level 9 alloc xfail: $out"
  out=$("$tool" --check --expect "$work/expected" --level 9 --steps alloc "$fixtures/fault-none.so" 2>&1)
  grep -q "expected but not seen" <<<"$out" && fail "a line for another plug-in reported: $out"
fi
echo "vst2-info real-time steps: all checks passed"
