# qxipcl-catalog's conventions: every failure names the file and the
# reason, bad input exits 1, usage errors 2 (never CLI11's own status or
# words), "-" is standard input, --version gives the library's version.
#   cmake -DTOOL=... [-DEMULATOR=...] -DGOOD=g.json -DDIR=scratch -P check_tool_cli.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/empty.json "")
file(WRITE ${DIR}/bad.json "{\n  \"RegistryPrefix\": [1,}\n")
file(WRITE ${DIR}/ownerless.json "{\"RegistryPrefix\": \"Qo\", \"RegistryVersion\": \"1.0.0\", \"Messages\": {}}")
file(READ ${GOOD} good)
string(REPLACE "QxExamples" "QxOther" other "${good}")
file(WRITE ${DIR}/other.json "${other}")

# Each row: exit status | what standard error (or output) must hold | why | arguments...
set(n 0)
function(row status says why)
  math(EXPR n "${n} + 1")
  set(n ${n} PARENT_SCOPE)
  set(input "")
  if(ARGN MATCHES "^STDIN;")
    list(POP_FRONT ARGN _ stdin_file)
    set(input INPUT_FILE ${stdin_file})
  endif()
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN} ${input}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "${status}")
    message(SEND_ERROR "row ${n} (${why}): exit status ${rc}, expected ${status}\n${out}${err}")
  endif()
  string(FIND "${err}${out}" "${says}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "row ${n} (${why}): the output lacks \"${says}\":\n${out}${err}")
  endif()
  if("${err}" MATCHES "json\\.exception|CLI11|terminate called")
    message(SEND_ERROR "row ${n} (${why}): a library's own text reached the user:\n${err}")
  endif()
endfunction()

row(1 "${DIR}/missing.json: cannot read: No such file or directory" "a missing file is bad input"
    check ${DIR}/missing.json)
row(1 "${DIR}: cannot read: Is a directory" "a directory names itself and the reason"
    check ${DIR})
row(1 "empty.json: empty: it holds no catalog" "an empty input says so"
    check ${DIR}/empty.json)
row(1 "bad.json: not a JSON document: line 2, column 24: unexpected '}'"
    "a syntax error placed once, by line and column" header ${DIR}/bad.json)
row(1 "ownerless.json: registry: OwningEntity: missing" "check refuses what redfish refuses"
    check ${DIR}/ownerless.json)
row(1 "other.json: TMP0042: defined already by QxExamples.1.0.TMP0042"
    "IDs shared by catalogs given together, as qxipcl-dump --catalog refuses them"
    check ${GOOD} ${DIR}/other.json)
row(0 "standard input: 4 messages, no faults" "- is standard input" STDIN ${GOOD} check -)
row(0 "\"RegistryPrefix\": \"QxExamples\"" "- for redfish too" STDIN ${GOOD} redfish -)
row(2 "qxipcl-catalog: CATALOG is missing" "a usage error" check)
row(2 "qxipcl-catalog: a command is missing" "no command" )
row(2 "qxipcl-catalog: unknown command: frobnicate" "an unknown command" frobnicate)
row(2 "unexpected arguments" "an unknown option" check --frobnicate ${GOOD})
row(2 "--prefix and --guard must be C identifiers" "a prefix no C name can start with"
    header ${GOOD} --prefix 9x)
row(2 "cannot create: No such file or directory" "an output that cannot be written"
    header ${GOOD} -o ${DIR}/no/such/dir/x.h)
string(ASCII 27 esc)
row(2 "no/\\x1b[31m/x.h.tmp: cannot create: No such file or directory"
    "an output's name is written terminal-safe" header ${GOOD} -o "${DIR}/no/${esc}[31m/x.h")
row(0 "qxipcl-catalog 9." "the library's version" --version)
row(0 "Usage:" "help" --help)
