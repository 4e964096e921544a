# Installing the library as a CMake package and a pkg-config module.
# Components: `runtime` (the shared library, when it is built shared), `dev` (headers, CMake
# package, pkg-config module, the static library or the shared library's link name, the static
# render engine and MIDI file reader), `tools`
# and `app` (tools/ and app/ add to them). cmake/NuvDebian.cmake makes a Debian package of each.
include(CMakePackageConfigHelpers)

# Installs a roff manual page, compressed as Debian's tools do it (gzip -9n: no name, no time
# stamp), into the section its file name ends in.
function(nuv_install_manpage page component)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section ${name})
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${page} > ${compressed}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(nuv_manpage_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endfunction()

# Strips an installed file when the install strips (cmake --install --strip, cpack): binaries
# lose their symbols and the compiler's .comment, a static library its debugging sections.
# The options are GNU strip's; on macOS the install strips what install(TARGETS) installs.
function(nuv_strip_installed path component)
  if(APPLE)
    return()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${ARGN}
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

set(NUV_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NuvVstHost)
get_target_property(NUV_LIBRARY_TYPE nuvhost TYPE)

foreach(header ${NUV_PUBLIC_HEADERS})
  install(FILES ${PROJECT_SOURCE_DIR}/code/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvhost
    COMPONENT dev)
endforeach()

install(TARGETS nuvhost EXPORT NuvVstHostTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvhost)
if(NUV_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  nuv_strip_installed(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:nuvhost> dev
    --strip-debug --remove-section=.comment --enable-deterministic-archives)
elseif(NUV_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  nuv_strip_installed(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:nuvhost> runtime
    --remove-section=.comment)
endif()
# The render engine, the MIDI file reader it reads with and the isolated plug-ins it renders:
# static libraries of the development package, exported beside the library (Nuv::nuvrender,
# Nuv::nuvmidifile, Nuv::nuvisolation).
install(TARGETS nuvmidifile nuvisolation nuvrender EXPORT NuvVstHostTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvhost)
foreach(archive nuvmidifile nuvisolation nuvrender)
  nuv_strip_installed(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${archive}> dev
    --strip-debug --remove-section=.comment --enable-deterministic-archives)
endforeach()
install(EXPORT NuvVstHostTargets NAMESPACE Nuv:: DESTINATION ${NUV_CONFIG_DIR} COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/NuvVstHostConfig.cmake.in
  ${PROJECT_BINARY_DIR}/NuvVstHostConfig.cmake INSTALL_DESTINATION ${NUV_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NuvVstHostConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NuvVstHostConfig.cmake
  ${PROJECT_BINARY_DIR}/NuvVstHostConfigVersion.cmake DESTINATION ${NUV_CONFIG_DIR} COMPONENT dev)

# The pkg-config module names the prefix it is installed under (cmake --install --prefix,
# DESTDIR and the Debian package's /usr included), so it is written at install time.
if(APPLE)
  set(NUV_PC_LIBS "-framework CoreFoundation")
else()
  set(NUV_PC_LIBS "-l${CMAKE_DL_LIBS}")
endif()
set(NUV_PC_PREFIX "@NUV_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/nuvhost.pc.in ${PROJECT_BINARY_DIR}/nuvhost.pc.in @ONLY)
install(CODE "
  set(NUV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/nuvhost.pc.in\" \"${PROJECT_BINARY_DIR}/nuvhost.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/nuvhost.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
