cmake_minimum_required(VERSION 3.25)
# Checks the built simulated data manager: its SONAME, and that it exports
# exactly the functions its header declares.
#   READELF, LIBRARY (the built libqxsimdm.so.1), HEADER (qxsimdm.h)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/elf_checks.cmake)

elf_read(dyn ${LIBRARY} -d)
elf_check_soname("${dyn}" libqxsimdm.so.1)

# The header's declarations: QXSIMDM_API <type> QXSimDMName(
elf_check_exports_match_header(${LIBRARY} libqxsimdm.so.1 ${HEADER}
                               QXSIMDM_API "QXSimDM[A-Za-z]+")

# The first release's names keep their version node; what came later is in
# a node of its own (qxsimdm.map), so programs linked against the first
# keep working with any later library.
set(first_release
    QXSimDMAllocBlock QXSimDMCallCount QXSimDMCheckCatalog QXSimDMClearCalls
    QXSimDMClearEvents QXSimDMCreate QXSimDMDestroy QXSimDMEventCount QXSimDMFailNth
    QXSimDMForeignFree QXSimDMForeignFrees QXSimDMGetCall QXSimDMGetEvent QXSimDMGetObject
    QXSimDMLiveBlocks QXSimDMModels QXSimDMObjectCount QXSimDMSetCallNote QXSimDMSetHook
    QXSimDMSetResult QXSimDMUseModel QXSimDMWriteEventLog)
elf_read(syms ${LIBRARY} --dyn-syms)
header_declared_functions(declared ${HEADER} QXSIMDM_API "QXSimDM[A-Za-z]+")
foreach(name IN LISTS declared)
  if(name IN_LIST first_release)
    set(node QXSIMDM_1)
  else()
    set(node QXSIMDM_1.1)
  endif()
  string(REPLACE "." "\\." node_re "${node}")
  if(NOT syms MATCHES " ${name}@@${node_re}\n")
    message(FATAL_ERROR "${name} is not exported in version node ${node}")
  endif()
endforeach()
message(STATUS "the first release's functions in QXSIMDM_1, the later ones in QXSIMDM_1.1")
