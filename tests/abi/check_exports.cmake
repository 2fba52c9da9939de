cmake_minimum_required(VERSION 3.25)
# Checks the built library's dynamic section and dynamic symbol table.
#   LIBRARY   the built libqxipcl.so.9
#   EXPORTS   the export list, one name per line
#   WRAPPERS  how many PopDPDMD* wrappers the dispatch table describes
#   SANITIZED non-empty when sanitizer runtimes are linked in
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/elf_checks.cmake)

elf_read(dyn ${LIBRARY} -d)
elf_check_soname("${dyn}" libqxipcl.so.9)
elf_check_needed(needed "${dyn}" SANITIZED "${SANITIZED}"
                 ALLOWED libqxsupt.so.9 libc.so.6 REQUIRED libqxsupt.so.9 libc.so.6)

# No thread-local storage, so no STATIC_TLS flag: the library loads with
# dlopen however little static TLS the C library has left.
if(dyn MATCHES "STATIC_TLS")
  message(FATAL_ERROR "the library is marked STATIC_TLS")
endif()
elf_read(segments ${LIBRARY} -l)
if(segments MATCHES "\n +TLS +0x")
  message(FATAL_ERROR "the library has a TLS segment")
endif()

elf_defined_symbols(defined ${LIBRARY} NO_SECTION)
if(SANITIZED)
  # Sanitizer runtimes may add their own hooks; judge only our names.
  list(FILTER defined INCLUDE REGEX "^(p?PopDPDMD|pPopDPDMDE|QXIPCL|RVLOG|pg|listCount|PopCmn|ComputeProbeStatus|SMBIOS|UniDat|GetMainChassisObj|CreateMainChassisObj)")
endif()
list(SORT defined)
list(REMOVE_DUPLICATES defined)

file(STRINGS ${EXPORTS} expected)
list(SORT expected)
if(NOT defined STREQUAL expected)
  set(extra ${defined})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${defined})
  message(FATAL_ERROR "exported symbols differ from the export list\n  extra: ${extra}\n  missing: ${missing}")
endif()

set(wrappers ${defined})
list(FILTER wrappers INCLUDE REGEX "^PopDPDMD")
list(LENGTH wrappers nwrap)
math(EXPR expected_wrap "${WRAPPERS} + 3")
if(NOT nwrap EQUAL expected_wrap)
  message(FATAL_ERROR "${nwrap} PopDPDMD* functions exported, expected ${expected_wrap}")
endif()
list(LENGTH defined total)
message(STATUS "${total} symbols exported as listed; NEEDED: ${needed}")
