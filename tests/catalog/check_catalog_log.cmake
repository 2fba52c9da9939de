# Reads the examples' event logs through a catalog with qxipcl-dump, as
# text and as JSON, and checks what must be there, in order.
#   cmake -DDUMP=... [-DEMULATOR=...] -DCATALOG=file.json -DLOGS=a.bin;b.bin
#         -DEXPECT=text1;text2;... [-DEXPECT_JSON=...] [-DMARKS=n] -P check_catalog_log.cmake
# MARKS: how many events must carry a "!!" mark (default 0); every event
# must be shown whatever its mark (EVENTS, default 4).
if(NOT DEFINED MARKS)
  set(MARKS 0)
endif()
if(NOT DEFINED EVENTS)
  set(EVENTS 4)
endif()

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

function(count out pattern n what)
  string(REGEX MATCHALL "${pattern}" found "${out}")
  list(LENGTH found got)
  if(NOT got EQUAL n)
    message(FATAL_ERROR "${got} ${what}, expected ${n}")
  endif()
endfunction()

execute_process(COMMAND ${EMULATOR} ${DUMP} --kind requests --catalog ${CATALOG} ${LOGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qxipcl-dump exited with ${rc}")
endif()
expect_in_order("${out}" "${EXPECT}")
count("${out}" "\nevent [0-9]+\n|^event [0-9]+\n" ${EVENTS} "events shown")
count("${out}" "Catalog:     !!" ${MARKS} "marked events")

if(DEFINED EXPECT_JSON)
  execute_process(COMMAND ${EMULATOR} ${DUMP} --kind requests --json --catalog ${CATALOG} ${LOGS}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qxipcl-dump --json exited with ${rc}")
  endif()
  expect_in_order("${out}" "${EXPECT_JSON}")
  count("${out}" "\"EntryType\":\"Event\"" ${EVENTS} "JSON events")
endif()
