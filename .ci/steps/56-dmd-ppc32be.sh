# The development data manager with a client of the target: the native
# daemon (build/native), the ppc32be agent (build/ppc32be) under qemu, its
# events exported from the database as big-endian requests and decoded on
# the host, all in order, each recorded as the agent's own (its program's
# name, not the emulator's); then the daemon stops on SIGTERM.
if [ -x build/native/qxipcl-dmd ] && [ -x build/ppc32be/examples/agent_example ]; then
  step "qxipcl-dmd with a ppc32be client under qemu"
  dmd_ci=$(mktemp -d)
  build/native/qxipcl-dmd --socket "$dmd_ci/dmd.sock" --database "$dmd_ci/events.db" \
    --no-http >"$dmd_ci/out" 2>"$dmd_ci/err" &
  dmd_ci_pid=$!
  for _ in $(seq 100); do
    grep -q 'listening on' "$dmd_ci/out" 2>/dev/null && break
    sleep 0.1
  done
  qemu-ppc-static -L /usr/powerpc-linux-gnu \
    -E LD_LIBRARY_PATH=build/ppc32be:build/ppc32be/platform:build/ppc32be/testlib \
    build/ppc32be/examples/agent_example --dmd "$dmd_ci/dmd.sock"
  kill -TERM "$dmd_ci_pid"
  wait "$dmd_ci_pid"
  cat "$dmd_ci/err"
  # The agent is named by its own program, not by the emulator it runs under.
  grep -q ' agent_example, run by qemu-ppc-static): connected, big-endian$' "$dmd_ci/err"
  build/native/qxipcl-dump "$dmd_ci/events.db" >"$dmd_ci/dump.txt"
  test "$(grep -c '^  Process: *agent_example (pid [0-9]*)$' "$dmd_ci/dump.txt")" = 3
  build/native/qxipcl-dump --export-db "$dmd_ci/events.db" --big-endian >"$dmd_ci/be.log"
  cmake -DDUMP=build/native/qxipcl-dump "-DLOGS=--big-endian;$dmd_ci/be.log" \
    "-DEXPECT=AGT0001;FAN0107;TMP0042" -P examples/check_event_log.cmake
  rm -rf "$dmd_ci"
fi

# Every operation the model serves from the ppc32be client (its build of
# tests/dmd/every_op_client.cpp under qemu) and from the native one, each
# against a daemon of its own: the answers must be the same lines (the
# test skips without QX_TARGET_EVERY_OP, so a skip fails here).  About 10 s
# on a 2-core machine; bounded at 5 minutes.
if [ -x build/native/tests/dmd/dmd_daemon_test ] && [ -x build/ppc32be/tests/dmd/dmd_every_op ]; then
  step "qxipcl-dmd: every operation from a ppc32be client under qemu, against the native client's answers"
  be_out=$(QX_TARGET_EVERY_OP="$PWD/build/ppc32be/tests/dmd/dmd_every_op" timeout 300 \
    build/native/tests/dmd/dmd_daemon_test \
    --gtest_filter='DmdTest.EveryOperationFromABigEndianClientAnswersAsFromALittleEndianOne')
  printf '%s\n' "$be_out"
  grep -q '^\[  PASSED  \] 1 test' <<<"$be_out"
  if grep -q SKIPPED <<<"$be_out"; then
    echo "the big-endian client's test was skipped" >&2
    false
  fi
fi
