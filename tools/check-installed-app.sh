#!/usr/bin/env bash
# Starts an installed GNUstep wrapper of the editor application ("<dir>/NUV2 Mic KEM Control.app")
# on an X display (a virtual one when DISPLAY is unset) and checks that GNUstep takes the wrapper
# as the application's bundle and that its windows carry the application's name. Then asks it to
# quit, as the desktop does, and waits for it to end.
set -euo pipefail
wrapper=$1
name="NUV2 Mic KEM Control"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24 -noreset" "$0" "$@"
fi
fail() {
  echo "FAIL: $*"
  exit 1
}
work=$(mktemp -d)
# The GNUstep daemons this run causes inherit the marker, so that only they are ended.
export NUV_INSTALLED_APP_CHECK=$$
cleanup() {
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  for p in $(pgrep -x gdnc || true); do
    if tr '\0' '\n' </proc/"$p"/environ 2>/dev/null | grep -qx "NUV_INSTALLED_APP_CHECK=$$"; then
      kill -KILL "$p" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && exec "$wrapper/$name" >"$work/console" 2>"$work/errors") &
pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --classname "^$name\$" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the application ended at start: $(tail -5 "$work/errors")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window of class \"$name\" within 30 seconds"
xprop -id "$window" WM_CLASS | grep -qF "\"$name\", \"GNUstep\"" || fail "WM_CLASS $(xprop -id "$window" WM_CLASS)"

kill -TERM "$pid"
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the application did not quit within 30 seconds"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the application ended with status $status"
grep -qF "res path = $wrapper/Resources/NUV_VOZ2.vst" "$work/console" ||
  fail "the application did not look in its wrapper: $(head -3 "$work/console")"
echo "installed application: \"$name\" started from $wrapper and quit"
