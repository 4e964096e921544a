#!/bin/bash
# The idle cost of the editor application: the CPU time the idle application uses per second,
# with the demo companion (50 idle calls a second to its editor) against the same application
# with no companion, measured one after the other in one run from /proc/<pid>/stat. A third run
# with the recording companion counts the idle calls, to show the rate the cost is paid at.
#
#   bench/idle-cost.sh [BUILD_DIR] [SECONDS]     (defaults: build, 10)
#
# Needs a display; without one it runs itself under xvfb-run. The build must have the
# application and the examples (the demo companion in the wrapper's resources); the recording
# companion is used when the build has the end-to-end tests.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24 -noreset" "$0" "$build" "$seconds"
fi

wrapper=$build/app/NuvKemControl.app
recorder=$build/tests/e2e/recording_companion.so
[ -x "$wrapper/NuvKemControl" ] || { echo "no application in $wrapper" >&2; exit 1; }
[ -d "$wrapper/Resources/NUV_VOZ2.vst" ] || { echo "no demo companion in $wrapper" >&2; exit 1; }
tick=$(getconf CLK_TCK)
scratch=$(mktemp -d /tmp/nuv-idle-cost-XXXXXX)
app_pid=

# The GNUstep notification daemons the runs started, which outlive them: this user's gdnc
# processes whose environment holds one of this script's own temporary folders (each run gives
# its application TEMP=$scratch/NAME/tmp, which the daemon inherits). Any other gdnc, another
# run's or another user's, is left alone. The environment is read inside braces, so that a
# daemon that ended meanwhile prints no shell error.
own_gdnc() {
  local pid
  for pid in $(pgrep -x -u "$(id -u)" gdnc || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -q "^TEMP=$scratch/"; then
      echo "$pid"
    fi
  done
}

finish() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" || true; fi
  for pid in $(own_gdnc); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run NAME COMPANION: prints "NAME cpu-percent idle-calls-per-second" (the rate as - when the
# companion does not count its calls).
run() {
  local name=$1 companion=$2 dir=$scratch/$1
  mkdir -p "$dir/app/NuvKemControl.app/Resources" "$dir/home" "$dir/tmp" "$dir/recorder"
  cp "$wrapper/NuvKemControl" "$dir/app/NuvKemControl.app/"
  cp "$wrapper/Resources/Info-gnustep.plist" "$wrapper/Resources/MainMenu.xib" \
     "$dir/app/NuvKemControl.app/Resources/"
  local place=$dir/app/NuvKemControl.app/Resources/NUV_VOZ2.vst
  case $companion in
    demo) cp -r "$wrapper/Resources/NUV_VOZ2.vst" "$place" ;;
    recorder) mkdir -p "$place/Contents/x86_64-linux"
              ln -s "$recorder" "$place/Contents/x86_64-linux/NUV_VOZ2.so" ;;
  esac
  (cd "$dir" && HOME=$dir/home TEMP=$dir/tmp NUV_RECORDER_DIR=$dir/recorder \
     exec "$dir/app/NuvKemControl.app/NuvKemControl" >"$dir/stdout" 2>"$dir/stderr") &
  app_pid=$!
  # Launched when its window is on screen; then a short settling time after the start.
  local waited=0
  until xdotool search --pid "$app_pid" --name '^NUV2' >/dev/null 2>&1; do
    sleep 0.1; waited=$((waited + 1))
    [ $waited -lt 600 ] || { echo "$name: no window" >&2; exit 1; }
  done
  sleep 2
  local c0 i0 c1 i1 t0 t1
  c0=$(cpu_ticks "$app_pid"); i0=$(cat "$dir/recorder/idle" 2>/dev/null || echo 0)
  t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(cpu_ticks "$app_pid"); i1=$(cat "$dir/recorder/idle" 2>/dev/null || echo 0)
  t1=$(date +%s.%N)
  kill -TERM "$app_pid"
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  awk -v n="$name" -v c="$((c1 - c0))" -v k="$tick" -v t0="$t0" -v t1="$t1" \
      -v i="$((i1 - i0))" -v counted="$([ "$companion" = recorder ] && echo 1 || echo 0)" \
      'BEGIN { s = t1 - t0; printf "%-20s %8.2f %%   %s\n", n, 100 * c / k / s,
               counted ? sprintf("%.1f", i / s) : "-" }'
}

echo "idle cost of the application over $seconds s each ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
echo "run                  CPU of a core   idle calls/s"
run "no companion" none
run "demo companion" demo
if [ -e "$recorder" ]; then run "recording companion" recorder; fi
