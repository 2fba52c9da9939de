#!/usr/bin/env bash
# The ABI baseline of libqxipcl.so.9: abidw dumps, one per target, in abi/.
#
#   tools/abi-baseline.sh [TARGET...]          renew abi/libqxipcl.so.9.TARGET.abi
#   tools/abi-baseline.sh --check [TARGET...]  compare a fresh build with it
#
# TARGET is x86_64 or ppc32be (default: both).  Each build is a fixed
# RelWithDebInfo build of the library alone (build/abi-TARGET), so the dump
# holds the DWARF of every exported function and global and of every type
# reachable from them: the DPDMDTable slots through DPDMDE, the record
# layouts, ProbeObj, DataObjHeader, ObjList.  Dumps carry no paths or line
# numbers, so they depend only on the interface.  --check runs abidiff and
# fails on any difference: a changed signature, structure layout or table
# slot, or an export added or removed.  Renew the baseline only for a
# deliberate change, and commit abi/ with it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(x86_64 ppc32be)

status=0
for target in "${targets[@]}"; do
  case "$target" in
    x86_64)  toolchain=() ;;
    ppc32be) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/powerpc-linux-gnu.cmake") ;;
    *) echo "unknown target $target (x86_64 or ppc32be)" >&2; exit 2 ;;
  esac
  dir=build/abi-$target
  # Source paths are mapped to "." so the dump does not depend on where
  # the tree is checked out.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="-ffile-prefix-map=$PWD=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=." \
        -DQXIPCL_BUILD_TESTS=OFF -DQXIPCL_BUILD_BENCHMARKS=OFF -DQXIPCL_SANITIZE= \
        "${toolchain[@]}" >/dev/null
  cmake --build "$dir" --target qxipcl -j "$JOBS" >/dev/null
  dump=$dir/libqxipcl.so.9.abi
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs \
        --out-file "$dump" "$dir/libqxipcl.so.9"
  baseline=abi/libqxipcl.so.9.$target.abi
  if [[ $check == 1 ]]; then
    if [[ ! -f $baseline ]]; then
      echo "no baseline $baseline: run tools/abi-baseline.sh $target" >&2
      status=1
      continue
    fi
    if abidiff --no-show-locs "$baseline" "$dump"; then
      echo "-- $target: the ABI of libqxipcl.so.9 matches $baseline"
    else
      echo "-- $target: the ABI of libqxipcl.so.9 differs from $baseline" \
           "(a deliberate change: renew with tools/abi-baseline.sh $target)" >&2
      status=1
    fi
  else
    mkdir -p abi
    cp "$dump" "$baseline"
    echo "-- $target: wrote $baseline"
  fi
done
exit $status
