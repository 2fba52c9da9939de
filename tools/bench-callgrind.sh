#!/usr/bin/env bash
# Instructions and allocations per call of every benchmark case, counted
# exactly under callgrind: each case runs RUNS times (default 2000) with
# collection on around those runs only, and the instructions are split into
# libqxipcl, libqxsupt, libc and the rest.
#   tools/bench-callgrind.sh [BUILD_DIR] [OUT.json] [--runs N] [--filter REGEX]
# BUILD_DIR defaults to build/bench (configure and build it with the bench
# preset first); OUT.json defaults to BUILD_DIR/bench-counts.json.  A table
# of the counts is printed as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
out=${2:-$build/bench-counts.json}
shift $(( $# < 2 ? $# : 2 ))
python3 tools/bench_report.py count "$build" "$out" "$@"
python3 - "$out" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
print("| case | instr | library | support | libc | other | mallocs | support mallocs | mutex locks |")
print("|---|---|---|---|---|---|---|---|---|")
for name, c in d["cases"].items():
    print("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.1f |" % (
        name, c["ir"], c["library"], c["support"], c["libc"], c["other"], c["mallocs"],
        c["support_mallocs"], c["mutex_locks"]))
PY
