#!/usr/bin/env bash
# Runs every native test program under valgrind memcheck, each once as a
# whole (GoogleTest programs run all their tests in one process), with any
# memcheck error or leak failing the run:
#   tools/memcheck.sh [PROGRAM...]   (builds the native preset first)
# Given names (client_stress_test, dmd_daemon_test, ...), only those
# programs run; a name that is no test program here is a usage error.
# Long stress runs are bounded: QXTEST_STRESS_ROUNDS and QXTEST_SOAK_EVENTS
# give them fewer rounds, never fewer tests.  Logs: build/native/memcheck/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh
build=build/native

cmake --preset native >/dev/null
cmake --build --preset native -j "$JOBS"

export QXTEST_STRESS_ROUNDS=${QXTEST_STRESS_ROUNDS:-150}
export QXTEST_SOAK_EVENTS=${QXTEST_SOAK_EVENTS:-16000}
logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"

# One line per program built here: its working directory, the exit the test
# expects (0: success, 1: failure with WILL_FAIL, any: the test judges the
# output with PASS_REGULAR_EXPRESSION), then its command (a GoogleTest
# program without its per-test filter).  Tests that run other tools (cmake
# scripts) are not programs of this project and are left out.
ctest --test-dir "$build" --show-only=json-v1 | jq -r --arg root "$PWD/$build/" '
  .tests[]
  | select(.command[0] | startswith($root))
  | [ (.properties // [] | map(select(.name == "WORKING_DIRECTORY"))[0].value // "."),
      (if (.properties // [] | any(.name == "PASS_REGULAR_EXPRESSION")) then "any"
       elif (.properties // [] | any(.name == "WILL_FAIL" and .value == true)) then "1"
       else "0" end),
      (.command | map(select(startswith("--gtest_") | not)) | map(@sh) | join(" ")) ]
  | @tsv' | sort -u >"$logs/all.tsv"

# The programs asked for, by the name of their file.
if [ $# -eq 0 ]; then
  cp "$logs/all.tsv" "$logs/programs.tsv"
else
  : >"$logs/programs.tsv"
  for want in "$@"; do
    if ! awk -F'\t' -v want="$want" '
        { split($3, w, " "); cmd = w[1]; gsub("\047", "", cmd); n = split(cmd, p, "/") }
        p[n] == want { print; found = 1 }
        END { exit !found }' "$logs/all.tsv" >>"$logs/programs.tsv"; then
      echo "memcheck: no test program named $want" >&2
      exit 2
    fi
  done
fi

# A memcheck error or leak gives exit status 97 and a report in the log;
# apart from that, the program must end as its test expects.
run_one() {
  local dir=$1 willFail=$2 cmd=$3 logs=$4 supp=$5
  local name rc=0
  name=$(basename "$(eval "set -- $cmd"; echo "$1")")
  (cd "$dir" && eval "valgrind -q --fair-sched=yes --error-exitcode=97 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        --suppressions=$supp --log-file=$logs/$name.log $cmd" >"$logs/$name.out" 2>&1) || rc=$?
  if [ "$rc" -eq 97 ] || [ -s "$logs/$name.log" ]; then
    echo "memcheck FAILED: $name (see $logs/$name.log)"
    sed -n '1,60p' "$logs/$name.log"
    return 1
  elif { [ "$willFail" = 0 ] && [ "$rc" -ne 0 ]; } || { [ "$willFail" = 1 ] && [ "$rc" -eq 0 ]; }; then
    echo "memcheck FAILED: $name ended with status $rc under valgrind (see $logs/$name.out)"
    sed -n '1,60p' "$logs/$name.out"
    return 1
  fi
  echo "memcheck ok:     $name"
}
export -f run_one
logs_abs=$PWD/$logs
supp_abs=$PWD/tools/memcheck.supp
status=0
xargs -d '\n' -P "$JOBS" -I{} \
  bash -c 'IFS=$'"'"'\t'"'"' read -r d w c <<<"$1"; run_one "$d" "$w" "$c" "$2" "$3"' _ {} "$logs_abs" "$supp_abs" \
  <"$logs/programs.tsv" || status=1
echo "memcheck: $(wc -l <"$logs/programs.tsv") programs"
exit $status
