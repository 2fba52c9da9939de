#!/usr/bin/env bash
# The main job: builds the library, the simulated data manager, the decoder,
# qxipcl-dump, the development data manager and the two examples (no tests,
# no GoogleTest), runs the populator and the agent against the simulated
# data manager, then prints the event log they wrote, decoded, and once
# more read as messages of the examples' catalog (examples/catalog/examples.json).
# Then it starts qxipcl-dmd (a database under the build directory, a free
# loopback port), runs both examples as processes of their own against it
# (natively, and built for the target under qemu-ppc-static when the cross
# compiler and the emulator are present), prints the daemon's event log
# fetched over Redfish, and stops the daemon:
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
targets=(populator_example agent_example qxipcl-dump)
# The daemon is configured only where SQLite is found.
if [ -d "$build/kit/dmd/CMakeFiles/qxipcl-dmd.dir" ]; then
  targets+=(qxipcl-dmd)
fi
cmake --build "$build" -j "$JOBS" --target "${targets[@]}" >/dev/null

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

if [ ! -x "$build/qxipcl-dmd" ]; then
  echo
  echo "== qxipcl-dmd was not built (no SQLite): the run against it is left out"
  exit 0
fi

# ---- the same examples as processes against the development data manager
dmd_dir="$build/dmd"
mkdir -p "$dmd_dir"
rm -f "$dmd_dir"/events.db* "$dmd_dir"/dmd.sock "$dmd_dir"/dmd.out "$dmd_dir"/dmd.err
socket="$dmd_dir/dmd.sock"
"$build/qxipcl-dmd" --socket "$socket" --database "$dmd_dir/events.db" --http 127.0.0.1:0 \
  --catalog examples/catalog/examples.json >"$dmd_dir/dmd.out" 2>"$dmd_dir/dmd.err" &
dmd_pid=$!
stop_daemon() {
  if kill -0 "$dmd_pid" 2>/dev/null; then
    kill -TERM "$dmd_pid" && wait "$dmd_pid" || true
  fi
}
trap stop_daemon EXIT
for _ in $(seq 100); do
  grep -q '^qxipcl-dmd: listening on' "$dmd_dir/dmd.out" 2>/dev/null && break
  kill -0 "$dmd_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^qxipcl-dmd: listening on' "$dmd_dir/dmd.out" 2>/dev/null; then
  echo "qxipcl-dmd did not start:" >&2
  cat "$dmd_dir/dmd.err" >&2
  exit 1
fi
echo
echo "== qxipcl-dmd started (pid $dmd_pid)"
cat "$dmd_dir/dmd.out"
url=$(sed -n 's/^qxipcl-dmd: Redfish on \(http[^ ]*\).*/\1/p' "$dmd_dir/dmd.out")

echo
echo "== populator, a process of its own, against qxipcl-dmd"
"$build/examples/populator_example" --dmd "$socket"
echo
echo "== agent, a process of its own, against qxipcl-dmd"
"$build/examples/agent_example" --dmd "$socket"

if command -v powerpc-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-ppc-static >/dev/null 2>&1; then
  ppc="$build-ppc32be"
  cmake -S . -B "$ppc" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/powerpc-linux-gnu.cmake" \
    -DQXIPCL_BUILD_TESTS=OFF -DQXIPCL_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$ppc" -j "$JOBS" --target populator_example agent_example >/dev/null
  run_ppc=(qemu-ppc-static -L /usr/powerpc-linux-gnu -E "LD_LIBRARY_PATH=$ppc:$ppc/platform")
  echo
  echo "== populator built for the target (ppc32be, under qemu-ppc-static) against qxipcl-dmd"
  "${run_ppc[@]}" "$ppc/examples/populator_example" --dmd "$socket"
  echo
  echo "== agent built for the target (ppc32be, under qemu-ppc-static) against qxipcl-dmd"
  "${run_ppc[@]}" "$ppc/examples/agent_example" --dmd "$socket"
else
  echo
  echo "== no cross compiler or qemu-ppc-static: the target's builds are left out"
fi

if [ -n "$url" ]; then
  echo
  echo "== the event log of qxipcl-dmd over Redfish: $url/Systems/system/LogServices/EventLog/Entries"
  curl -fsS "$url/Systems/system/LogServices/EventLog/Entries" | /usr/bin/python3 -c '
import json, sys
doc = json.load(sys.stdin)
print("%d entries" % doc["Members@odata.count"])
for e in doc["Members"]:
    oem = e.get("Oem", {}).get("Qxipcl", {})
    args = ", ".join(e.get("MessageArgs", []))
    print("%-4s %s  %-9s %-24s %s%s" % (e["Id"], e["Created"], e.get("Severity", "-"),
          e["MessageId"], e.get("Message", ""), ("  [" + args + "]") if args else ""))
'
fi
stop_daemon
trap - EXIT
echo
echo "== qxipcl-dmd stopped"
cat "$dmd_dir/dmd.out" | tail -1
