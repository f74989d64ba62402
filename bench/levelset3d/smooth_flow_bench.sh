#!/usr/bin/env bash
# One smoothing press against one convection press (bench_smooth_flow), interleaved with
# random order over repetitions: the one-thread pairs pinned to one processor with
# OMP_NUM_THREADS=1, then the all-thread pairs free. Prints the medians.
# Usage: bench/levelset3d/smooth_flow_bench.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
bin="$1/bench/levelset3d/bench_smooth_flow"
reps="${2:-5}"
common=(--benchmark_enable_random_interleaving=true --benchmark_repetitions="$reps"
        --benchmark_report_aggregates_only=true)
echo "== one thread (taskset -c 0, OMP_NUM_THREADS=1)"
OMP_NUM_THREADS=1 taskset -c 0 "$bin" "${common[@]}" --benchmark_filter='/1/real_time_median$|/1/real_time$' 2>/dev/null |
  grep -E 'median|Benchmark'
echo "== all threads"
"$bin" "${common[@]}" --benchmark_filter='/0/real_time' 2>/dev/null | grep -E 'median|Benchmark'
