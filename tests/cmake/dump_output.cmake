# Shared steps of the scripts that run qxipcl-dump on event logs and check
# its output. The caller sets DUMP and, when cross-built, EMULATOR.

# Runs qxipcl-dump with the given arguments, shows what it wrote and sets
# out to its standard output; stops the script unless it exits with 0.
function(run_dump out)
  execute_process(COMMAND ${EMULATOR} ${DUMP} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  message("${text}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qxipcl-dump ${ARGN} exited with ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Every text of list must be in out, each after the one before it.
function(expect_in_order out list)
  set(rest "${out}")
  foreach(want IN LISTS list)
    string(FIND "${rest}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing or out of order: ${want}")
    endif()
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
endfunction()
