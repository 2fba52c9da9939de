#!/usr/bin/env bash
# Installs a release build into build/stage/<target> and builds the outside
# consumer of tests/consumer against the installed tree only: with CMake
# (find_package), with pkg-config and with a plain Makefile.  Each consumer
# runs (under qemu-ppc-static for the target) and checks the request the
# library built; the target's request is kept as build/stage/request-ppc32be.bin.
# When the tree has the developer kit (kit/), its libraries, headers,
# package files and qxipcl-dump must be installed too, and the consumer of
# the kit (tests/consumer/kit_consumer.c) is built and run the same three ways.
#   tools/check-consumer.sh [native|ppc32be]
# After both, the native qxipcl-dump must decode the target's request as
# big-endian (and refuse it as little-endian):
#   tools/check-consumer.sh decode-target-request
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-native}

if [[ $target == decode-target-request ]]; then
  stage=build/stage/native
  request=build/stage/request-ppc32be.bin
  [[ -x $stage/bin/qxipcl-dump && -s $request ]] ||
    { echo "run $0 native and $0 ppc32be first" >&2; exit 1; }
  dump() { LD_LIBRARY_PATH=$stage/lib "$stage/bin/qxipcl-dump" "$@"; }
  text=$(dump --kind request --big-endian "$request")
  json=$(dump --kind request --big-endian --json "$request")
  printf '%s\n%s\n' "$text" "$json"
  grep -Eq 'MessageId: +QXC0001' <<<"$text" || { echo "no message ID in the text" >&2; exit 1; }
  grep -Fq 'MessageArgs: "42"' <<<"$text" || { echo "no arguments in the text" >&2; exit 1; }
  grep -Fq '"MessageId":"QXC0001"' <<<"$json" || { echo "no MessageId in the JSON" >&2; exit 1; }
  grep -Fq '"MessageArgs":["42"]' <<<"$json" || { echo "no MessageArgs in the JSON" >&2; exit 1; }
  grep -Fq '"Message":"Consumer event %1"' <<<"$json" || { echo "no Message in the JSON" >&2; exit 1; }
  if dump --kind request --little-endian "$request" >/dev/null 2>&1; then
    echo "the big-endian request decodes as little-endian too" >&2
    exit 1
  fi
  echo "-- qxipcl-dump decodes the target's request as big-endian and refuses it as little-endian"
  exit 0
fi
jobs=${QX_JOBS:-6}
sysroot=/usr/powerpc-linux-gnu

case "$target" in
  native)  preset=release;         cc=cc;                  toolchain=() ;;
  ppc32be) preset=ppc32be-release; cc=powerpc-linux-gnu-gcc
           toolchain=(-DCMAKE_TOOLCHAIN_FILE=PREFIX/share/qxipcl/powerpc-linux-gnu.cmake) ;;
  *) echo "usage: $0 [native|ppc32be]" >&2; exit 2 ;;
esac

root=$PWD
stage=$root/build/stage/$target
out=$root/build/consumer-$target
rm -rf "$stage" "$out"
mkdir -p "$out"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
cmake --install "build/$preset" --prefix "$stage" >/dev/null

# What a consumer relies on is there.
for f in lib/libqxipcl.so.9 lib/libqxipcl.so lib/libqxsupt.so.9 lib/libqxsupt.so \
         include/qxipcl/qxipcl.h include/qxipcl/qxipcl_version.h \
         lib/cmake/qxipcl/qxipclConfig.cmake lib/pkgconfig/qxipcl.pc; do
  [[ -e $stage/$f ]] || { echo "install tree lacks $f" >&2; exit 1; }
done

kit=0
make_goal=()
cmake_kit=()
if [[ -d kit ]]; then
  kit=1
  make_goal=(kit)
  cmake_kit=(-DQX_CONSUMER_KIT=ON)
  for f in lib/libqxdecode.so.1 lib/libqxdecode.so lib/libqxsimdm.so.1 lib/libqxsimdm.so \
           include/qxipcl/qxdecode.h include/qxipcl/qxsimdm.h bin/qxipcl-dump \
           lib/pkgconfig/qxipcl-decode.pc lib/pkgconfig/qxipcl-simdm.pc; do
    [[ -e $stage/$f ]] || { echo "install tree lacks $f" >&2; exit 1; }
  done
fi

run() {
  if [[ $target == ppc32be ]]; then
    qemu-ppc-static -L "$sysroot" -E "LD_LIBRARY_PATH=$stage/lib" "$@"
  else
    LD_LIBRARY_PATH="$stage/lib" "$@"
  fi
}

echo "-- consumer with CMake (find_package(qxipcl))"
cmake -S tests/consumer -B "$out/cmake" -DCMAKE_PREFIX_PATH="$stage" \
      "${toolchain[@]/PREFIX/$stage}" "${cmake_kit[@]}" >/dev/null
cmake --build "$out/cmake"
run "$out/cmake/consumer" "$out/request.bin"
[[ $kit == 0 ]] || run "$out/cmake/kit_consumer"

echo "-- consumer with pkg-config"
PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH= \
  make -s -C tests/consumer PKG_CONFIG=pkg-config CC="$cc" \
       OUT="$out/consumer-pc" KIT_OUT="$out/kit_consumer-pc" "${make_goal[@]}"
run "$out/consumer-pc"
[[ $kit == 0 ]] || run "$out/kit_consumer-pc"

echo "-- consumer with a plain Makefile"
make -s -C tests/consumer PREFIX="$stage" CC="$cc" \
     OUT="$out/consumer-make" KIT_OUT="$out/kit_consumer-make" "${make_goal[@]}"
run "$out/consumer-make"
[[ $kit == 0 ]] || run "$out/kit_consumer-make"

cp "$out/request.bin" "$root/build/stage/request-$target.bin"
echo "-- consumer of the $target install tree: CMake, pkg-config and Makefile builds pass"
