# Benchmarks are built and each binary runs once, very briefly, so that a
# case that crashes or no longer builds is seen; no figure is judged here
# (tools/bench-report.sh measures).
step "benchmark build and smoke run"
cmake --preset bench
cmake --build --preset bench -j "$JOBS"
build/bench/benchmarks/qxipcl_bench --benchmark_min_time=0.001
build/bench/benchmarks/qxipcl_threads_bench --benchmark_min_time=0.001 \
  --benchmark_filter='threads:(1|2|5)$'
build/bench/benchmarks/qxipcl_bench_count QXIPCLSubmitEvent/Text64 10
# The target's counting: the driver built for ppc32be and one case counted
# under qemu with few runs, so that the counter and its parse stay working.
cmake --preset ppc32be-bench
cmake --build --preset ppc32be-bench -j "$JOBS" --target qxipcl_bench_count
python3 tools/qemu_count.py --runs 5 15 --env LD_LIBRARY_PATH="$PWD/build/ppc32be-bench" \
  --json build/ppc32be-bench/smoke-count.json -- \
  build/ppc32be-bench/benchmarks/qxipcl_bench_count QXIPCLSubmitEvent/Text64 '{runs}'
# The split by object must have found the library and the C library.
python3 -c 'import json, sys; c = json.load(open(sys.argv[1]))["classes"]; sys.exit(0 if c["library"] > 0 and c["libc"] > 0 else "counts not split by object: %s" % c)' \
  build/ppc32be-bench/smoke-count.json
build/bench/benchmarks/qxcatalog_bench --benchmark_min_time=0.001 --benchmark_filter='/1000$'
if [ -x build/bench/benchmarks/redfish/qxredfish_trickle_bench ]; then
  # Both cases once, briefly (each case opens its clients: a few seconds).
  build/bench/benchmarks/redfish/qxredfish_trickle_bench --benchmark_min_time=0.001
fi
if [ -x build/bench/benchmarks/dmd/qxdmd_bench ]; then
  # Every case once, fresh and warm, at 1 and 8 clients, with few events
  # (a few seconds).
  build/bench/benchmarks/dmd/qxdmd_bench --rounds 1 --events 64 --warmup 50 \
    --clients 1,8 --rt-seconds 0.05 --dir build/bench
  build/bench/benchmarks/dmd/qxdmd_idle_bench --benchmark_filter="DmdStop/0/"
fi
