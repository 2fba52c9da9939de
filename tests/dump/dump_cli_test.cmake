# qxipcl-dump from the command line.  Run by ctest as
#   cmake -DEMULATOR=... -DWRITER=... -DDUMP=... -DWORKDIR=... -P dump_cli_test.cmake
# WRITER writes records built by the library into WORKDIR (and names the
# order it wrote them in); every case runs the tool on one of them.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(COMMAND ${EMULATOR} ${WRITER} ${WORKDIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixture writer failed: ${rc}")
endif()
file(READ ${WORKDIR}/host-order host_order)
if(host_order STREQUAL "big")
  set(other --little-endian)
  set(host --big-endian)
else()
  set(other --big-endian)
  set(host --little-endian)
endif()

function(fail why)
  message(SEND_ERROR "${case}: ${why}")
endfunction()

# dump(<case> <args>...): runs the tool; sets out, err, rc in the caller.
macro(dump name)
  set(case "${name}")
  execute_process(COMMAND ${EMULATOR} ${DUMP} ${ARGN}
                  WORKING_DIRECTORY ${WORKDIR}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
endmacro()

function(expect_rc want)
  if(NOT "${rc}" STREQUAL "${want}")
    fail("exit status ${rc}, expected ${want}; stderr: ${err}")
  endif()
endfunction()

function(expect_out_has text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    fail("output lacks \"${text}\":\n${out}")
  endif()
endfunction()

function(expect_err_has text)
  string(FIND "${err}" "${text}" at)
  if(at EQUAL -1)
    fail("stderr lacks \"${text}\":\n${err}")
  endif()
endfunction()

function(expect_json_eq line want)
  string(JSON got ERROR_VARIABLE jerr GET "${line}" ${ARGN})
  if(jerr OR NOT "${got}" STREQUAL "${want}")
    fail("JSON ${ARGN} is \"${got}\" (${jerr}), expected \"${want}\"")
  endif()
endfunction()

# A record in this host's order, as text: every part a person reads.
dump("text of a host-order record" event.bin)
expect_rc(0)
expect_out_has("event 1\n")
expect_out_has("Created:     2020-09-13T12:26:40Z\n")
expect_out_has("MessageId:   FAN0012\n")
expect_out_has("Message:     Fan \"2\" <hot> & 'loud'\n")
expect_out_has("MessageArgs: \"a<b\", \" \", \"c&d\"\n")
expect_out_has("Item 1:      tag 2, 3 bytes at offset 20:\n    01 00 ff\n")
set(reference "${out}")

dump("the host's order named" ${host} event.bin)
expect_rc(0)
if(NOT out STREQUAL reference)
  fail("differs from the default:\n${out}")
endif()

dump("a record of the other order, that order named" ${other} event-other.bin)
expect_rc(0)
if(NOT out STREQUAL reference)
  fail("differs from the host-order record:\n${out}")
endif()

dump("a record of the other order read in this host's" event-other.bin)
expect_rc(1)
expect_err_has("record 1 at offset 0: length ")
expect_err_has(" runs past the 103 bytes given (read in the other byte order it fits)")

dump("hex text with 0x and line breaks" --hex event.hex)
expect_rc(0)
if(NOT out STREQUAL reference)
  fail("differs from the raw bytes:\n${out}")
endif()

set(case "standard input")
execute_process(COMMAND ${EMULATOR} ${DUMP} INPUT_FILE ${WORKDIR}/event.bin
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
expect_rc(0)
if(NOT out STREQUAL reference)
  fail("differs from the file:\n${out}")
endif()

dump("records back to back" event.bin two-events.bin)
expect_rc(0)
expect_out_has("event 3\n")

dump("JSON: LogEntry names and the raw items" --json event.bin)
expect_rc(0)
string(STRIP "${out}" line)
expect_json_eq("${line}" "Event" EntryType)
expect_json_eq("${line}" "2020-09-13T12:26:40+00:00" Created)
expect_json_eq("${line}" "FAN0012" MessageId)
expect_json_eq("${line}" "Fan \"2\" <hot> & 'loud'" Message)
expect_json_eq("${line}" "a<b" MessageArgs 0)
expect_json_eq("${line}" " " MessageArgs 1)
expect_json_eq("${line}" "c&d" MessageArgs 2)
expect_json_eq("${line}" "0100ff" Oem Qxipcl Items 0 Value)
expect_json_eq("${line}" "47" Oem Qxipcl Items 2 Offset)
expect_json_eq("${line}" "103" Oem Qxipcl Length)

dump("JSON: a text that is not UTF-8 still gives valid JSON" --json latin1.bin)
expect_rc(0)
string(STRIP "${out}" line)
expect_json_eq("${line}" "LAT1" MessageId)
# The byte that is not UTF-8 comes out as U+FFFD.
expect_json_eq("${line}" "caf�" Message)

dump("requests of the other order" --kind request ${other} request-other.bin)
expect_rc(0)
expect_out_has("Request:     OID 77, code 0x105, word 0x00000000, 115 bytes\n")
expect_out_has("MessageId:   FAN0012\n")

dump("a request log, one JSON line per request" --kind requests --json requests.log)
expect_rc(0)
string(REGEX MATCHALL "[^\n]+" lines "${out}")
list(LENGTH lines n)
if(NOT n EQUAL 2)
  fail("${n} lines:\n${out}")
else()
  list(GET lines 1 second)
  expect_json_eq("${second}" "2" Id)
  expect_json_eq("${second}" "78" Oem Qxipcl Request OID)
  expect_json_eq("${second}" "1" Oem Qxipcl Request Word)
endif()

dump("a request log written by a host of the other order" -k requests ${other}
     requests-other.log)
expect_rc(0)
expect_out_has("Request:     OID 77, code 0x105")

dump("a prefixed record of the other order" -k prefixed ${other} prefixed-other.bin)
expect_rc(0)
expect_out_has("word 0x00000007, prefix 0xCAFE0001\n")
expect_out_has("Message:     on & off\n")

dump("an argument buffer" -k args args.bin)
expect_rc(0)
expect_out_has("\"a\", \"b<\"")

dump("a malformed record: the decoder's sentence, exit 1" event.bin bad.bin)
expect_rc(1)
expect_err_has("bad.bin: record 1 at offset 0: item 3 at offset 47: length 900 runs past "
               "the record's 103 bytes")
expect_out_has("event 1\n")

file(WRITE ${WORKDIR}/odd.hex "0x12 0x3\n")
dump("hex text with an odd digit" --hex odd.hex)
expect_rc(1)
expect_err_has("odd.hex: hex text, line 1: odd number of digits in \"0x3\"")

file(WRITE ${WORKDIR}/nothex.hex "0x12\n zz\n")
dump("hex text that is not hex" -x nothex.hex)
expect_rc(1)
expect_err_has("line 2: \"zz\" is not hex")

dump("a file that does not exist" no-such-file)
expect_rc(1)
expect_err_has("no-such-file: cannot be opened")

dump("a status code looked up" --status 0x2C14)
expect_rc(0)
expect_out_has("STATUS_MSGID_MALFORMED (0x2C14): message ID not letters followed by digits\n")

dump("help" --help)
expect_rc(0)
expect_out_has("--kind")
expect_out_has("--big-endian")

dump("both byte orders at once" --big-endian --little-endian event.bin)
if(rc EQUAL 0)
  fail("accepted")
endif()

dump("an unknown kind" --kind nonsense event.bin)
if(rc EQUAL 0)
  fail("accepted")
endif()
