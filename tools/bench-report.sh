#!/usr/bin/env bash
# Builds the benchmarks (bench preset), times every case beside its floor
# (Google Benchmark, medians of REPS repetitions) and the thread cases at 1,
# 2, 4 and 8 threads and the churn cases (tools/bench-threads.sh: two
# rounds of REPS repetitions, medians of both), counts instructions and
# allocations per call under callgrind, counts the same cases built for the
# target (preset ppc32be-bench) under qemu-ppc-static, exact guest
# instructions and barriers per call (tools/qemu_count.py), and writes the
# Markdown report with both targets side by side.
#   tools/bench-report.sh [OUT.md]          default: build/bench/bench-report.md
# Environment: JOBS (build jobs, tools/jobs.sh), REPS (repetitions, default 5),
# MIN_TIME (seconds per repetition, default 0.2), RUNS (calls counted per
# case under callgrind, default 2000), PPC=0 leaves the target's counts out.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench/bench-report.md}
source tools/jobs.sh
reps=${REPS:-5}
min_time=${MIN_TIME:-0.2}
runs=${RUNS:-2000}
build=build/bench

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"

"$build/benchmarks/qxipcl_bench" --benchmark_repetitions="$reps" \
  --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/bench-times.json" --benchmark_out_format=json >&2
REPS=$reps MIN_TIME=$min_time bash tools/bench-threads.sh "$build"
python3 tools/bench_report.py count "$build" "$build/bench-counts.json" --runs "$runs"
ppc_counts=
if [ "${PPC:-1}" != 0 ]; then
  cmake --preset ppc32be-bench >/dev/null
  cmake --build --preset ppc32be-bench -j "$JOBS"
  ppc_counts=$build/bench-counts-ppc.json
  python3 tools/bench_report.py count-ppc build/ppc32be-bench "$ppc_counts" --jobs "$JOBS"
fi
threads=$(ls "$build"/bench-threads-r*.json | paste -sd, -)
python3 tools/bench_report.py report "$build/bench-times.json,$threads" \
  "$build/bench-counts.json" "$out" $ppc_counts
echo "report written to $out" >&2
