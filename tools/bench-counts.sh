#!/usr/bin/env bash
# Exact instruction counts per call of every benchmark case on both
# targets, without the timing runs: callgrind for x86_64 (preset bench),
# qemu-ppc-static for ppc32be (preset ppc32be-bench, tools/qemu_count.py),
# with the target's barrier instructions and the figures against their
# goals.
#   tools/bench-counts.sh [OUT_DIR]     default: build/counts
# OUT_DIR gets bench-counts.json, bench-counts-ppc.json and counts.md;
# `python3 tools/bench_report.py compare BEFORE_DIR AFTER_DIR OUT.md` sets
# two such directories side by side.  Environment: JOBS (tools/jobs.sh), RUNS
# (calls counted per case under callgrind, default 2000), FILTER (a regular
# expression of case names).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/counts}
source tools/jobs.sh
runs=${RUNS:-2000}
filter=()
[ -n "${FILTER:-}" ] && filter=(--filter "$FILTER")
mkdir -p "$out"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"
cmake --preset ppc32be-bench >/dev/null
cmake --build --preset ppc32be-bench -j "$JOBS"
python3 tools/bench_report.py count build/bench "$out/bench-counts.json" --runs "$runs" "${filter[@]}"
python3 tools/bench_report.py count-ppc build/ppc32be-bench "$out/bench-counts-ppc.json" \
  --jobs "$JOBS" "${filter[@]}"
python3 tools/bench_report.py counts "$out/bench-counts.json" "$out/bench-counts-ppc.json" \
  "$out/counts.md"
echo "counts written to $out/counts.md" >&2
