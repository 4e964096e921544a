# Installing the library as a CMake package and a pkg-config module, and the Debian package.
include(CMakePackageConfigHelpers)

set(NUV_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NuvVstHost)

foreach(header ${NUV_PUBLIC_HEADERS})
  install(FILES ${PROJECT_SOURCE_DIR}/code/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvhost
    COMPONENT dev)
endforeach()

install(TARGETS nuvhost EXPORT NuvVstHostTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvhost)
install(EXPORT NuvVstHostTargets NAMESPACE Nuv:: DESTINATION ${NUV_CONFIG_DIR} COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/NuvVstHostConfig.cmake.in
  ${PROJECT_BINARY_DIR}/NuvVstHostConfig.cmake INSTALL_DESTINATION ${NUV_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NuvVstHostConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NuvVstHostConfig.cmake
  ${PROJECT_BINARY_DIR}/NuvVstHostConfigVersion.cmake DESTINATION ${NUV_CONFIG_DIR} COMPONENT dev)

if(APPLE)
  set(NUV_PC_LIBS "-framework CoreFoundation")
else()
  set(NUV_PC_LIBS "-l${CMAKE_DL_LIBS}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/nuvhost.pc.in ${PROJECT_BINARY_DIR}/nuvhost.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nuvhost.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME nuvvsthost)
  set(CPACK_PACKAGE_VENDOR "Nuv")
  set(CPACK_PACKAGE_CONTACT "Nuv developers <dev@nuv.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VST2 plug-in hosting library, vst2-info inspector and stand-alone editor application")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The dependencies come from the installed binaries (GNUstep's libraries for the application).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  include(CPack)
endif()
