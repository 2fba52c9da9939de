# The kit's status table generator (kit/common/status_table.cmake) on
# small headers: what it writes, and that it refuses a header it cannot
# read whole rather than leave a code out.
#   cmake -DGENERATOR=... -DWORKDIR=... -P status_table_test.cmake
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")

# Runs the generator on header text; sets rc, out (the table) and err.
function(generate name text)
  file(WRITE "${WORKDIR}/${name}.h" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DHEADER=${WORKDIR}/${name}.h
                          -DOUTPUT=${WORKDIR}/${name}.inc -P ${GENERATOR}
                  RESULT_VARIABLE r ERROR_VARIABLE e OUTPUT_QUIET)
  set(out "")
  if(EXISTS "${WORKDIR}/${name}.inc")
    file(READ "${WORKDIR}/${name}.inc" out)
  endif()
  set(rc "${r}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

# Fails with what unless the condition in the other arguments holds.
function(expect what)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${what}\nrc=${rc}\nout=${out}\nerr=${err}")
  endif()
endfunction()

# Every code in order, a negative value, and a meaning that holds a quote,
# a backslash and a "*/"-free star are carried as C string text.
generate(good [=[
#define STATUS_OK      ((int32_t)0) /**< success */
#define STATUS_FAILED  ((int32_t)-1) /**< it "failed" \ badly */
#define OTHER_MACRO    1
#define STATUS_BIG     ((int32_t)0x2C21) /**< the PopDPDMD* wrappers */
]=])
expect("a well-formed header is read" rc EQUAL 0)
string(FIND "${out}" [=[QX_STATUS_ROW(STATUS_OK, "success")
QX_STATUS_ROW(STATUS_FAILED, "it \"failed\" \\ badly")
QX_STATUS_ROW(STATUS_BIG, "the PopDPDMD* wrappers")
]=] at)
expect("every code, in order, its meaning escaped" NOT at EQUAL -1)

# Rows that must stop the build, each with its reason.
set(bad_rows
  "no meaning|#define STATUS_OK ((int32_t)0)"
  "no cast to int32_t|#define STATUS_OK (0) /**< success */"
  "a plain comment, not the documented form|#define STATUS_OK ((int32_t)0) /* success */"
  "a value that is not a number|#define STATUS_OK ((int32_t)OTHER) /**< success */")
set(n 0)
foreach(row IN LISTS bad_rows)
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 reason)
  list(GET parts 1 line)
  math(EXPR n "${n} + 1")
  generate(bad${n} "#define STATUS_FAILED ((int32_t)-1) /**< failed */\n${line}\n")
  expect("refused: ${reason}" NOT rc EQUAL 0)
  expect("nothing written: ${reason}" NOT out)
endforeach()

generate(none "#define OTHER 1\n")
expect("a header with no status code is refused" NOT rc EQUAL 0)
