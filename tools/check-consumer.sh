#!/usr/bin/env bash
# Installs a release build into build/stage/<target> and builds the outside
# consumer of tests/consumer against the installed tree only: with CMake
# (find_package), with pkg-config and with a plain Makefile.  Each consumer
# runs (under qemu-ppc-static for the target) and checks the request the
# library built; the target's request is kept as build/stage/request-ppc32be.bin.
#   tools/check-consumer.sh [native|ppc32be]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-native}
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

run() {
  if [[ $target == ppc32be ]]; then
    qemu-ppc-static -L "$sysroot" -E "LD_LIBRARY_PATH=$stage/lib" "$@"
  else
    LD_LIBRARY_PATH="$stage/lib" "$@"
  fi
}

echo "-- consumer with CMake (find_package(qxipcl))"
cmake -S tests/consumer -B "$out/cmake" -DCMAKE_PREFIX_PATH="$stage" \
      "${toolchain[@]/PREFIX/$stage}" >/dev/null
cmake --build "$out/cmake"
run "$out/cmake/consumer" "$out/request.bin"

echo "-- consumer with pkg-config"
PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH= \
  make -s -C tests/consumer PKG_CONFIG=pkg-config CC="$cc" OUT="$out/consumer-pc"
run "$out/consumer-pc"

echo "-- consumer with a plain Makefile"
make -s -C tests/consumer PREFIX="$stage" CC="$cc" OUT="$out/consumer-make"
run "$out/consumer-make"

cp "$out/request.bin" "$root/build/stage/request-$target.bin"
echo "-- consumer of the $target install tree: CMake, pkg-config and Makefile builds pass"
