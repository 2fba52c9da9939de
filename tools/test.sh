#!/usr/bin/env bash
# Configures, builds and runs the tests of one preset (default: native):
#   tools/test.sh [native|asan|tsan|ppc32be]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-native}
source tools/jobs.sh

cmake --preset "$preset"
cmake --build --preset "$preset" -j "$JOBS"
ctest --preset "$preset" -j "$JOBS"
