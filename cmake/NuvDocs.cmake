# The API reference: HTML made by Doxygen from the public headers (NUV_PUBLIC_HEADERS) by the
# `docs` target, part of a top-level build when Doxygen is there, and installed with the
# development files into <datadir>/doc/libnuvhost-dev/html, where the Debian package keeps it.
find_package(Doxygen QUIET)
set(NUV_DOCS_DEFAULT OFF)
if(PROJECT_IS_TOP_LEVEL AND DOXYGEN_FOUND)
  set(NUV_DOCS_DEFAULT ON)
endif()
option(NUV_BUILD_DOCS "Build the API reference with Doxygen" ${NUV_DOCS_DEFAULT})
if(NOT NUV_BUILD_DOCS)
  return()
endif()
find_package(Doxygen REQUIRED)

set(NUV_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(NUV_DOCS_HEADERS)
foreach(header ${NUV_PUBLIC_HEADERS})
  list(APPEND NUV_DOCS_HEADERS ${PROJECT_SOURCE_DIR}/code/${header})
endforeach()
list(JOIN NUV_DOCS_HEADERS " " NUV_DOCS_INPUT)
configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${NUV_DOCS_DIR}/Doxyfile @ONLY)
# Made again only when a header, the filter or the settings change. Doxygen's warnings go to
# docs/warnings.log: the headers' plain comments are not written for it.
add_custom_command(OUTPUT ${NUV_DOCS_DIR}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E remove_directory ${NUV_DOCS_DIR}/html
  COMMAND Doxygen::doxygen ${NUV_DOCS_DIR}/Doxyfile
  DEPENDS ${NUV_DOCS_HEADERS} ${NUV_DOCS_DIR}/Doxyfile ${PROJECT_SOURCE_DIR}/docs/api/comments.sed
  WORKING_DIRECTORY ${NUV_DOCS_DIR}
  COMMENT "API reference (Doxygen)"
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${NUV_DOCS_DIR}/html/index.html)
install(DIRECTORY ${NUV_DOCS_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libnuvhost-dev/html
  COMPONENT dev)
