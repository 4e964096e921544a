#!/usr/bin/env bash
# Sets up the machine, builds the editor application with its demo companion plug-in
# "NUV_VOZ2.vst" (placed in the application's resources) and starts it on the user's display.
# Without an X display (DISPLAY unset) it runs the application for a few seconds on a virtual
# display (Xvfb), saves a screenshot of its window to build/app-screenshot.png and ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

if [ "$(uname)" = Darwin ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_APP=ON
  cmake --build build -j"$jobs" --target NuvKemControl NuvKemControl_companion
  exec open -W build/app/NuvKemControl.app
fi

tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_APP=ON
cmake --build build -j"$jobs" --target NuvKemControl NuvKemControl_companion
app=$(pwd)/build/app/NuvKemControl.app/NuvKemControl

if [ -n "${DISPLAY:-}" ]; then
  echo "run: starting the application on $DISPLAY; quit it with Alt+Q or by closing its window"
  exec "$app"
fi

echo "run: no X display (DISPLAY is unset), so the application runs for a few seconds on a"
echo "     virtual display. To use it, run tools/run.sh in a desktop session (or set DISPLAY)."
gdnc_before=$(pgrep -x gdnc || true)
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1440x900x24 -noreset -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$displayfile")"
rm -f "$displayfile"
# GNUstep says on every start that, without a window manager, it has no decoration sizes.
(cd build && exec stdbuf -o0 "$app" 2> >(grep -v "Failed to determine offsets" >&2)) &
pid=$!
sleep 4
window=$(xdotool search --name '^[*]?NUV2' | head -1 || true)
if [ -n "$window" ]; then
  eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print "x=" $4}
    /Absolute upper-left Y/ {print "y=" $4} /Width/ {print "w=" $2} /Height/ {print "h=" $2}')"
  import -window root -crop "$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))" +repage \
    build/app-screenshot.png
  echo "run: the window \"$(xdotool getwindowname "$window")\" (${w}x${h}) is shown in" \
    "build/app-screenshot.png"
fi
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
# The GNUstep notification daemon this run started; it may ignore SIGTERM.
for p in $(pgrep -x gdnc || true); do
  case " $gdnc_before " in *" $p "*) ;; *) kill -KILL "$p" 2>/dev/null || true ;; esac
done
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
