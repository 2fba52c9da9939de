cmake_minimum_required(VERSION 3.25)
# Checks the built decoder library: its SONAME, that it needs nothing but
# the C library, and that it exports exactly the functions its header
# declares.
#   READELF, LIBRARY (the built libqxdecode.so.1), HEADER (qxdecode.h),
#   SANITIZED (non-empty when sanitizer runtimes are linked in)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/elf_checks.cmake)

elf_read(dyn ${LIBRARY} -d)
elf_check_soname("${dyn}" libqxdecode.so.1)
elf_check_needed(needed "${dyn}" SANITIZED "${SANITIZED}" ALLOWED libc.so.6)

# The header's declarations: QXDEC_API <type> qxdec_name(
elf_check_exports_match_header(${LIBRARY} libqxdecode.so.1 ${HEADER}
                               QXDEC_API "qxdec_[a-z_]+" NO_UNDERSCORE)
