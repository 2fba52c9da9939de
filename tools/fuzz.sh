#!/usr/bin/env bash
# Builds the libFuzzer programs (preset fuzz, clang) and runs each for a
# bounded time:
#   tools/fuzz.sh [SECONDS] [TARGET...]     (default 20 s, every target)
# Each run starts from the seed corpus in fuzz/corpus/<target>/ and keeps
# what it finds in build/fuzz/corpus/<target>/ (never in the source tree).
# A crash, a sanitizer report or a failed property stops the run with the
# input in build/fuzz/artifacts/<target>/ and fails the script: replay it
# with build/fuzz/fuzz/fuzz_<target> <file>, fix the fault, and add the
# input to fuzz/corpus/<target>/ as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(sed -n "s/^set(QX_FUZZ_\(TARGETS\|DECODERS\|CATALOG\) \([a-z_ ]*\))$/\2/p" fuzz/CMakeLists.txt))
fi
source tools/jobs.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"

status=0
for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t
  art=build/fuzz/artifacts/$t
  mkdir -p "$work" "$art"
  log=build/fuzz/fuzz_$t.log
  if build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -print_final_stats=1 \
       -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$art/" \
       "$work" fuzz/corpus/"$t" >"$log" 2>&1; then
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    execs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' <<<"$done_line")
    printf 'fuzz_%-14s %8s executions in %ss, %s\n' "$t" "$execs" "$seconds" "$cov"
  else
    echo "fuzz_$t FAILED; its report:" >&2
    grep -E 'property failed|ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -30 "$log" >&2
    status=1
  fi
done
exit $status
