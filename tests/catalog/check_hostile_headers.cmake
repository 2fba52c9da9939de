# Catalog texts that once broke the generated header: each row is a
# message whose Message, Description, Resolution and ArgDescriptions hold
# the text, written into a header by qxipcl-catalog and compiled as C99,
# C11 and C++ with every warning an error.  A row marked "refused" must
# be refused by check instead (exit status 1).
#   cmake -DTOOL=... [-DEMULATOR=...] -DCC=... -DCXX=... -DINCLUDE=dir -DOUT=dir
#         -P check_hostile_headers.cmake
# Each row: text as JSON string content | accepted or refused | why.
set(rows
  "see /* here|accepted|an opening comment inside a comment (-Wcomment)"
  "ends */ early|accepted|a closing comment would end the comment early"
  "a//b/*/c*//d|accepted|comment tokens run together"
  "trails ??/|accepted|a trigraph backslash at a line's end splices lines"
  "trails \\\\|accepted|a backslash at a line's end splices lines"
  "??= ??( ??) ??< ??> ??' ??! ??-|accepted|every trigraph"
  "bidi \\u202e reversed \\u2066 isolate|accepted|bidirectional controls draw -Wbidi-chars"
  "quote \\\" and \\\\ backslash|accepted|a quote and a backslash"
  "a %1|accepted|text next to a placeholder"
  "ctrl \\u001bc|refused|an escape sequence: a control character"
  "nul \\u0000|refused|a NUL would cut the sentence")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(n 0)
foreach(row IN LISTS rows)
  math(EXPR n "${n} + 1")
  # Split by regular expression: a list would take "\\;" as no separator.
  string(REGEX MATCH "^(.*)\\|(accepted|refused)\\|(.*)$" matched "${row}")
  set(text "${CMAKE_MATCH_1}")
  set(want "${CMAKE_MATCH_2}")
  set(why "${CMAKE_MATCH_3}")
  set(catalog ${OUT}/hostile${n}.json)
  file(WRITE ${catalog} "{\"RegistryPrefix\": \"Qh\", \"RegistryVersion\": \"1.0.0\",
 \"OwningEntity\": \"${text}\", \"Name\": \"${text}\", \"Messages\": {
 \"HOST0001\": {\"Description\": \"${text}\", \"Message\": \"%1 ${text}\",
  \"Severity\": \"OK\", \"NumberOfArgs\": 1, \"ParamTypes\": [\"number\"],
  \"ArgDescriptions\": [\"${text}\"], \"Resolution\": \"${text}\"}}}")
  set(header ${OUT}/hostile${n}.h)
  execute_process(COMMAND ${EMULATOR} ${TOOL} header ${catalog} -o ${header} --prefix qxh
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(want STREQUAL "refused")
    if(NOT rc EQUAL 1 OR EXISTS ${header})
      message(SEND_ERROR "row ${n} (${why}): not refused (exit ${rc})")
    endif()
    continue()
  endif()
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "row ${n} (${why}): header not written (exit ${rc})\n${err}")
    continue()
  endif()
  set(use ${OUT}/use${n}.c)
  file(WRITE ${use} "#include \"hostile${n}.h\"\nint32_t qxh_use(void);\n"
                    "int32_t qxh_use(void) { return qxh_agent_HOST0001(1) | qxh_populator_HOST0001(2); }\n")
  foreach(mode "C99;${CC};-std=c99;-pedantic-errors;-x;c"
               "C11;${CC};-std=c11;-pedantic-errors;-x;c"
               "C++;${CXX};-std=c++17;-x;c++")
    list(POP_FRONT mode name compiler)
    execute_process(COMMAND ${compiler} ${mode} -Wall -Wextra -Werror -fsyntax-only
                            -I${INCLUDE} -I${OUT} ${use}
                    RESULT_VARIABLE crc ERROR_VARIABLE cerr)
    if(NOT crc EQUAL 0)
      message(SEND_ERROR "row ${n} (${why}) as ${name}:\n${cerr}")
    endif()
  endforeach()
endforeach()
