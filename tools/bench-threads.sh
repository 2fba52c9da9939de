#!/usr/bin/env bash
# Runs the thread cases of qxipcl_threads_bench in two rounds, so that no
# case is measured in one stretch of a loaded machine only.  Each round
# runs, each in a process of its own: the one-thread figures first (run
# after many-thread cases they come out slow), then the 2, 4 and 8-thread
# cases, then the churn cases; within a process the repetitions of its
# cases are interleaved at random.  Every repetition is kept, and the
# report takes the median of both rounds' repetitions (2 x REPS of each).
#   tools/bench-threads.sh BUILD_DIR    writes BUILD_DIR/bench-threads-r<round>-<part>.json
# Environment: REPS (repetitions per round, default 5), MIN_TIME (seconds
# per repetition, default 0.2).
set -euo pipefail
build=$1
reps=${REPS:-5}
min_time=${MIN_TIME:-0.2}
bench=$build/benchmarks/qxipcl_threads_bench

rm -f "$build"/bench-threads-r*.json
for round in 1 2; do
  for part in one many churn; do
    case $part in
      one) filter='/real_time/threads:1$' ;;
      many) filter='/real_time/threads:(2|4|8)$' ;;
      churn) filter='^BM_ThreadsChurn' ;;
    esac
    "$bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
      --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
      --benchmark_display_aggregates_only=true \
      --benchmark_out="$build/bench-threads-r$round-$part.json" --benchmark_out_format=json >&2
  done
done
