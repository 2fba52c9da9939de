# Decodes the event logs the examples wrote with qxipcl-dump and checks
# that it succeeds and shows every event in order.
#   cmake -DDUMP=... [-DEMULATOR=...] -DLOGS=a.bin;b.bin -DEXPECT=ID1;ID2;... -P check_event_log.cmake
execute_process(COMMAND ${EMULATOR} ${DUMP} --kind requests ${LOGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qxipcl-dump exited with ${rc}")
endif()
set(rest "${out}")
foreach(id IN LISTS EXPECT)
  string(FIND "${rest}" "MessageId:   ${id}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "event ${id} missing or out of order")
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
