#!/usr/bin/env bash
# vst2-info on Debian's plug-ins, where a real plug-in shows what is checked.
set -u
tool=$1
manual=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

# JSON in a decimal-comma locale: amsynth's editor (GTK) switches the process to the user's
# locale, after which printf writes "1,5"; every number in the document still parses.
amsynth=/usr/lib/vst/amsynth_vst.so
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIP: JSON in a decimal-comma locale needs DISPLAY for amsynth's editor (run under xvfb-run)"
elif [ -e "$amsynth" ]; then
  localedef -i de_DE -f UTF-8 "$work/de_DE.utf8" >/dev/null 2>&1 ||
    fail "localedef could not make de_DE.UTF-8 (Debian's package locales)"
  for form in "--json" "--check --json --steps load,editor,audio,state"; do
    # shellcheck disable=SC2086 # the options of one form are separate words
    LOCPATH=$work LC_ALL=de_DE.UTF-8 "$tool" $form "$amsynth" >"$work/locale.json" 2>/dev/null
    $py -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/locale.json" ||
      fail "vst2-info $form in de_DE.UTF-8 wrote JSON that does not parse: $(grep -m3 '[0-9],[0-9]' "$work/locale.json")"
  done
fi
# Latency, tail, MIDI output and the in-place form, measured: one row per plug-in with what each
# step must find. Latency: reported and measured, and what was reported before processing
# started. Tail: a range of seconds, or the result word alone. MIDI output: the result and at
# least how many events. In place: the result.
vst=/usr/lib/vst
lsp=$vst/lsp-plugins
rows=(
  # path                          latency        tail         midi-out  in-place
  "$lsp/limiter-stereo.so         pass:220:0     pass:0:0.5   n/a       pass"
  "$lsp/loud-comp-stereo.so       pass:4096:0    pass:0:1     n/a       pass"
  "$vst/ZaMaximX2-vst.so          pass:480:0     pass:0:1     n/a       pass"
  "$vst/MVerb-vst.so              pass:0:0       pass:0.5:30  n/a       pass"
  "/usr/lib/lxvst/DragonflyRoomReverb-vst.so pass:0:0 pass:0.5:30 n/a n/a"
  "$vst/ZynDistortion.so          pass:0:0       pass:0:30    n/a       fail"
  "$vst/ZynDynamicFilter.so       pass:0:0       pass:0:30    n/a       fail"
  "$vst/ZynEcho.so                pass:0:0       pass:0.5:30  n/a       fail"
  "$vst/ZynReverb.so              pass:0:0       pass:0.5:30  n/a       fail"
  "$vst/Nekobi-vst.so             n/a            pass:0:5     n/a       n/a"
  "$lsp/noise-generator-x1.so     n/a            n/a          n/a       n/a"
  "$lsp/trigger-midi-stereo.so    pass:0:0       pass:0:5     pass:10   pass"
  "$lsp/sampler-stereo.so         pass:0:0       pass:0:1     pass:10   pass"
)
paths=()
for row in "${rows[@]}"; do
  read -r path _ <<<"$row"
  [ -e "$path" ] || fail "$path is not installed"
  paths+=("$path")
done
"$tool" --check --json --jobs 6 --steps latency,tail,midi-out,in-place "${paths[@]}" >"$work/measure.json" 2>/dev/null
printf '%s\n' "${rows[@]}" >"$work/rows"
$py - "$work/measure.json" "$work/rows" <<'PY' || fail "latency, tail or in-place not as measured before"
import json, sys
doc = json.load(open(sys.argv[1]))
rows = [line.split() for line in open(sys.argv[2]) if line.strip()]
errors = []
for plugin, (path, latency, tail, midi, inplace) in zip(doc["plugins"], rows):
    steps = plugin["steps"]
    assert plugin["path"] == path, (plugin["path"], path)
    name = path.rsplit("/", 1)[-1]
    word, *numbers = latency.split(":")
    got = steps["latency"]
    if got["result"] != word:
        errors.append("%s latency: %s (%s)" % (name, got["result"], got["note"]))
    elif numbers:
        facts = got["facts"]
        if (facts["reported"], facts["measured"], facts["reported_at_load"]) != \
                (int(numbers[0]), int(numbers[0]), int(numbers[1])):
            errors.append("%s latency facts: %s" % (name, facts))
    word, *limits = tail.split(":")
    got = steps["tail"]
    if got["result"] != word:
        errors.append("%s tail: %s (%s)" % (name, got["result"], got["note"]))
    elif limits and not (float(limits[0]) <= got["facts"]["seconds"] <= float(limits[1])):
        errors.append("%s tail seconds %s not within %s" % (name, got["facts"]["seconds"], limits))
    word, *least = midi.split(":")
    got = steps["midi-out"]
    if got["result"] != word:
        errors.append("%s midi-out: %s (%s)" % (name, got["result"], got["note"]))
    elif least and not (got["facts"]["events"] >= int(least[0]) and got["facts"]["received"]):
        errors.append("%s midi-out facts: %s" % (name, got["facts"]))
    got = steps["in-place"]
    if got["result"] != inplace:
        errors.append("%s in-place: %s (%s)" % (name, got["result"], got["note"]))
    elif inplace == "fail":
        if not got["note"].startswith("not in-place safe") or got["facts"]["in_place_safe"] is not False:
            errors.append("%s in-place: %s %s" % (name, got["note"], got["facts"]))
    elif inplace == "pass" and got["facts"]["in_place_safe"] is not True:
        errors.append("%s in-place facts: %s" % (name, got["facts"]))
print("\n".join(errors))
sys.exit(1 if errors else 0)
PY

# The listing shows the latency once processing has started, and the tail the plug-in reports.
out=$("$tool" --max-list 0 "$lsp/limiter-stereo.so" 2>/dev/null)
grep -q '^  latency: 220 frames once processing (0 before)$' <<<"$out" || fail "limiter latency line: $out"
grep -q '^  tail: not reported$' <<<"$out" || fail "limiter tail line: $out"

# The manual's own examples of --check on one plug-in, as they stand there (with this build's
# tool for vst2-info): each exits 0. (Those over a folder of plug-ins, with a * or going on
# over more lines, are not these.)
mapfile -t examples < <(sed -n 's/\\-/-/g; /^xvfb-run -a vst2-info --check [^*\\]*\.so$/p' "$manual")
[ ${#examples[@]} -ge 1 ] || fail "no --check example found in $manual"
for example in "${examples[@]}"; do
  read -ra words <<<"${example/vst2-info/$tool}"
  out=$("${words[@]}" 2>&1) || fail "the manual's example '$example' exits $?: $out"
done

echo "vst2-info on real plug-ins: all checks passed"
