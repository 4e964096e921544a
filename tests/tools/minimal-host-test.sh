#!/usr/bin/env bash
# examples/minimal-host: the page that shows its source (docs/hosting.md) shows it as it is, and it loads, lists, processes
# and saves, or says why it cannot.
set -u
host=$1
probe=$2
page=$3
source=$4
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The page's program, between its marker and the end of the code block after it.
awk -v marker="<!-- $(basename "$(dirname "$source")")/$(basename "$source") -->" '
  $0 == marker { found = 1; next }
  found && !inside && /^```cpp$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$page" >"$work/page.cpp"
[ -s "$work/page.cpp" ] || fail "$page shows no program after its marker"
diff -u "$source" "$work/page.cpp" >"$work/diff" ||
  fail "the program of $page differs from $source: $(head -20 "$work/diff")"

out=$("$host" "$probe" "$work/probe.fxp" 2>"$work/err") || fail "the probe: $(cat "$work/err")"
[ "$(head -1 <<<"$out")" = scroob_the_doob ] || fail "the probe's name first: $out"
grep -q '^processed 512 frames into [0-9]* outputs, peak ' <<<"$out" || fail "no block: $out"
grep -q "^saved $work/probe.fxp (56 bytes)\$" <<<"$out" || fail "no preset saved: $out"
[ "$(head -c 4 "$work/probe.fxp")" = CcnK ] || fail "the preset is no fxp file"

kars=/usr/lib/vst/Kars-vst.so
if [ -e "$kars" ]; then
  out=$("$host" "$kars") || fail "Kars"
  grep -q '^  2 Volume = ' <<<"$out" || fail "Kars's parameters: $out"
  # An instrument plays the note it is given.
  grep -q '^processed 512 frames into 1 outputs, peak 0\.000$' <<<"$out" && fail "Kars is silent"
fi

err=$("$host" /nonexistent/Thing.vst 2>&1 >/dev/null)
[ $? -eq 1 ] || fail "a path that does not load must exit 1"
[ "$err" = "minimal-host: /nonexistent/Thing.vst: no plug-in file or bundle at this path" ] ||
  fail "the load error's reason: $err"
err=$("$host" "$probe" "$work/no-such-folder/x.fxp" 2>&1 >/dev/null)
[ $? -eq 1 ] || fail "a preset that cannot be saved must exit 1"
[ "$err" = "minimal-host: cannot save $work/no-such-folder/x.fxp: No such file or directory" ] ||
  fail "the save error's reason: $err"
echo "minimal-host: all checks passed"
