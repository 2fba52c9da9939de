cmake_minimum_required(VERSION 3.25)
# The daemon's systemd units as systemd reads them: systemd-analyze verify
# accepts both and has nothing to say (it reports a misspelt setting and
# goes on, so any word from it is a fault).  Skipped without systemd-analyze.
#   UNITS: the folder of qxipcl-dmd.socket and qxipcl-dmd.service
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message("systemd-analyze not found: the units are not checked")
  return()
endif()
execute_process(COMMAND ${ANALYZE} verify --man=no ${UNITS}/qxipcl-dmd.socket
                        ${UNITS}/qxipcl-dmd.service
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (status ${rc}):\n${out}${err}")
endif()
foreach(needle "Type=notify" "ExecReload=/bin/kill -HUP $MAINPID")
  file(READ ${UNITS}/qxipcl-dmd.service service)
  string(FIND "${service}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "qxipcl-dmd.service lacks ${needle}")
  endif()
endforeach()
