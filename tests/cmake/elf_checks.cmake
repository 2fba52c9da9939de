# Shared checks on a built shared library, read with readelf; included by
# the scripts that check each library's SONAME, NEEDED entries and exports.
# Every function stops the script with FATAL_ERROR when its check fails.
# The caller sets READELF.

# Extra libraries a sanitizer build may link in.
set(ELF_SANITIZER_RUNTIMES
    libasan.so.8 libubsan.so.1 libtsan.so.2 libstdc++.so.6 libm.so.6 libgcc_s.so.1)

# Runs readelf with the given options on library; the output goes to out.
function(elf_read out library)
  execute_process(COMMAND ${READELF} ${ARGN} -W ${library}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed on ${library}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# dyn is the output of readelf -d; the SONAME must be expected.
function(elf_check_soname dyn expected)
  string(REGEX MATCH "Library soname: \\[([a-zA-Z0-9._+-]*)\\]" _ "${dyn}")
  if(NOT CMAKE_MATCH_1 STREQUAL expected)
    message(FATAL_ERROR "SONAME is '${CMAKE_MATCH_1}', expected ${expected}")
  endif()
endfunction()

# Sets out to the NEEDED libraries named in dyn (the output of readelf -d)
# and checks them: each must be in ALLOWED (or a sanitizer runtime when
# the SANITIZED value is true) and each of REQUIRED must be there.
#   elf_check_needed(<out> <dyn> [SANITIZED <bool>] ALLOWED <lib>... [REQUIRED <lib>...])
function(elf_check_needed out dyn)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SANITIZED" "ALLOWED;REQUIRED")
  string(REGEX MATCHALL "Shared library: \\[[a-zA-Z0-9._+-]*\\]" needed_lines "${dyn}")
  set(needed "")
  foreach(l IN LISTS needed_lines)
    string(REGEX REPLACE "Shared library: \\[([a-zA-Z0-9._+-]*)\\]" "\\1" n "${l}")
    list(APPEND needed ${n})
  endforeach()
  set(allowed ${arg_ALLOWED})
  if(arg_SANITIZED)
    list(APPEND allowed ${ELF_SANITIZER_RUNTIMES})
  endif()
  foreach(n IN LISTS needed)
    if(NOT n IN_LIST allowed)
      message(FATAL_ERROR "unexpected NEEDED ${n} (all: ${needed})")
    endif()
  endforeach()
  foreach(n IN LISTS arg_REQUIRED)
    if(NOT n IN_LIST needed)
      message(FATAL_ERROR "NEEDED ${n} missing (all: ${needed})")
    endif()
  endforeach()
  set(${out} "${needed}" PARENT_SCOPE)
endfunction()

# Sets out to the symbols library defines in its dynamic symbol table
# (version suffixes cut off), sorted. Undefined symbols never count;
# the options leave out more:
#   NO_LOCAL       symbols of LOCAL binding
#   NO_SECTION     SECTION symbols and symbols without a name
#   NO_UNDERSCORE  names that start with '_'
function(elf_defined_symbols out library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NO_LOCAL;NO_SECTION;NO_UNDERSCORE" "" "")
  elf_read(syms ${library} --dyn-syms)
  string(REPLACE "\n" ";" lines "${syms}")
  set(defined "")
  foreach(l IN LISTS lines)
    # Num: Value Size Type Bind Vis Ndx Name
    if(l MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ ]+)")
      set(type ${CMAKE_MATCH_1})
      set(bind ${CMAKE_MATCH_2})
      set(ndx ${CMAKE_MATCH_4})
      string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_5}")
      # ABS: the name of a version node (a kit library's QX*_1), no symbol.
      if(ndx STREQUAL "UND" OR ndx STREQUAL "ABS"
         OR (arg_NO_LOCAL AND bind STREQUAL "LOCAL")
         OR (arg_NO_SECTION AND (type STREQUAL "SECTION" OR name STREQUAL ""))
         OR (arg_NO_UNDERSCORE AND name MATCHES "^_"))
        continue()
      endif()
      list(APPEND defined ${name})
    endif()
  endforeach()
  list(SORT defined)
  set(${out} "${defined}" PARENT_SCOPE)
endfunction()

# Sets out to the functions header declares as `<api> <type> <name>(`
# where name matches name_regex, sorted.
function(header_declared_functions out header api name_regex)
  file(READ ${header} text)
  string(REGEX MATCHALL "${api}[^;(]*[ *](${name_regex})\\(" decls "${text}")
  set(declared "")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE ".*[ *](${name_regex})\\($" "\\1" name "${d}")
    list(APPEND declared ${name})
  endforeach()
  list(SORT declared)
  set(${out} "${declared}" PARENT_SCOPE)
endfunction()

# The exports of library must be exactly the functions its header declares.
#   elf_check_exports_match_header(<library> <soname> <header> <api> <name_regex> [NO_UNDERSCORE])
function(elf_check_exports_match_header library soname header api name_regex)
  cmake_parse_arguments(PARSE_ARGV 5 arg "NO_UNDERSCORE" "" "")
  header_declared_functions(declared ${header} ${api} "${name_regex}")
  set(opts NO_LOCAL)
  if(arg_NO_UNDERSCORE)
    list(APPEND opts NO_UNDERSCORE)
  endif()
  elf_defined_symbols(defined ${library} ${opts})
  if(NOT defined STREQUAL declared)
    message(FATAL_ERROR "exports differ from the header\n  exported: ${defined}\n  declared: ${declared}")
  endif()
  list(LENGTH declared n)
  message(STATUS "${soname} exports the ${n} functions of its header")
endfunction()
