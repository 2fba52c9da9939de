# qxipcl-catalog header: a faulty catalog gives exit status 1 and leaves
# no header behind; a sound one gives 0 and the header.
#   cmake -DTOOL=... [-DEMULATOR=...] -DFAULTY=f.json -DGOOD=g.json -DOUT=dir -P check_tool_header.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${EMULATOR} ${TOOL} header ${FAULTY} -o ${OUT}/faulty.h
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "faulty catalog: exit status ${rc}, expected 1\n${err}")
endif()
file(GLOB left ${OUT}/*)
if(left)
  message(FATAL_ERROR "faulty catalog left ${left}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} header ${GOOD} -o ${OUT}/good.h --prefix qxt
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/good.h)
  message(FATAL_ERROR "sound catalog: exit status ${rc}, header missing or not\n${err}")
endif()
file(READ ${OUT}/good.h h)
foreach(side agent populator)
  string(FIND "${h}" "static inline int32_t qxt_${side}_TMP0042(const char *a1, int32_t a2, int32_t a3)" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the header lacks the TMP0042 ${side} helper")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} ${TOOL} header ${GOOD} --prefix 9bad
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "a prefix that is no C identifier: exit status ${rc}, expected 2")
endif()
