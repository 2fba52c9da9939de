cmake_minimum_required(VERSION 3.25)
# Installs the build into PREFIX and checks what a user of the tree relies
# on: libqxipcl.so.9's run path, the documentation, and outside programs
# (the consumer and the installed populator example) built against the
# tree alone that start with no LD_LIBRARY_PATH.
#   BUILD_DIR, PREFIX (emptied first), SOURCE_DIR, READELF, CC (the C
#   compiler of the build), EMULATOR (runs target programs; empty natively),
#   SANITIZE (the build's sanitizers, given to the outside program too),
#   PLATFORM_QXSUPT (true when built against the platform's libqxsupt.so.9)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/elf_checks.cmake)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

# libqxipcl.so.9 finds the support library installed beside it, and only
# there; SONAME and NEEDED are as built.
set(lib ${PREFIX}/lib/libqxipcl.so.9)
elf_read(dyn ${lib} -d)
elf_check_soname("${dyn}" libqxipcl.so.9)
elf_check_needed(needed "${dyn}" SANITIZED "${SANITIZE}"
                 ALLOWED libqxsupt.so.9 libc.so.6 REQUIRED libqxsupt.so.9 libc.so.6)
string(REGEX MATCH "\\((RPATH|RUNPATH)\\)[^[]*\\[([^]]*)\\]" _ "${dyn}")
set(runpath "${CMAKE_MATCH_2}")
if(PLATFORM_QXSUPT)
  if(NOT runpath STREQUAL "")
    message(FATAL_ERROR "libqxipcl.so.9 built against the platform's support library "
                        "has the run path '${runpath}'; expected none")
  endif()
elseif(NOT CMAKE_MATCH_1 STREQUAL "RUNPATH" OR NOT runpath STREQUAL "$ORIGIN")
  message(FATAL_ERROR "the installed libqxipcl.so.9 has ${CMAKE_MATCH_1} '${runpath}'; "
                      "expected RUNPATH '$ORIGIN', where the stand-in is installed")
endif()

# The documentation: the README's tour, the catalog guide, the examples.
set(doc ${PREFIX}/share/doc/qxipcl)
foreach(pair "catalog.md=docs/catalog.md"
             "examples/agent_example.c=examples/agent_example.c"
             "examples/populator_example.c=examples/populator_example.c"
             "examples/examples.json=examples/catalog/examples.json")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 installed)
  list(GET pair 1 source)
  if(NOT EXISTS ${doc}/${installed})
    message(FATAL_ERROR "the tree lacks share/doc/qxipcl/${installed}")
  endif()
  file(READ ${doc}/${installed} got)
  file(READ ${SOURCE_DIR}/${source} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "share/doc/qxipcl/${installed} differs from ${source}")
  endif()
endforeach()
if(NOT EXISTS ${doc}/tour.md)
  message(FATAL_ERROR "the tree lacks share/doc/qxipcl/tour.md")
endif()
file(READ ${doc}/tour.md tour)
file(READ ${SOURCE_DIR}/README.md readme)
foreach(needle "## Quick tour\n" "### Install\n" "### Messages from a catalog\n")
  string(FIND "${tour}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "share/doc/qxipcl/tour.md lacks '${needle}'")
  endif()
endforeach()
string(FIND "${tour}" "\n## Building\n" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "share/doc/qxipcl/tour.md runs past the tour")
endif()
# The tour is the README's, word for word (after its title line).
string(REGEX REPLACE "^# libqxipcl\n\n" "" tour_body "${tour}")
string(FIND "${readme}" "${tour_body}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "share/doc/qxipcl/tour.md is not the README's tour")
endif()

# An outside program linked only against the installed library, as needed
# (so it does not name libqxsupt.so.9 itself), with a run path to the
# tree's lib/, starts with no LD_LIBRARY_PATH.
if(PLATFORM_QXSUPT)
  message(STATUS "built against the platform's support library: the program is not run")
  return()
endif()
set(work ${PREFIX}/../consumer)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(flags "")
if(SANITIZE)
  set(flags -fsanitize=${SANITIZE})
endif()
execute_process(
  COMMAND ${CC} -std=c99 ${flags} -I${PREFIX}/include ${SOURCE_DIR}/tests/consumer/consumer.c
          -o ${work}/consumer -L${PREFIX}/lib -Wl,--as-needed -Wl,-rpath,${PREFIX}/lib
          -lqxipcl -lqxsupt
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the outside program does not build: ${err}")
endif()
elf_read(pdyn ${work}/consumer -d)
if(pdyn MATCHES "libqxsupt")
  message(FATAL_ERROR "the outside program names libqxsupt.so.9 itself: the check needs it not to")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${work}/consumer
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the outside program exits ${rc} with no LD_LIBRARY_PATH:\n${out}${err}")
endif()
message(STATUS "${out}")

# The populator example as installed under share/doc builds against the
# tree and runs the same way.
execute_process(
  COMMAND ${CC} -std=c99 ${flags} -I${PREFIX}/include ${doc}/examples/populator_example.c
          -o ${work}/populator_example -L${PREFIX}/lib -Wl,--as-needed
          -Wl,-rpath,${PREFIX}/lib -lqxsimdm -lqxdecode -lqxdmclient -lqxipcl -lqxsupt
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed populator example does not build: ${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${work}/populator_example
          ${work}/populator-events.bin
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/populator-events.bin)
  message(FATAL_ERROR "the installed populator example exits ${rc}:\n${out}${err}")
endif()
message(STATUS "the installed populator example builds and runs")
