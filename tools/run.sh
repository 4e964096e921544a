#!/usr/bin/env bash
# Sets up the machine, builds the editor application with its demo companion plug-in
# "NUV_VOZ2.vst" (placed in the application's resources) and starts it on the user's display.
# Without an X display (DISPLAY unset) it runs the application on a virtual display (Xvfb),
# saves a screenshot of its window to build/app-screenshot.png and ends it with SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

if [ "$(uname)" = Darwin ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_APP=ON
  cmake --build build -j"$jobs" --target NuvKemControl NuvKemControl_companion
  exec open -W build/app/NuvKemControl.app
fi

# Only what building and running the application needs: the tests and the tools, whose
# packages tools/run-tests.sh installs, are not configured here.
tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_APP=ON -DNUV_BUILD_TESTS=OFF \
  -DNUV_BUILD_TOOLS=OFF
cmake --build build -j"$jobs" --target NuvKemControl NuvKemControl_companion
app=$(pwd)/build/app/NuvKemControl.app/NuvKemControl

if [ -n "${DISPLAY:-}" ]; then
  echo "run: starting the application on $DISPLAY; quit it with Alt+Q or by closing its window"
  exec "$app"
fi

echo "run: no X display (DISPLAY is unset), so the application runs for a moment on a"
echo "     virtual display. To use it, run tools/run.sh in a desktop session (or set DISPLAY)."
# Its own temporary folder: GNUstep keeps its message-port names there, so the notification
# daemon this run starts is told apart from any other and ended afterwards.
scratch=$(mktemp -d)
displayfile="$scratch/display"
Xvfb -displayfd 3 -screen 0 1440x900x24 -noreset -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
if [ ! -s "$displayfile" ]; then
  echo "run: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
  exit 1
fi
export DISPLAY=":$(head -1 "$displayfile")"
# GNUstep says on every start that, without a window manager, it has no decoration sizes.
(cd build && TEMP="$scratch" TMP="$scratch" TMPDIR="$scratch" exec stdbuf -o0 "$app" \
  2> >(grep -v "Failed to determine offsets" >&2)) &
pid=$!
# The window, once the editor is in it and the window is fitted (up to 30 seconds).
window=
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  window=$(xdotool search --name '^[*]?NUV2' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -n "$window" ]; then
  sleep 1 # a moment for the editor to draw itself
  eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print "x=" $4}
    /Absolute upper-left Y/ {print "y=" $4} /Width/ {print "w=" $2} /Height/ {print "h=" $2}')"
  import -window root -crop "$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))" +repage \
    build/app-screenshot.png
  echo "run: the window \"$(xdotool getwindowname "$window")\" (${w}x${h}) is shown in" \
    "build/app-screenshot.png"
else
  echo "run: the application showed no window" >&2
fi
# SIGTERM is the application's quit request. Should it not end within 10 seconds (a companion
# that hangs in its shutdown), it is killed, as a last resort, so that this script always ends.
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "run: the application did not end within 10 seconds of SIGTERM; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
fi
status=0
wait "$pid" || status=$?
echo "run: the application ended with status $status"
# The GNUstep notification daemon this run started (it may ignore SIGTERM): this user's gdnc
# whose environment holds this run's own temporary folder. Any other gdnc is left alone. The
# environment is read inside braces, so that a daemon that ended meanwhile (its environ then
# gives "No such process" as the redirection opens it) prints no shell error.
for p in $(pgrep -x -u "$(id -u)" gdnc || true); do
  if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "TEMP=$scratch"; then
    kill -KILL "$p" 2>/dev/null || true
  fi
done
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
rm -rf "$scratch"
