#!/usr/bin/env bash
# vst2-info --check over the fault fixtures (a plug-in that crashes, hangs or fails at one step,
# chosen by its file name): each fault is reported at its step, the child is killed, the steps
# after it still run, the exit status says so, and the JSON document says the same as the text.
# Also --version, and --json of the listing with a path that does not load.
set -u
tool=$1
fixtures=$2
fail() { echo "FAIL: $*"; exit 1; }
# In a build with AddressSanitizer the sanitizer catches a segmentation fault itself and ends
# the process with status 1; the fixtures' crashes are to end the child by the signal, as they
# do in a plain build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" --version | grep -qE '^vst2-info [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version: $("$tool" --version)"

shopt -s nullglob
plugins=("$fixtures"/fault-*.so)
[ ${#plugins[@]} -eq 20 ] || fail "expected 20 fault fixtures in $fixtures, found ${#plugins[@]}"

# A short time limit: each hanging copy waits it out once; the steps that do not hang take far
# less, even on a loaded machine. The steps these faults are made for; the real-time steps have
# fixtures and a test of their own (vst2-info-realtime-test.sh).
limit=20
"$tool" --check --json --jobs 8 --timeout $limit \
  --steps load,editor,audio,latency,tail,midi-out,in-place,parameters,state,editor-init,unload \
  "${plugins[@]}" >"$work/check.json" 2>"$work/check.err"
status=$?
[ $status -eq 1 ] || fail "crashes, hangs and failures must give exit status 1, got $status: $(tail -n 5 "$work/check.err")"

python3 - "$work/check.json" <<'PY' || fail "the JSON document does not say what the fixtures did"
import json, os, sys
steps = ["load", "editor", "audio", "latency", "tail", "midi-out", "in-place", "parameters",
         "state", "editor-init", "unload"]
doc = json.load(open(sys.argv[1]))
assert doc["tool"] == "vst2-info", doc.get("tool")
plugins = doc["plugins"]
assert len(plugins) == 20, len(plugins)
display = bool(os.environ.get("DISPLAY"))
errors = []
for p in plugins:
    name = os.path.basename(p["path"])[len("fault-"):-len(".so")]
    kind, _, where = name.partition("-")
    got = {s: p["steps"][s]["result"] for s in steps}
    want = {}
    for s in steps:
        editor = s in ("editor", "editor-init")
        want[s] = "pass" if display or not editor else "n/a"
    want["midi-out"] = "n/a"  # the fixture sends no MIDI
    if kind != "none":
        want[where] = kind
        if where == "audio":
            # The steps that measure sound process it too, each on an instance of its own.
            want.update({"latency": kind, "tail": kind,
                         "midi-out": "n/a" if kind == "fail" else kind,
                         "in-place": "n/a" if kind == "fail" else kind})
        if where == "load":
            want = {s: ("n/a" if s != "load" else kind) for s in steps}
        elif where.startswith("editor") and not display:
            want[where] = "n/a"
    if got != want:
        errors.append("%s: got %s, want %s" % (name, got, want))
    unexpected = sorted(s for s in steps if got[s] in ("fail", "crash", "hang"))
    if sorted(p["unexpected"]) != unexpected:
        errors.append("%s: unexpected %s, want %s" % (name, p["unexpected"], unexpected))
    if kind == "crash" and want[where] == kind and "signal 11" not in p["steps"][where]["note"]:
        errors.append("%s: crash note %r" % (name, p["steps"][where]["note"]))
    if kind == "hang" and want[where] == kind and "killed" not in p["steps"][where]["note"]:
        errors.append("%s: hang note %r" % (name, p["steps"][where]["note"]))
    if kind == "none":
        state = p["steps"]["state"]["facts"]["forms"]
        for form in ("blob", "state_file", "preset", "bank"):
            if state[form]["outcome"] not in ("byte-identical", "value-identical"):
                errors.append("fault-none: state %s %s" % (form, state[form]))
        if display:
            editor = p["steps"]["editor"]["facts"]
            if not editor["drew"] or editor["size"] != {"width": 200, "height": 100, "x": 0, "y": 0}:
                errors.append("fault-none: editor %s" % editor)
    if kind == "fail" and where == "state":
        if p["steps"]["state"]["facts"]["forms"]["preset"]["outcome"] != "differs":
            errors.append("fault-fail-state: %s" % p["steps"]["state"]["facts"])
summary = doc["summary"]
if summary["plugins"] != 20:
    errors.append("summary plugins %s" % summary["plugins"])
for s in steps:
    counted = {r: sum(1 for p in plugins if p["steps"][s]["result"] == r)
               for r in ("pass", "fail", "crash", "hang", "n/a", "xfail")}
    if summary["steps"][s] != counted:
        errors.append("summary %s: %s, counted %s" % (s, summary["steps"][s], counted))
if summary["unexpected"] != sum(len(p["unexpected"]) for p in plugins):
    errors.append("summary unexpected %s" % summary["unexpected"])
print("\n".join(errors))
sys.exit(1 if errors else 0)
PY

# The text: one line per plug-in in the order given, the step's word in its column, the note.
"$tool" --check --steps audio,unload "$fixtures/fault-crash-audio.so" "$fixtures/fault-none.so" \
  >"$work/text.out" 2>&1
status=$?
[ $status -eq 1 ] || fail "a crash in the audio step must give exit status 1, got $status"
grep -qE '^load +audio +unload +plug-in$' "$work/text.out" || fail "column heads: $(cat "$work/text.out")"
grep -qE '^pass +crash +pass +.*/fault-crash-audio.so "Fault"$' "$work/text.out" ||
  fail "crash line: $(cat "$work/text.out")"
grep -qE '^    audio: killed by signal 11' "$work/text.out" || fail "crash note: $(cat "$work/text.out")"
grep -qE '^pass +pass +pass +.*/fault-none.so "Fault"$' "$work/text.out" ||
  fail "the plug-in after the crash: $(cat "$work/text.out")"

# Faults on the expected list are reported as xfail with their reason and leave the exit status
# 0; of the lines not seen, only those of plug-ins and steps that were checked are reported.
cat >"$work/expected" <<'LIST'
# plug-in step result reason
fault-fail-state.so  state  fail   It takes a chunk and keeps its parameter values as they were.
fault-crash-audio.so audio  crash  It writes through a null pointer while processing.
fault-crash-audio.so parameters fail A line for a step that is not checked.
fault-fail-state.so  audio  fail   A line for a checked step that passes.
fault-hang-load.so   load   hang   A line for a plug-in that is not checked.
LIST
"$tool" --check --expect "$work/expected" --steps audio,state "$fixtures/fault-fail-state.so" \
  "$fixtures/fault-crash-audio.so" >"$work/expected.out" 2>&1
status=$?
[ $status -eq 0 ] || fail "expected faults must give exit status 0, got $status: $(cat "$work/expected.out")"
grep -q '^      expected (fail): It takes a chunk' "$work/expected.out" || fail "expected note: $(cat "$work/expected.out")"
grep -qE '^pass +pass +xfail +.*/fault-fail-state.so "Fault"$' "$work/expected.out" ||
  fail "an expected failure must read xfail: $(cat "$work/expected.out")"
grep -qE '^pass +xfail +pass +.*/fault-crash-audio.so "Fault"$' "$work/expected.out" ||
  fail "an expected crash must read xfail: $(cat "$work/expected.out")"
awk '/^(pass|xfail|fail|crash) /{print $1, $2, $3}' "$work/expected.out" | grep -qwE 'fail|crash' &&
  fail "an expected fault printed as fail or crash: $(cat "$work/expected.out")"
unseen=$(grep 'expected but not seen' "$work/expected.out")
[ "$unseen" = "  expected but not seen (line 5): fault-fail-state.so audio fail" ] ||
  fail "expected but not seen, for checked plug-ins and steps only: $unseen"
"$tool" --check --json --expect "$work/expected" --steps audio,state "$fixtures/fault-crash-audio.so" \
  >"$work/expected.json" 2>/dev/null
python3 - "$work/expected.json" <<'PY' || fail "xfail in JSON: $(cat "$work/expected.json")"
import json, sys
doc = json.load(open(sys.argv[1]))
audio = doc["plugins"][0]["steps"]["audio"]
assert (audio["result"], audio["seen"]) == ("xfail", "crash"), audio
assert audio["expected"].startswith("It writes through"), audio
assert doc["summary"]["steps"]["audio"]["xfail"] == 1 and doc["summary"]["steps"]["audio"]["crash"] == 0
assert doc["summary"]["expected_not_seen"] == [], doc["summary"]
PY
# ...but only the result listed: a crash where a failure is expected still counts.
sed -i 's/audio  crash/audio  fail /' "$work/expected"
"$tool" --check --expect "$work/expected" --steps audio "$fixtures/fault-crash-audio.so" >/dev/null 2>&1
[ $? -eq 1 ] || fail "a crash where a failure was expected must give exit status 1"
echo "nonsense line" >"$work/bad"
"$tool" --check --expect "$work/bad" "$fixtures/fault-none.so" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a malformed expected-failure file must be a usage error"

# Without a display each plug-in's line says the editor steps were not run, and the JSON too.
out=$(env -u DISPLAY "$tool" --check --steps editor "$fixtures/fault-none.so" 2>&1)
grep -qE '^pass +n/a +.*/fault-none.so "Fault" \(editor steps not run: no X display\)$' <<<"$out" ||
  fail "no display: $out"
env -u DISPLAY "$tool" --check --json --steps editor "$fixtures/fault-none.so" 2>/dev/null |
  python3 -c 'import json,sys; p=json.load(sys.stdin)["plugins"][0]; assert p["editor_steps_not_run"] == "no X display", p' ||
  fail "no display in JSON"
if [ -n "${DISPLAY:-}" ]; then
  "$tool" --check --steps editor "$fixtures/fault-none.so" 2>&1 | grep -q 'not run' &&
    fail "with a display the editor steps run"
fi

# Started by name from PATH, in another folder, the check still finds itself for its children.
out=$(cd "$work" && PATH="$(dirname "$tool"):$PATH" "$(basename "$tool")" --check --steps load \
  "$fixtures/fault-none.so" 2>&1)
status=$?
[ $status -eq 0 ] || fail "vst2-info --check started from PATH: status $status: $out"
grep -qE '^pass +.*/fault-none.so "Fault"$' <<<"$out" || fail "vst2-info --check from PATH: $out"

# A save that the plug-in gives no chunk for says so, and leaves no file.
err=$(NUV_FAULT_EMPTY_CHUNK=1 "$tool" --save-fxp "$work/empty.fxp" "$fixtures/fault-none.so" 2>&1 >/dev/null)
[ $? -eq 1 ] || fail "a save without a chunk must give exit status 1"
grep -q "empty.fxp: preset not saved: the plug-in gave no chunk; the file is left as it was" <<<"$err" ||
  fail "a save without a chunk: $err"
[ -e "$work/empty.fxp" ] && fail "a save without a chunk left a file"

# The listing as JSON: one object per plug-in, a load failure with its reason, exit status 1.
"$tool" --json --max-list 1 "$fixtures/fault-none.so" /nonexistent/Thing.vst >"$work/info.json" 2>/dev/null
status=$?
[ $status -eq 1 ] || fail "a path that does not load must give exit status 1 with --json, got $status"
python3 - "$work/info.json" <<'PY' || fail "listing JSON: $(cat "$work/info.json")"
import json, sys
doc = json.load(open(sys.argv[1]))
first, second = doc["plugins"]
assert first["loaded"] is True and first["name"] == "Fault", first
assert first["unique_id_text"] == "NuFt" and first["flags"] == ["editor", "replacing", "chunks"], first
assert [p["name"] for p in first["parameter_list"]] == ["Gain"], first["parameter_list"]
assert first["parameters_not_listed"] == 1 and first["initialised"]["sample_rate"] == 44100, first
assert second == {"path": "/nonexistent/Thing.vst", "loaded": False,
                  "error": second["error"]} and second["error"].startswith("not a loadable"), second
PY
echo "vst2-info --check: all checks passed"
