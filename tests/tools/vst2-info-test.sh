#!/usr/bin/env bash
# vst2-info over every installed plug-in, over the probe, and over paths that do not load.
set -u
tool=$1
probe=$2
fail() { echo "FAIL: $*"; exit 1; }

shopt -s nullglob
plugins=(/usr/lib/vst/*.so /usr/lib/vst/*.vst)
[ ${#plugins[@]} -gt 0 ] || fail "no plug-ins installed in /usr/lib/vst"
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
out=$("$tool" "${plugins[@]}" 2>"$errors")
status=$?
[ $status -eq 0 ] || fail "vst2-info failed on the installed plug-ins (status $status): $(tail -n 5 "$errors")
$(tail -n 3 <<<"$out")"
blocks=$(grep -c '^  name: ' <<<"$out")
[ "$blocks" -eq ${#plugins[@]} ] || fail "expected ${#plugins[@]} blocks, got $blocks"
grep -q '^  name: Kars$' <<<"$out" || fail "Kars not described"
grep -q '^  flags: .*synth' <<<"$out" || fail "no synth flag in words"

out=$("$tool" "$probe") || fail "vst2-info failed on the probe"
grep -q '^  name: scroob_the_doob$' <<<"$out" || fail "an unscripted probe has no name: $out"

err=$("$tool" /nonexistent/Thing.vst "$probe" 2>&1 >/dev/null)
status=$?
[ $status -ne 0 ] || fail "a path that does not load must give a non-zero exit"
grep -q '^vst2-info: /nonexistent/Thing.vst: not a loadable VST2 plug-in: no plug-in file or bundle at this path$' <<<"$err" || fail "error line: $err"
# Without arguments a short usage line and where to read more; -h and -V as --help and --version.
err=$("$tool" 2>&1 >/dev/null)
[ $? -eq 2 ] || fail "no arguments must be a usage error"
[ "$(wc -l <<<"$err")" -le 3 ] && grep -q '^usage: vst2-info' <<<"$err" && grep -q 'see vst2-info --help' <<<"$err" ||
  fail "no arguments: $err"
for form in -h --help; do
  "$tool" $form | grep -q '^usage: vst2-info' || fail "$form"
done
for form in -V --version; do
  [ "$("$tool" $form)" = "$("$tool" --version)" ] && "$tool" $form | grep -q '^vst2-info [0-9]' || fail "$form"
done

# What a plug-in prints is kept out of the listing: on standard error, under its name. amsynth
# says so when it cannot make its settings folder.
amsynth=/usr/lib/vst/amsynth_vst.so
if [ -e "$amsynth" ]; then
  out=$(HOME=/nonexistent "$tool" --max-list 1 "$amsynth" 2>"$errors")
  grep -q 'could not create' <<<"$out" && fail "amsynth's print in the listing: $out"
  grep -q '^\[amsynth[^]]*\] Error: could not create /nonexistent' "$errors" ||
    fail "amsynth's print not attributed on stderr: $(cat "$errors")"
  out=$(HOME=/nonexistent "$tool" --json --max-list 1 "$amsynth" 2>/dev/null)
  /usr/bin/python3 -c 'import json,sys; json.loads(sys.argv[1])' "$out" || fail "amsynth --json: $out"
  # The check keeps it in the JSON, and out of the text.
  out=$(HOME=/nonexistent "$tool" --check --steps load "$amsynth" 2>&1)
  grep -q 'could not create' <<<"$out" && fail "amsynth's print in the check's text: $out"
  HOME=/nonexistent "$tool" --check --json --steps load "$amsynth" 2>/dev/null | /usr/bin/python3 -c '
import json, sys
p = json.load(sys.stdin)["plugins"][0]
assert "Error: could not create /nonexistent" in p["printed"], p' || fail "amsynth's print not in the check's JSON"
fi
# Output that cannot be written is a failure, not a listing or a check that went well.
for form in "" "--json" "--check --steps load" "--check --json --steps load"; do
  # shellcheck disable=SC2086 # the options of one form are separate words
  err=$("$tool" $form "$probe" 2>&1 >/dev/full)
  status=$?
  [ $status -eq 1 ] || fail "vst2-info $form into a full disk must give exit status 1, got $status"
  grep -q '^vst2-info: cannot write the output' <<<"$err" || fail "vst2-info $form into a full disk: $err"
done
echo "vst2-info: all checks passed"
