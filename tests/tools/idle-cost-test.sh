#!/usr/bin/env bash
# bench/idle-cost.sh ends the GNUstep notification daemons its own runs started, and no other:
# a gdnc of someone else, started while the script measures, is still there when it is done.
#   idle-cost-test.sh SCRIPT BUILD_DIR
set -u
script=$1
build=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
other=
runner=
cleanup() {
  [ -n "$other" ] && kill "$other" 2>/dev/null
  [ -n "$runner" ] && kill "$runner" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# descends PID ANCESTOR: whether PID is ANCESTOR or one of its descendants.
descends() {
  local pid=$1
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    [ "$pid" = "$2" ] && return 0
    pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')
  done
  return 1
}

"$script" "$build" 1 >"$work/out" 2>&1 &
runner=$!
# The script has begun measuring once its first application runs (up to 60 s).
started=
for _ in $(seq 600); do
  for p in $(pgrep -x NuvKemControl || true); do
    descends "$p" "$runner" && started=1 && break
  done
  [ -n "$started" ] && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
[ -n "$started" ] || fail "bench/idle-cost.sh started no application: $(cat "$work/out")"

# Someone else's notification daemon: a process of that name, with a temporary folder of its own.
cp "$(command -v sleep)" "$work/gdnc"
TEMP=$work "$work/gdnc" 600 &
other=$!

wait "$runner"
status=$?
runner=
[ $status -eq 0 ] || fail "bench/idle-cost.sh ended with status $status: $(cat "$work/out")"
grep -q "^demo companion" "$work/out" || fail "no figure for the demo companion: $(cat "$work/out")"
kill -0 "$other" 2>/dev/null || fail "bench/idle-cost.sh ended a gdnc that it did not start"
# Its own daemons are gone: none is left whose temporary folder was one of the script's and is
# removed now (a folder still there belongs to a run of the script that is still going).
for p in $(pgrep -x -u "$(id -u)" gdnc || true); do
  temp=$({ tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | sed -n 's/^TEMP=//p')
  case $temp in
    /tmp/nuv-idle-cost-*) [ -d "$temp" ] || fail "bench/idle-cost.sh left its gdnc $p running" ;;
  esac
done
echo "idle-cost: measured, and left the other gdnc running"
