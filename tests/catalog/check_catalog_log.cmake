# Reads the examples' event logs through a catalog with qxipcl-dump, as
# text and as JSON, and checks what must be there, in order.
#   cmake -DDUMP=... [-DEMULATOR=...] [-DORDER=--big-endian] -DCATALOG=file.json
#         -DLOGS=a.bin;b.bin -DEXPECT=text1;text2;... [-DEXPECT_JSON=...] [-DMARKS=n]
#         -P check_catalog_log.cmake
# ORDER: the logs' byte order, when it is not the one DUMP runs in.
# MARKS: how many events must carry a "!!" mark (default 0); every event
# must be shown whatever its mark (EVENTS, default 4).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/dump_output.cmake)

if(NOT DEFINED MARKS)
  set(MARKS 0)
endif()
if(NOT DEFINED EVENTS)
  set(EVENTS 4)
endif()

function(count out pattern n what)
  string(REGEX MATCHALL "${pattern}" found "${out}")
  list(LENGTH found got)
  if(NOT got EQUAL n)
    message(FATAL_ERROR "${got} ${what}, expected ${n}")
  endif()
endfunction()

run_dump(out --kind requests ${ORDER} --catalog ${CATALOG} ${LOGS})
expect_in_order("${out}" "${EXPECT}")
count("${out}" "\nevent [0-9]+\n|^event [0-9]+\n" ${EVENTS} "events shown")
count("${out}" "Catalog:     !!" ${MARKS} "marked events")

if(DEFINED EXPECT_JSON)
  run_dump(out --kind requests ${ORDER} --json --catalog ${CATALOG} ${LOGS})
  expect_in_order("${out}" "${EXPECT_JSON}")
  count("${out}" "\"EntryType\":\"Event\"" ${EVENTS} "JSON events")
endif()
