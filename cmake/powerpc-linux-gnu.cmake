# Cross build for the target: 32-bit big-endian PowerPC Linux, hard float.
# Target binaries run through qemu-ppc-static with the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

set(QX_PPC_SYSROOT /usr/powerpc-linux-gnu)
# Libraries and headers come from the sysroot (or from further roots a
# user appends to CMAKE_FIND_ROOT_PATH).  Packages are looked for in the
# sysroot and, as given, outside it: a target build of libqxipcl installed
# under any prefix is found with -DCMAKE_PREFIX_PATH=<prefix>.
list(APPEND CMAKE_FIND_ROOT_PATH ${QX_PPC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Target programs (tests, examples) run through qemu-ppc-static with the
# sysroot's libraries; a consumer that only cross-builds needs no qemu.
find_program(QX_QEMU_PPC qemu-ppc-static)
if(QX_QEMU_PPC)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_QEMU_PPC} -L ${QX_PPC_SYSROOT})
endif()
