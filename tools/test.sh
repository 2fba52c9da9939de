#!/usr/bin/env bash
# Configures, builds and runs the tests of one preset (default: native):
#   tools/test.sh [native|asan|tsan|ppc32be]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-native}
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
