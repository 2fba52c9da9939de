# The `docs` target: the API reference of the public headers (the library's
# and the kit's) with Doxygen, HTML in <build>/docs/html.  Any Doxygen
# warning fails the target.
find_package(Doxygen QUIET)
set(QX_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/docs)
set(QX_DOCS_INPUT_LIST ${CMAKE_SOURCE_DIR}/docs/mainpage.md ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/kit/include/qxipcl)
list(JOIN QX_DOCS_INPUT_LIST " " QX_DOCS_INPUT)
if(DOXYGEN_FOUND)
  configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
  file(GLOB qx_docs_depends CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/*.h
       ${CMAKE_SOURCE_DIR}/include/*.def ${CMAKE_SOURCE_DIR}/kit/include/qxipcl/*.h)
  add_custom_command(OUTPUT ${QX_DOCS_OUTPUT}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QX_DOCS_OUTPUT}/html
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QX_DOCS_OUTPUT}
    COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/Doxyfile
    DEPENDS ${CMAKE_BINARY_DIR}/Doxyfile ${CMAKE_SOURCE_DIR}/docs/mainpage.md ${qx_docs_depends}
    COMMENT "API reference (Doxygen) in ${QX_DOCS_OUTPUT}/html"
    VERBATIM)
  add_custom_target(docs DEPENDS ${QX_DOCS_OUTPUT}/html/index.html)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "The docs target needs doxygen (tools/install-deps.sh installs it)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
