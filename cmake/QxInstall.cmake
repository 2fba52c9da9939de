# Installation of libqxipcl and the developer kit beside it:
#   lib/libqxipcl.so.9 (+ the libqxipcl.so development link)
#   include/qxipcl/*.h                   the library's and the kit's headers
#   lib/libqxsupt.so.9                   the support library stand-in
#                                        (component qxsupt, see below)
#   lib/cmake/qxipcl/                    find_package(qxipcl): qxipcl::qxipcl,
#                                        one qxipcl::<name> per kit library
#   lib/pkgconfig/qxipcl.pc              plus qxipcl-<name>.pc per kit library
#   share/qxipcl/powerpc-linux-gnu.cmake the target's toolchain file
#   share/doc/qxipcl/                    the README's tour (tour.md), the
#                                        catalog guide (catalog.md) and the
#                                        examples' sources (examples/)
#
# Kit targets join the package with one call each, after their definition:
#   qx_kit_install(<target> [EXPORT_NAME <name>] [HEADERS <file>...]
#                  [MAN <page>...] [DESCRIPTION <text>])
# A shared library becomes qxipcl::<name> in the CMake package and
# qxipcl-<name>.pc for pkg-config (<name> is the target's name without a
# leading "qx": qxdecode -> decode); its headers default to the whole of
# kit/include/qxipcl.  An executable is installed under bin/ with its man
# pages.  Installed kit targets find their libraries through run paths
# relative to themselves (see _qx_kit_run_path below); so does
# libqxipcl.so.9 where the stand-in is installed beside it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# ---------------------------------------------------------------------------
# The version header is kept in step with project(VERSION).
# ---------------------------------------------------------------------------
foreach(part MAJOR MINOR PATCH)
  file(STRINGS ${CMAKE_SOURCE_DIR}/include/qxipcl_version.h line
       REGEX "^#define QXIPCL_VERSION_${part} [0-9]+$")
  string(REGEX REPLACE "^.* ([0-9]+)$" "\\1" value "${line}")
  if(NOT value STREQUAL PROJECT_VERSION_${part})
    message(FATAL_ERROR "include/qxipcl_version.h gives QXIPCL_VERSION_${part} "
            "'${value}', the project's version is ${PROJECT_VERSION}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/include/qxipcl_version.h)

set(QX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxipcl)
set(QX_INSTALL_PCDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# pkg-config files locate the prefix from their own place, so an installed
# tree can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH QX_PC_PREFIX_REL "/qx/${QX_INSTALL_PCDIR}" "/qx")
string(REGEX REPLACE "/$" "" QX_PC_PREFIX_REL "${QX_PC_PREFIX_REL}")
set(QX_PC_PREFIX "\${pcfiledir}/${QX_PC_PREFIX_REL}")

# ---------------------------------------------------------------------------
# The support library.  The stand-in is installed (component qxsupt) when
# the library links it; a build against the platform's libqxsupt.so.9
# installs nothing of it and the package looks for the platform's.
# ---------------------------------------------------------------------------
if(QXIPCL_USE_PLATFORM_QXSUPT)
  set(qx_install_qxsupt_default OFF)
else()
  set(qx_install_qxsupt_default ON)
endif()
option(QXIPCL_INSTALL_QXSUPT
       "Install the support library stand-in (component qxsupt)" ${qx_install_qxsupt_default})
if(QXIPCL_INSTALL_QXSUPT AND QXIPCL_USE_PLATFORM_QXSUPT)
  message(WARNING "QXIPCL_INSTALL_QXSUPT is ignored: the library links the platform's "
          "libqxsupt.so.9, whose stand-in is not installed beside it")
  set(QXIPCL_INSTALL_QXSUPT OFF)
endif()

if(NOT QXIPCL_USE_PLATFORM_QXSUPT)
  # With QXIPCL_INSTALL_QXSUPT=OFF the component is left out of a plain
  # `cmake --install` and installed only when asked for by name
  # (--component qxsupt).
  set(qx_qxsupt_exclude "")
  if(NOT QXIPCL_INSTALL_QXSUPT)
    set(qx_qxsupt_exclude EXCLUDE_FROM_ALL)
  endif()
  set_target_properties(qxsupt PROPERTIES EXPORT_NAME qxsupt)
  install(TARGETS qxsupt EXPORT qxipclSupportTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT qxsupt ${qx_qxsupt_exclude})
  install(EXPORT qxipclSupportTargets NAMESPACE qxipcl::
          DESTINATION ${QX_INSTALL_CMAKEDIR} COMPONENT qxsupt ${qx_qxsupt_exclude})
endif()

if(QXIPCL_INSTALL_QXSUPT)
  set(QX_PC_QXSUPT_LIBS "-lqxsupt")
  set(QX_QXSUPT_HINT "")
elseif(QXIPCL_USE_PLATFORM_QXSUPT)
  get_filename_component(qx_qxsupt_dir "${QXSUPT_PLATFORM_LIBRARY}" DIRECTORY)
  get_filename_component(qx_qxsupt_name "${QXSUPT_PLATFORM_LIBRARY}" NAME)
  set(QX_PC_QXSUPT_LIBS "-L${qx_qxsupt_dir} -l:${qx_qxsupt_name}")
  set(QX_QXSUPT_HINT "${qx_qxsupt_dir}")
else()
  # The stand-in is linked but not installed by default: libqxsupt.so.9 is
  # looked for in the library directory, then where the linker looks.
  set(QX_PC_QXSUPT_LIBS "-l:libqxsupt.so.9")
  set(QX_QXSUPT_HINT "")
endif()

# ---------------------------------------------------------------------------
# libqxipcl.so.9 and its headers.
# ---------------------------------------------------------------------------
target_include_directories(qxipcl INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# A consumer of the installed package links the support library by name,
# so the linker finds what libqxipcl.so.9 needs with no flags of its own.
target_link_libraries(qxipcl INTERFACE $<INSTALL_INTERFACE:qxipcl::qxsupt>)
# Where the stand-in is installed beside it, the installed library finds
# it there ($ORIGIN), so that a program linked only against libqxipcl.so.9
# starts with no LD_LIBRARY_PATH (an as-needed link leaves libqxsupt.so.9
# out of the program's own needs).  Against the platform's support library
# it has no run path: the platform's loader configuration finds that one.
if(NOT QXIPCL_USE_PLATFORM_QXSUPT)
  set_target_properties(qxipcl PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS qxipcl EXPORT qxipclTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${QX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxipcl)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/powerpc-linux-gnu.cmake
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qxipcl)

# ---------------------------------------------------------------------------
# Documentation: the README's quick tour, cut from README.md from its
# "## Quick tour" heading to the next heading of that level, the catalog
# guide and the two examples with the examples' catalog.
# ---------------------------------------------------------------------------
file(READ ${CMAKE_SOURCE_DIR}/README.md qx_readme)
string(FIND "${qx_readme}" "\n## Quick tour\n" qx_tour_at)
if(qx_tour_at EQUAL -1)
  message(FATAL_ERROR "README.md has no '## Quick tour' section to install")
endif()
math(EXPR qx_tour_at "${qx_tour_at} + 1")
string(SUBSTRING "${qx_readme}" ${qx_tour_at} -1 qx_tour)
string(REGEX REPLACE "\n## .*$" "\n" qx_tour "${qx_tour}")
# Written as it stands (no @-substitution), and touched only when it changed.
file(WRITE ${CMAKE_BINARY_DIR}/doc/tour.md.new "# libqxipcl\n\n${qx_tour}")
configure_file(${CMAKE_BINARY_DIR}/doc/tour.md.new ${CMAKE_BINARY_DIR}/doc/tour.md COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
set(QX_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/qxipcl)
install(FILES ${CMAKE_BINARY_DIR}/doc/tour.md ${CMAKE_SOURCE_DIR}/docs/catalog.md
        DESTINATION ${QX_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/agent_example.c
              ${CMAKE_SOURCE_DIR}/examples/populator_example.c
              ${CMAKE_SOURCE_DIR}/examples/catalog/examples.json
        DESTINATION ${QX_INSTALL_DOCDIR}/examples)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qxipclConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/qxipclConfig.cmake
  INSTALL_DESTINATION ${QX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/qxipclConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/qxipclConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/qxipclConfigVersion.cmake
        DESTINATION ${QX_INSTALL_CMAKEDIR})
install(EXPORT qxipclTargets NAMESPACE qxipcl:: DESTINATION ${QX_INSTALL_CMAKEDIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/qxipcl.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/qxipcl.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/qxipcl.pc DESTINATION ${QX_INSTALL_PCDIR})

# ---------------------------------------------------------------------------
# Kit targets.
# ---------------------------------------------------------------------------
set_property(GLOBAL PROPERTY QX_KIT_LIBRARIES "")

function(qx_kit_install target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME;DESCRIPTION" "HEADERS;MAN")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qx_kit_install(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(type ${target} TYPE)
  # Once every target is defined (a kit target may link one defined later).
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qx_kit_run_path [[${target}]] [[${type}]])")
  foreach(page IN LISTS arg_MAN)
    string(REGEX MATCH "[0-9]$" section "${page}")
    if(NOT section)
      message(FATAL_ERROR "qx_kit_install(${target}): man page ${page} has no section suffix")
    endif()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  if(type STREQUAL "EXECUTABLE")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    return()
  endif()
  if(NOT type STREQUAL "SHARED_LIBRARY")
    message(FATAL_ERROR "qx_kit_install(${target}): a shared library or an executable is needed")
  endif()

  set(name "${arg_EXPORT_NAME}")
  if(NOT name)
    string(REGEX REPLACE "^qx" "" name "${target}")
  endif()
  set(description "${arg_DESCRIPTION}")
  if(NOT description)
    set(description "The ${name} library of the libqxipcl developer kit")
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT qxipclTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  if(arg_HEADERS)
    install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxipcl)
  else()
    get_property(done GLOBAL PROPERTY QX_KIT_HEADERS_INSTALLED)
    if(NOT done)
      install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/include/qxipcl/
              DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxipcl FILES_MATCHING PATTERN "*.h")
      set_property(GLOBAL PROPERTY QX_KIT_HEADERS_INSTALLED TRUE)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY QX_KIT_LIBRARIES ${target})
  set_property(TARGET ${target} PROPERTY QX_KIT_NAME ${name})
  set_property(TARGET ${target} PROPERTY QX_KIT_DESCRIPTION "${description}")
  # Include directories and pkg-config file once the target is complete.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qx_kit_finish [[${target}]])")
endfunction()

# Installed kit programs and libraries find their own libraries from
# wherever the tree is installed, with no LD_LIBRARY_PATH: a run path
# relative to the file itself ($ORIGIN for a library, $ORIGIN/../lib for a
# program).  A kit target that uses libqxipcl.so.9 names libqxsupt.so.9
# among its own needs as well: found through the kit target's run path, it
# is loaded by the time libqxipcl.so.9 needs it, whether or not the
# library's own run path finds it (it has none against the platform's).
file(RELATIVE_PATH QX_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

function(_qx_kit_uses_qxipcl target out)
  set(${out} FALSE PARENT_SCOPE)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET "${t}")
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "qxipcl")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(t_type ${t} TYPE)
    set(links "")
    if(NOT t_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links ilinks)
      if(l AND NOT l MATCHES "NOTFOUND$" AND TARGET "${l}")
        get_target_property(aliased "${l}" ALIASED_TARGET)
        if(aliased)
          set(l ${aliased})
        endif()
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
endfunction()

function(_qx_kit_run_path target type)
  get_target_property(rpath ${target} INSTALL_RPATH)
  if(NOT rpath)
    if(type STREQUAL "EXECUTABLE")
      set(rpath "$ORIGIN/${QX_BIN_TO_LIB}")
    else()
      set(rpath "$ORIGIN")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  endif()
  _qx_kit_uses_qxipcl(${target} uses)
  if(uses)
    # By file, not by target name: a target that links the support library
    # already (as needed) keeps that entry, and this one is not merged into it.
    target_link_libraries(${target} PRIVATE
      -Wl,--push-state,--no-as-needed $<TARGET_FILE:qxsupt_link> -Wl,--pop-state)
    get_target_property(supt qxsupt_link ALIASED_TARGET)
    if(supt)
      add_dependencies(${target} ${supt})
    endif()
  endif()
endfunction()

# Build-tree include directories stay in the build tree; the installed
# target uses the installed include directory.  The pkg-config file
# requires qxipcl and every kit library the target links.
function(_qx_kit_finish target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(relocated "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  if(dirs)
    foreach(dir IN LISTS dirs)
      if(dir MATCHES "^\\$<")
        list(APPEND relocated "${dir}")
      else()
        list(APPEND relocated "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
  endif()
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${relocated}")

  get_target_property(name ${target} QX_KIT_NAME)
  get_target_property(description ${target} QX_KIT_DESCRIPTION)
  get_property(kit_libraries GLOBAL PROPERTY QX_KIT_LIBRARIES)
  get_target_property(version ${target} VERSION)
  if(NOT version)
    set(version ${PROJECT_VERSION})
  endif()
  # Libraries the target links are required (their -l flags are needed:
  # the linker does not look for a library's own needs along -L); the
  # library's headers alone are needed by every kit header.
  get_target_property(links ${target} LINK_LIBRARIES)
  set(requires "")
  set(requires_private "qxipcl")
  foreach(lib IN LISTS links)
    if(lib STREQUAL "qxipcl")
      set(requires_private "")
      list(APPEND requires "qxipcl")
    elseif(TARGET "${lib}" AND NOT lib STREQUAL target)
      list(FIND kit_libraries "${lib}" found)
      if(found GREATER -1)
        get_target_property(dep_name ${lib} QX_KIT_NAME)
        list(APPEND requires "qxipcl-${dep_name}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES requires)
  list(JOIN requires ", " requires)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/qxipcl-${name}.pc CONTENT
"prefix=${QX_PC_PREFIX}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: qxipcl-${name}
Description: ${description}
Version: ${version}
Requires: ${requires}
Requires.private: ${requires_private}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l$<TARGET_FILE_BASE_NAME:${target}>
")
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/qxipcl-${name}.pc DESTINATION ${QX_INSTALL_PCDIR})
endfunction()
