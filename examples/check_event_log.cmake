# Decodes the event logs the examples wrote with qxipcl-dump and checks
# that it succeeds and shows every event in order.
#   cmake -DDUMP=... [-DEMULATOR=...] -DLOGS=a.bin;b.bin -DEXPECT=ID1;ID2;... -P check_event_log.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../tests/cmake/dump_output.cmake)

run_dump(out --kind requests ${LOGS})
set(ids ${EXPECT})
list(TRANSFORM ids PREPEND "MessageId:   ")
expect_in_order("${out}" "${ids}")
