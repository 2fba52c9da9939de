# Fuzz targets: each libFuzzer program runs for a bounded time from its seed
# corpus (clang, AddressSanitizer and UndefinedBehaviorSanitizer); a crash or
# a failed property fails CI.  The corpora are also replayed as tests of the
# native, ppc32be (qemu), asan and tsan presets (label fuzz-replay).
step "fuzz targets (libFuzzer, 20 s each)"
bash tools/fuzz.sh 20
