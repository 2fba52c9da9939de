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
  set(other_name little-endian)
  set(host --big-endian)
else()
  set(other --big-endian)
  set(other_name big-endian)
  set(host --little-endian)
endif()

function(fail why)
  message(SEND_ERROR "${case}: ${why}")
endfunction()

# dump(<case> <args>...): runs the tool; sets out, err, rc in the caller.
macro(dump name)
  set(case "${name}")
  execute_process(COMMAND ${EMULATOR} ${DUMP} ${ARGN}
                  WORKING_DIRECTORY ${WORKDIR} TIMEOUT 30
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
expect_out_has("Created:     2020-09-13T12:26:40+00:00\n")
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

dump("a record of the other order, no order named: recognised" event-other.bin)
expect_rc(0)
expect_err_has("event-other.bin: read as SLEH event records, ${other_name}")
if(NOT out STREQUAL reference)
  fail("differs from the host-order record:\n${out}")
endif()

dump("a record of the other order read in this host's" ${host} event-other.bin)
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

dump("JSON: a Redfish LogEntry and the raw items" --json event.bin)
expect_rc(0)
string(STRIP "${out}" line)
expect_json_eq("${line}" "/redfish/v1/Systems/system/LogServices/EventLog/Entries/1" "@odata.id")
expect_json_eq("${line}" "#LogEntry.v1_15_0.LogEntry" "@odata.type")
expect_json_eq("${line}" "Log Entry 1" Name)
expect_json_eq("${line}" "1" Id)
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

# Every fault names the input and the reason; bad input exits 1, a
# usage error 2.
file(WRITE ${WORKDIR}/empty.bin "")
file(WRITE ${WORKDIR}/bad-catalog.json "{\"RegistryPrefix\": 3")
foreach(row
    "a file that does not exist|1|no-such-file: No such file or directory|no-such-file"
    "a directory|1|dump_cli: Is a directory|${WORKDIR}"
    "a catalog that does not exist|1|missing.json: No such file or directory|--catalog|missing.json|event.bin"
    "an empty record file: a record was expected|1|empty.bin: holds no events where SLEH event records were expected|empty.bin"
    "an empty request log holds no events, which is no fault|0|empty.bin: holds no events|--kind|requests|empty.bin"
    "/dev/zero fails at its first record, not after reading it all|1|/dev/zero: record 1 at offset 0: length 0 at offset 8 is below the 20-byte header|/dev/zero"
    "/dev/zero as a request log|1|/dev/zero: entry 1 at offset 0: request of 0 bytes is shorter than its 12-byte head|--kind|requests|/dev/zero"
    "an entry longer than any request, refused unread|1|length 4294967295 is more than a request can take (65547 bytes)|--kind|requests|ffff.bin"
    "an unknown kind|2|--kind: \"nonsense\" is none of event, prefixed, request, args, requests|--kind|nonsense|event.bin"
    "an unknown option|2|Run 'qxipcl-dump --help' for the commands and options.|--no-such-option|event.bin"
    "both byte orders at once|2|Run 'qxipcl-dump --help' for the commands and options.|--big-endian|--little-endian|event.bin"
    "a status code that is none|2|\"0xZZ\" is not a 32-bit status code|--status|0xZZ"
    "--collection without --json|2|--collection and --base go with --json|--collection|event.bin"
    "--strict without a catalog|2|--strict goes with --catalog|--strict|event.bin"
    "standard input named twice|2|standard input (\"-\", or no input named) can be read only once|--catalog|-|-"
    "the wrong kind says which fits|1|(it fits --kind event)|--kind|requests|event.bin"
    "hex text read as bytes gets the hint|1|(the input looks like hex text: read it with --hex)|event.hex")
  string(REPLACE "|" ";" fields "${row}")
  list(POP_FRONT fields why want_rc want_err)
  if(fields MATCHES "ffff.bin")
    string(ASCII 255 ff)
    file(WRITE ${WORKDIR}/ffff.bin "${ff}${ff}${ff}${ff}")
  endif()
  dump("${why}" ${fields})
  expect_rc(${want_rc})
  expect_err_has("${want_err}")
  if(err MATCHES "->|CLI11|105")
    fail("CLI11's words reach the user: ${err}")
  endif()
endforeach()

dump("a status code looked up" --status 0x2C14)
expect_rc(0)
expect_out_has("STATUS_MSGID_MALFORMED (0x2C14): message ID not letters followed by digits\n")

dump("help names the kinds, never an enum map" --help)
expect_rc(0)
expect_out_has("--kind KIND")
expect_out_has("requests (a")
expect_out_has("--big-endian")
if(out MATCHES "->")
  fail("CLI11's enum map in the help:\n${out}")
endif()

dump("the version is the library's" --version)
expect_rc(0)
expect_out_has("qxipcl-dump 9.")

dump("a request log recognised without --kind" requests.log)
expect_rc(0)
expect_err_has("requests.log: read as a request log")
expect_out_has("Request:     OID 77, code 0x105")

file(WRITE ${WORKDIR}/fan.json [=[{"RegistryPrefix": "QxDump", "RegistryVersion": "1.0.0",
  "OwningEntity": "qxipcl tests", "Messages": {"FAN0012": {"Description": "d",
  "Message": "Fan %1 %2 %3.", "Severity": "OK", "NumberOfArgs": 3,
  "ParamTypes": ["string", "string", "string"], "Resolution": "None."}}}]=])
dump("--strict: every event matches the catalog" --strict --catalog fan.json event.bin)
expect_rc(0)
set(case "a catalog from standard input")
execute_process(COMMAND ${EMULATOR} ${DUMP} --strict --catalog - event.bin
                WORKING_DIRECTORY ${WORKDIR} INPUT_FILE ${WORKDIR}/fan.json TIMEOUT 30
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
expect_rc(0)
expect_out_has("MessageId:   QxDump.1.0.FAN0012\n")

dump("--strict: an event the catalog does not know" --strict --catalog fan.json
     event.bin latin1.bin)
expect_rc(1)
expect_err_has("1 event disagrees with the catalogs (--strict)")
expect_out_has("Catalog:     !!")
