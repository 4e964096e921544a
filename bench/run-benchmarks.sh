#!/bin/sh
# Runs the whole benchmark set several times, each binary pinned to one CPU with repetitions
# in random order, and prints the figures docs/performance.md gives: for every benchmark the
# least, middle and largest of the runs' medians, and for every comparison its ratio in each
# run. Not part of the tests.
#
#   bench/run-benchmarks.sh [BUILD_DIR] [CPU] [RUNS]    (defaults: build 13 3)
#
# BENCHES names the binaries to run (default: all of them), as in
#   BENCHES=render_bench bench/run-benchmarks.sh build 13 3
set -eu
# Minutes one run of the four binaries took on the development machine (measured: 326 s, on
# one pinned core of 15 shared with other builds, load average 6 to 9).
RUN_MINUTES=5
build=${1:-build}
cpu=${2:-13}
runs=${3:-3}
here=$(dirname "$0")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
benches=${BENCHES:-realtime_bench bank_bench routing_bench render_bench}
count=$(echo $benches | wc -w)
# Progress on stderr, so that the tables on stdout stay as they are. A whole run of the four
# binaries took RUN_MINUTES minutes on the development machine; after the first run the
# estimate is this machine's own.
if [ -z "${BENCHES:-}" ]; then
    echo "run-benchmarks: $runs runs of the $count binaries on CPU $cpu: about" \
        "$((runs * RUN_MINUTES)) minutes (a run took $RUN_MINUTES on the development machine)" >&2
else
    echo "run-benchmarks: $runs runs of $benches on CPU $cpu; the time to go follows each run" >&2
fi
started=$(date +%s)
step=0
for run in $(seq 1 "$runs"); do
    for bench in $benches; do
        step=$((step + 1))
        echo "run-benchmarks: run $run of $runs, $bench ($step of $((runs * count)))," \
            "$(($(date +%s) - started)) s so far" >&2
        taskset -c "$cpu" "$build/bench/$bench" --benchmark_repetitions=10 \
            --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
            --benchmark_out="$out/$bench-$run.json" --benchmark_out_format=json >/dev/null
    done
    took=$(($(date +%s) - started))
    if [ "$run" -lt "$runs" ]; then
        echo "run-benchmarks: run $run done after $took s; about $((took / run * (runs - run))) s to go" >&2
    fi
done
echo "run-benchmarks: all runs done after $(($(date +%s) - started)) s" >&2
python3 "$here/summarize-benchmarks.py" "$out"/*.json
