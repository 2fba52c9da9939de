# QxCatalog.cmake - turns a message catalog into a header of typed
# submission helpers in a CMake build.
#
#   qxipcl_add_catalog_header(<target> CATALOG <file.json>
#                             [NAME <header.h>] [PREFIX <c_prefix>] [GUARD <MACRO>])
#
# makes <target> an INTERFACE library: linking it gives the include
# directory of the generated header (default name <target>.h, helpers
# <c_prefix>_agent_<ID> and <c_prefix>_populator_<ID>, default prefix
# qxmsg) and the library, and every target that links it is built after
# the header.  The header is written again whenever the catalog changes; a
# catalog with faults fails the build with each fault listed.
#
# The generator is qxipcl-catalog, run on the build host: the program
# named by QXIPCL_CATALOG_EXECUTABLE, else the package's own, else one on
# the PATH.  When cross-compiling, set QXIPCL_CATALOG_EXECUTABLE to a
# qxipcl-catalog built for the build host; the package's own (built for
# the target) then runs through CMAKE_CROSSCOMPILING_EMULATOR instead.
# QXIPCL_CATALOG_DEPENDS may name targets or files the generation waits for.
include_guard(GLOBAL)

set(_QXIPCL_CATALOG_HINTS "${CMAKE_CURRENT_LIST_DIR}/../../../bin"
                          "${CMAKE_CURRENT_LIST_DIR}/../../../../bin")

function(qxipcl_add_catalog_header target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CATALOG;NAME;PREFIX;GUARD" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qxipcl_add_catalog_header: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_CATALOG)
    message(FATAL_ERROR "qxipcl_add_catalog_header(${target}): CATALOG <file.json> is required")
  endif()
  get_filename_component(catalog "${arg_CATALOG}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_NAME)
    set(arg_NAME "${target}.h")
  endif()
  if(NOT arg_PREFIX)
    set(arg_PREFIX qxmsg)
  endif()

  set(tool "${QXIPCL_CATALOG_EXECUTABLE}")
  if(NOT tool)
    find_program(QXIPCL_CATALOG_PROGRAM qxipcl-catalog HINTS ${_QXIPCL_CATALOG_HINTS})
    if(NOT QXIPCL_CATALOG_PROGRAM)
      message(FATAL_ERROR "qxipcl_add_catalog_header: qxipcl-catalog not found; "
                          "set QXIPCL_CATALOG_EXECUTABLE")
    endif()
    set(tool "${QXIPCL_CATALOG_PROGRAM}")
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      set(tool ${CMAKE_CROSSCOMPILING_EMULATOR} "${tool}")
    endif()
  endif()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-include")
  set(out "${dir}/${arg_NAME}")
  set(guard_args "")
  if(arg_GUARD)
    set(guard_args --guard "${arg_GUARD}")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${tool} header "${catalog}" -o "${out}" --prefix "${arg_PREFIX}" ${guard_args}
    DEPENDS "${catalog}" ${QXIPCL_CATALOG_DEPENDS}
    COMMENT "Message catalog ${arg_CATALOG} -> ${arg_NAME}"
    VERBATIM)
  add_custom_target(${target}_header DEPENDS "${out}")

  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE "${dir}")
  if(TARGET qxipcl::qxipcl)
    target_link_libraries(${target} INTERFACE qxipcl::qxipcl)
  elseif(TARGET qxipcl)
    target_link_libraries(${target} INTERFACE qxipcl)
  endif()
  add_dependencies(${target} ${target}_header)
  set_target_properties(${target} PROPERTIES QXIPCL_CATALOG_HEADER "${out}")
endfunction()
