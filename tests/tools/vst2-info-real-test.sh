#!/usr/bin/env bash
# vst2-info on Debian's plug-ins, where a real plug-in shows what is checked.
set -u
tool=$1
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "${DISPLAY:-}" ] || skip "needs DISPLAY (run under xvfb-run)"
py=/usr/bin/python3

# JSON in a decimal-comma locale: amsynth's editor (GTK) switches the process to the user's
# locale, after which printf writes "1,5"; every number in the document still parses.
amsynth=/usr/lib/vst/amsynth_vst.so
if [ -e "$amsynth" ]; then
  localedef -i de_DE -f UTF-8 "$work/de_DE.utf8" >/dev/null 2>&1 ||
    fail "localedef could not make de_DE.UTF-8 (Debian's package locales)"
  for form in "--json" "--check --json --steps load,editor,audio,state"; do
    # shellcheck disable=SC2086 # the options of one form are separate words
    LOCPATH=$work LC_ALL=de_DE.UTF-8 "$tool" $form "$amsynth" >"$work/locale.json" 2>/dev/null
    $py -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/locale.json" ||
      fail "vst2-info $form in de_DE.UTF-8 wrote JSON that does not parse: $(grep -m3 '[0-9],[0-9]' "$work/locale.json")"
  done
fi
echo "vst2-info on real plug-ins: all checks passed"
