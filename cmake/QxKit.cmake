# The two recipes of the developer kit's targets (kit/), each written once.
#
#   qx_kit_library(<target> SOURCES <file>... HEADER <name.h> MAP <file.map>
#                  BUILDING <macro> [NO_CXX_RUNTIME] [LINK <link item>...]
#                  DESCRIPTION <text>)
#     lib<target>.so.1 in the build's top folder: its public header
#     kit/include/qxipcl/<name.h> copied beside the library's headers as
#     <qxipcl/name.h>; compiled with <macro> defined and every symbol hidden
#     but those the version script <file.map> (one versioned node) exports;
#     NO_CXX_RUNTIME builds it like the library, with no C++ runtime behind
#     its C interface.  LINK items go to target_link_libraries as they stand
#     (PUBLIC/PRIVATE keywords included).  Installed with its header and
#     pkg-config file (qx_kit_install).
#
#   qx_kit_program(<target> SOURCES <file>... [LINK <link item>...]
#                  [MAN <page>...])
#     A program in the build's top folder, with CLI11 and nlohmann-json;
#     installed under bin/ with its man pages, its run path finding the
#     kit's libraries (qx_kit_install).
#
#   qx_kit_compile(<target> [HIDDEN])
#     What every kit target shares, for one built otherwise (the catalog
#     reader): the kit's warnings, src/common, kit/common (qxkit_common)
#     and its own folder on the include path; HIDDEN (every library) hides every symbol, so that only
#     a version script's names are exported.
#
# CLI11 and nlohmann-json come from the target qx_kit_thirdparty.

# GCC 12 at -O3 reports a false -Wrestrict inside std::string's operator+
# (GCC bug 105329); it is silenced for the kit's C++ code only.
set(QX_KIT_WARNINGS ${QX_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QX_KIT_WARNINGS -Wno-restrict)
endif()

# CLI11 and nlohmann-json are header-only Debian packages under the build
# host's /usr/include; only their own folders go on the include path
# (through links in the build tree), so a cross build never sees the
# host's C headers.
find_path(QX_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(QX_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(qx_thirdparty ${CMAKE_BINARY_DIR}/kit/thirdparty)
file(MAKE_DIRECTORY ${qx_thirdparty})
file(CREATE_LINK ${QX_CLI11_INCLUDE_DIR}/CLI ${qx_thirdparty}/CLI SYMBOLIC)
file(CREATE_LINK ${QX_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${qx_thirdparty}/nlohmann SYMBOLIC)
add_library(qx_kit_thirdparty INTERFACE)
target_include_directories(qx_kit_thirdparty SYSTEM INTERFACE ${qx_thirdparty})

function(qx_kit_compile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HIDDEN" "" "")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/common
                                               ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QX_KIT_WARNINGS})
  target_link_libraries(${target} PRIVATE qxkit_common)
  if(arg_HIDDEN)
    target_compile_options(${target} PRIVATE ${QX_HIDDEN_FLAGS})
  endif()
endfunction()

function(qx_kit_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_CXX_RUNTIME" "HEADER;MAP;BUILDING;DESCRIPTION"
                        "SOURCES;LINK")
  foreach(required SOURCES HEADER MAP BUILDING DESCRIPTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "qx_kit_library(${target}): ${required} is required")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qx_kit_library(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(header ${CMAKE_SOURCE_DIR}/kit/include/qxipcl/${arg_HEADER})
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/${arg_MAP})

  add_library(${target} SHARED ${arg_SOURCES})
  configure_file(${header} ${CMAKE_BINARY_DIR}/include/qxipcl/${arg_HEADER} COPYONLY)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/kit/include/qxipcl>
           $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
           $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>)
  qx_kit_compile(${target} HIDDEN)
  target_compile_definitions(${target} PRIVATE ${arg_BUILDING})
  if(arg_NO_CXX_RUNTIME)
    target_compile_options(${target} PRIVATE ${QX_NO_CXX_RUNTIME_FLAGS})
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  endif()
  if(arg_LINK)
    target_link_libraries(${target} ${arg_LINK})
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--as-needed
                      -Wl,--version-script=${map})
  set_target_properties(${target} PROPERTIES
    VERSION 1.0.0 SOVERSION 1
    LINK_DEPENDS ${map}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  qx_kit_install(${target} HEADERS ${header} DESCRIPTION "${arg_DESCRIPTION}")
endfunction()

function(qx_kit_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK;MAN")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qx_kit_program(${target}): SOURCES needed; unknown: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${target} ${arg_SOURCES})
  qx_kit_compile(${target})
  target_link_libraries(${target} PRIVATE qx_kit_thirdparty ${arg_LINK})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  qx_kit_install(${target} MAN ${arg_MAN})
endfunction()
