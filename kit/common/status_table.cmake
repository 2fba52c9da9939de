# status_table.cmake - the kit's table of the library's status codes, read
# from the public header that defines them, so that a code's name and
# meaning are written once (include/qxipcl_common.h).
#
# Every line of HEADER that defines a STATUS_ macro must read
#   #define STATUS_NAME ((int32_t)VALUE) /**< meaning */
# A line that does not is an error, so a code is never silently left out.
# Writes OUTPUT (only when its text changes), one row a code:
#   QX_STATUS_ROW(STATUS_NAME, "meaning")
# Run at configure time (include() with HEADER and OUTPUT set) or as a
# script: cmake -DHEADER=... -DOUTPUT=... -P status_table.cmake
foreach(var HEADER OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "status_table.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${HEADER}" qx_status_lines REGEX "^#define[ \t]+STATUS_")
set(qx_status_rows "")
set(qx_status_count 0)
foreach(qx_line IN LISTS qx_status_lines)
  if(NOT qx_line MATCHES
     "^#define[ \t]+(STATUS_[A-Z0-9_]+)[ \t]+\\(\\(int32_t\\)-?(0x[0-9A-Fa-f]+|[0-9]+)\\)[ \t]*/\\*\\*<[ \t]*(.*[^ \t])[ \t]*\\*/$")
    message(FATAL_ERROR "${HEADER}: a status code not in the form "
                        "#define STATUS_NAME ((int32_t)VALUE) /**< meaning */:\n${qx_line}")
  endif()
  set(qx_name "${CMAKE_MATCH_1}")
  set(qx_meaning "${CMAKE_MATCH_3}")
  string(REPLACE "\\" "\\\\" qx_meaning "${qx_meaning}")
  string(REPLACE "\"" "\\\"" qx_meaning "${qx_meaning}")
  string(APPEND qx_status_rows "QX_STATUS_ROW(${qx_name}, \"${qx_meaning}\")\n")
  math(EXPR qx_status_count "${qx_status_count} + 1")
endforeach()
if(qx_status_count EQUAL 0)
  message(FATAL_ERROR "${HEADER}: no status code found")
endif()

get_filename_component(qx_status_from "${HEADER}" NAME)
set(qx_status_text "/* Generated from ${qx_status_from} by status_table.cmake; do not edit. */\n${qx_status_rows}")
set(qx_status_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" qx_status_old)
endif()
if(NOT qx_status_old STREQUAL qx_status_text)
  file(WRITE "${OUTPUT}" "${qx_status_text}")
endif()
