#!/usr/bin/env bash
# qxipcl-dmd's report: builds the bench preset, runs qxdmd_bench (every case
# at 1 to 32 clients, fresh and warm, ROUNDS rounds interleaved, medians),
# then counts the daemon's user-space instructions per event under
# callgrind, split by object (the daemon's own code, SQLite, the C and C++
# libraries): each count is the difference of two runs, of E and 2E events,
# over E, so that start-up and shutdown cancel out.
#   tools/bench-dmd.sh [OUT.txt]        default: build/bench/dmd-report.txt
# Environment: JOBS (tools/jobs.sh), ROUNDS (default 3), EVENTS (per case,
# default 2000), COUNT_EVENTS (E, default 400), DAEMON (another qxipcl-dmd
# to measure, e.g. an older build), BASELINE (another qxipcl-dmd measured
# in the same rounds), TABLE=0 leaves the table out, COUNT=0 the counts.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench/dmd-report.txt}
source tools/jobs.sh
build=build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS" --target qxdmd_bench
bench=$build/benchmarks/dmd/qxdmd_bench
daemon=(); [ -n "${DAEMON:-}" ] && daemon=(--daemon "$DAEMON")
baseline=(); [ -n "${BASELINE:-}" ] && baseline=(--baseline "$BASELINE")

: >"$out"
if [ "${TABLE:-1}" != 0 ]; then
  "$bench" "${daemon[@]}" "${baseline[@]}" --rounds "${ROUNDS:-3}" --events "${EVENTS:-2000}" \
    --json "$build/dmd-times.json" >"$out"
fi

if [ "${COUNT:-1}" != 0 ]; then
  e=${COUNT_EVENTS:-400}
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  for n in 1 8; do
    for k in 1 2; do
      "$bench" "${daemon[@]}" --cases daemon --states fresh --clients "$n" --rounds 1 \
        --events $((k * e)) --no-perf --dir "$tmp" \
        --daemon-wrapper "valgrind --tool=callgrind --callgrind-out-file=$tmp/cg-$n-$k.out" \
        >"$tmp/run-$n-$k.txt" 2>&1
    done
  done
  python3 - "$tmp" "$e" >>"$out" <<'EOF'
import re, sys
tmp, e = sys.argv[1], int(sys.argv[2])
CLASSES = (("qxipcl-dmd", "daemon"), ("libsqlite3", "sqlite"), ("libc.so", "libc"),
           ("libstdc++", "libstdc++"), ("libqx", "kit libraries"))
def cls(ob):
    for key, name in CLASSES:
        if key in ob:
            return name
    return "other"
def totals(path):
    names, by, ob, call = {}, {}, "", False
    for line in open(path):
        line = line.rstrip("\n")
        if not line:
            continue
        if line[0].isdigit() or line[0] in "+-*":
            if call:
                call = False  # an inclusive cost: counted where it is spent
                continue
            parts = line.split()
            c = cls(ob)
            by[c] = by.get(c, 0) + (int(parts[1]) if len(parts) > 1 else 0)
            continue
        key, _, value = line.partition("=")
        if key in ("ob", "cob"):
            m = re.match(r"\((\d+)\)(?: (.*))?$", value)
            name = value
            if m:
                if m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
                name = names.get(m.group(1), "?")
            if key == "ob":
                ob = name
        elif key == "calls":
            call = True
    return by
def per_commit(path):
    m = re.search(r"^\s*\d+\s+\d+\s+\S+\s+\S+\s+(\S+)", open(path).read().split("fresh database")[1], re.M)
    return m.group(1) if m else "-"
print("\nqxipcl-dmd's user-space instructions per event (callgrind, %d events more)" % e)
print("%4s %7s %9s %9s %9s %9s %9s %9s %9s" % ("N", "ev/cmt", "daemon", "sqlite", "libc",
      "libstdc++", "kit libs", "other", "total"))
for n in (1, 8):
    a, b = totals("%s/cg-%d-1.out" % (tmp, n)), totals("%s/cg-%d-2.out" % (tmp, n))
    d = {k: (b.get(k, 0) - a.get(k, 0)) / e for k in set(a) | set(b)}
    print("%4d %7s %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f" % (
        n, per_commit("%s/run-%d-2.txt" % (tmp, n)), d.get("daemon", 0), d.get("sqlite", 0),
        d.get("libc", 0), d.get("libstdc++", 0), d.get("kit libraries", 0), d.get("other", 0),
        sum(d.values())))
EOF
fi
echo "report written to $out" >&2
