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
"$tool" >/dev/null 2>&1 && fail "no arguments must be an error"
"$tool" --help | grep -q '^usage: vst2-info' || fail "--help"
# Output that cannot be written is a failure, not a listing or a check that went well.
for form in "" "--json" "--check --steps load" "--check --json --steps load"; do
  # shellcheck disable=SC2086 # the options of one form are separate words
  err=$("$tool" $form "$probe" 2>&1 >/dev/full)
  status=$?
  [ $status -eq 1 ] || fail "vst2-info $form into a full disk must give exit status 1, got $status"
  grep -q '^vst2-info: cannot write the output' <<<"$err" || fail "vst2-info $form into a full disk: $err"
done
echo "vst2-info: all checks passed"
