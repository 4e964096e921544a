#!/usr/bin/env bash
# Starts an installed GNUstep wrapper of the editor application ("<dir>/NUV2 Mic KEM Control.app")
# on an X display (a virtual one when DISPLAY is unset) and checks that GNUstep takes the wrapper
# as the application's bundle and that its windows carry the application's name. Then closes its
# window and waits for the application to end.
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
# A home and a temporary folder of its own: GNUstep keeps its defaults in the one and the ports
# of its per-user daemons in the other, so the application starts its own notification daemon
# (gdnc) instead of joining the user's, and that daemon, which outlives it, can be ended.
mkdir -p "$work/home" "$work/tmp"
export HOME=$work/home TEMP=$work/tmp
cleanup() {
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  for p in $(pgrep -x gdnc || true); do
    if tr '\0' '\n' 2>/dev/null </proc/"$p"/environ | grep -qxF "TEMP=$TEMP"; then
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
  window=$(xdotool search --name '^NUV2$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the application ended at start: $(tail -5 "$work/errors")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window NUV2 of class \"$name\" within 30 seconds"
xprop -id "$window" WM_CLASS | grep -qF "\"$name\", \"GNUstep\"" || fail "WM_CLASS $(xprop -id "$window" WM_CLASS)"

# A close request for the window, as a window manager sends it: an X event, which GNUstep takes
# in its event loop. (Not SIGTERM: GNUstep answers that inside the signal handler, which hangs
# the application when the signal comes in the middle of an X call.) The window closes, it was
# the last one, so the application ends.
python3 - "$window" <<'PY' || fail "could not send the close request"
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):  # XClientMessageEvent, padded to the size of an XEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
display = x11.XOpenDisplay(None)
assert display
window = int(sys.argv[1])
event = ClientMessage(type=33, display=display, window=window, format=32)  # ClientMessage
event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
assert x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
PY
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null &&
  fail "the application did not quit within 30 seconds (state $(awk '{print $3}' /proc/"$pid"/stat)," \
    "waiting in $(cat /proc/"$pid"/wchan)): $(grep -v 'offsets for style' "$work/errors" | tail -5)"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the application ended with status $status"
grep -qF "res path = $wrapper/Resources/NUV_VOZ2.vst" "$work/console" ||
  fail "the application did not look in its wrapper: $(head -3 "$work/console")"
echo "installed application: \"$name\" started from $wrapper and quit"
