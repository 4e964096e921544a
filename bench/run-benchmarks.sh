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
build=${1:-build}
cpu=${2:-13}
runs=${3:-3}
here=$(dirname "$0")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for run in $(seq 1 "$runs"); do
    for bench in ${BENCHES:-realtime_bench bank_bench routing_bench render_bench}; do
        taskset -c "$cpu" "$build/bench/$bench" --benchmark_repetitions=10 \
            --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
            --benchmark_out="$out/$bench-$run.json" --benchmark_out_format=json >/dev/null
    done
done
python3 "$here/summarize-benchmarks.py" "$out"/*.json
