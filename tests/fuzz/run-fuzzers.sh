#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a corpus seeded with files written by the library,
# and fails as soon as one of them finds a crash.
#   tests/fuzz/run-fuzzers.sh BUILD_DIR SECONDS
# BUILD_DIR is a build configured with clang and -DNUV_BUILD_FUZZERS=ON. A crashing input is kept
# as BUILD_DIR/fuzz-work/crash-TARGET-*; the logs are BUILD_DIR/fuzz-work/TARGET.log.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
case "$seconds" in
  '' | *[!0-9]*) echo "$0: SECONDS must be a whole number" >&2; exit 2 ;;
esac
bin="$build/tests/fuzz"
work="$build/fuzz-work"
mkdir -p "$work"

"$bin/fuzz_seeds" "$work/seeds"
# The scanner's cache: a file of this version with an entry of every kind.
mkdir -p "$work/seeds/scan"
printf 'nuvvsthost-plugin-cache 1\n%s\n%s\n' \
  "$(printf 'path=/vst/a.so\tsize=10\tmtime=20\thash=00000000000000ff\tstatus=ok\tname=A\\tB\tid=1684435506\tshell=7:Inner')" \
  "$(printf 'path=/vst/b.so\tstatus=crashed\treason=killed by signal 11')" >"$work/seeds/scan/cache"

failed=0
# Each target with the seed folders it starts from, separated by "+".
for entry in fx_format:preset+bank preset_memory:preset preset_file:preset bank_file:bank \
  state_file:state midi_file:midi isolation_replies:isolation scan_cache:scan; do
  target=${entry%%:*}
  seeds=()
  IFS=+ read -r -a names <<<"${entry##*:}"
  for name in "${names[@]}"; do seeds+=("$work/seeds/$name"); done
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  log="$work/$target.log"
  echo "fuzz_$target: $seconds s"
  status=0
  "$bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/crash-$target-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  units=$(ls "$corpus" | wc -l)
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target: FAILED (exit $status) after ${runs:-?} executions; see $log" >&2
    grep -E "ERROR|SUMMARY|Test unit written" "$log" >&2 || true
    failed=1
  else
    echo "fuzz_$target: ${runs:-?} executions, no crash, $units inputs in the corpus"
  fi
done
exit $failed
