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
