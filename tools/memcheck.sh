#!/usr/bin/env bash
# Runs every native test program under valgrind memcheck, each once as a
# whole (GoogleTest programs run all their tests in one process), with any
# memcheck error or leak failing the run:
#   tools/memcheck.sh            (builds the native preset first)
# Long stress runs are bounded: QXTEST_STRESS_ROUNDS and QXTEST_SOAK_EVENTS
# give them fewer rounds, never fewer tests.  Logs: build/native/memcheck/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build/native

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"

export QXTEST_STRESS_ROUNDS=${QXTEST_STRESS_ROUNDS:-150}
export QXTEST_SOAK_EVENTS=${QXTEST_SOAK_EVENTS:-16000}
logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"

# One line per program built here: its working directory, then its command
# (a GoogleTest program without its per-test filter).  Tests that run other
# tools (cmake scripts) are not programs of this project and are left out.
ctest --test-dir "$build" --show-only=json-v1 | jq -r --arg root "$PWD/$build/" '
  .tests[]
  | select(.command[0] | startswith($root))
  | [ (.properties // [] | map(select(.name == "WORKING_DIRECTORY"))[0].value // "."),
      (.command | map(select(startswith("--gtest_") | not)) | map(@sh) | join(" ")) ]
  | @tsv' | sort -u >"$logs/programs.tsv"

run_one() {
  local dir=$1 cmd=$2 logs=$3
  local name
  name=$(basename "$(eval "set -- $cmd"; echo "$1")")
  if (cd "$dir" && eval "valgrind -q --fair-sched=yes --error-exitcode=1 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        --log-file=$logs/$name.log $cmd" >"$logs/$name.out" 2>&1); then
    echo "memcheck ok:     $name"
  else
    echo "memcheck FAILED: $name (see $logs/$name.log)"
    sed -n '1,60p' "$logs/$name.log"
    return 1
  fi
}
export -f run_one
logs_abs=$PWD/$logs
status=0
awk -F'\t' '{print $1 "\t" $2}' "$logs/programs.tsv" |
  xargs -d '\n' -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r d c <<<"$1"; run_one "$d" "$c" "$2"' _ {} "$logs_abs" ||
  status=1
echo "memcheck: $(wc -l <"$logs/programs.tsv") programs"
exit $status
