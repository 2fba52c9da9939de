#!/usr/bin/env bash
# The main job: builds the library, the simulated data manager, the decoder,
# qxipcl-dump and the two examples (no tests, no GoogleTest), runs the
# populator and the agent against the simulated data manager, then prints
# the event log they wrote, decoded, and once more read as messages of the
# examples' catalog (examples/catalog/examples.json):
#   tools/run-examples.sh [BUILD_DIR]      (default build/examples)
# JOBS sets the number of parallel build jobs (tools/jobs.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/examples}
source tools/jobs.sh

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DQXIPCL_BUILD_TESTS=OFF -DQXIPCL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$JOBS" --target populator_example agent_example qxipcl-dump >/dev/null

populator_log="$build/populator-events.bin"
agent_log="$build/agent-events.bin"
rm -f "$populator_log" "$agent_log"

echo "== populator (against the simulated data manager)"
"$build/examples/populator_example" "$populator_log"
echo
echo "== agent (against the simulated data manager)"
"$build/examples/agent_example" "$agent_log"
echo
echo "== the event log: $populator_log, then $agent_log, decoded by qxipcl-dump"
"$build/qxipcl-dump" --kind requests "$populator_log" "$agent_log"
echo
echo "== the same events read as messages of examples/catalog/examples.json"
"$build/qxipcl-dump" --kind requests --catalog examples/catalog/examples.json \
  "$populator_log" "$agent_log"
