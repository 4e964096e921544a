# The Debian packages, one for each install component (cpack -G DEB in the build folder):
#   libnuvhost1       the shared library (only when the library is built shared)
#   libnuvhost-dev    headers, CMake package, pkg-config module, the static library or link name,
#                     the static render engine (Nuv::nuvrender) and MIDI file reader
#   nuvvsthost-tools  vst2-info and vst2-render, their manual pages, and vst2-worker (libexec)
#   nuv-kem-control   the GNUstep editor application, its launcher, desktop entry, icons and manual
#   python3-nuvhost   the Python package nuvhost (the library linked in), for Debian's Python 3
# They are built for /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr, which also gives the
# multiarch library folder. Each package carries its copyright file and changelog.
set(NUV_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)

set(NUV_DEB_COMPONENTS dev)
if(NUV_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  list(PREPEND NUV_DEB_COMPONENTS runtime)
endif()
if(TARGET vst2-info)
  list(APPEND NUV_DEB_COMPONENTS tools)
endif()
if(TARGET NuvKemControl)
  list(APPEND NUV_DEB_COMPONENTS app)
endif()
if(TARGET nuvhost_python)
  list(APPEND NUV_DEB_COMPONENTS python)
endif()

set(NUV_DEB_runtime_NAME libnuvhost${PROJECT_VERSION_MAJOR})
set(NUV_DEB_dev_NAME libnuvhost-dev)
set(NUV_DEB_tools_NAME nuvvsthost-tools)
set(NUV_DEB_app_NAME nuv-kem-control)
set(NUV_DEB_python_NAME python3-nuvhost)

# The changelog, compressed the way Debian's tools do it (gzip -9n: no name, no time stamp).
configure_file(${NUV_DEBIAN_DIR}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(nuv_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

foreach(component ${NUV_DEB_COMPONENTS})
  install(FILES ${NUV_DEBIAN_DIR}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUV_DEB_${component}_NAME} COMPONENT ${component})
endforeach()

# The API reference's entry for doc-base, so that documentation browsers find it.
if(NUV_BUILD_DOCS)
  install(FILES ${NUV_DEBIAN_DIR}/libnuvhost-dev.doc-base DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base
    RENAME libnuvhost-dev COMPONENT dev)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvvsthost)
set(CPACK_PACKAGE_VENDOR "Nuv")
set(CPACK_PACKAGE_CONTACT "Nuv developers <dev@nuv.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${NUV_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Run-time dependencies come from the installed binaries (libc, libstdc++, X11, GNUstep).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Dependencies between components become dependencies on the exact version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A machine may still hold the single package all of this once came in.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS nuvvsthost)
set(CPACK_DEBIAN_PACKAGE_REPLACES nuvvsthost)

foreach(component ${NUV_DEB_COMPONENTS})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${NUV_DEB_${component}_NAME})
endforeach()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "VST2 plug-in hosting library
NuvVstHost loads VST2 audio plug-ins on Linux, answers their host callback and
drives their editors, parameters, programs, MIDI events and audio processing.
It also reads and writes VST preset (fxp) and bank (fxb) files.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What a program built with the headers and the library needs besides them: the C and C++
# development files (dlopen comes with libc). The static library has no shared-library
# dependencies for cpack to find, which it would otherwise report in a line that reads like a
# failure ("... not set, the package will have no dependencies").
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev, libstdc++-12-dev | libstdc++-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "VST2 plug-in hosting library - development files
NuvVstHost loads VST2 audio plug-ins on Linux, answers their host callback and
drives their editors, parameters, programs, MIDI events and audio processing.
It also reads and writes VST preset (fxp) and bank (fxb) files.
.
This package holds what a program that hosts plug-ins is built with: the
headers, the library, the offline render engine and its MIDI file reader
(static libraries), a CMake package (find_package(NuvVstHost): Nuv::nuvhost,
Nuv::nuvrender), a pkg-config module (nuvhost) and the API reference in HTML.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "inspector and offline renderer for VST2 audio plug-ins
vst2-info loads VST2 plug-ins through the NuvVstHost library and prints what
a host learns of each: names, IDs, channel counts, flags, parameters,
programs and the editor's size, as text or as JSON for scripts. It also saves
and loads VST presets (fxp) and banks (fxb).
.
vst2-render renders audio files (WAV, FLAC, AIFF, OGG) and MIDI files through
a chain of VST2 plug-ins, offline and sample-accurate, into WAV or FLAC, with
presets, parameters, automation, tails, batches and a JSON report.
.
vst2-worker hosts one plug-in in a process of its own for a host of isolated
plug-ins, so that a plug-in that crashes or hangs ends only that process.")

# The first example of the tools' manual pages runs the check under xvfb-run.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "xvfb, xauth")

set(CPACK_DEBIAN_APP_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_APP_DESCRIPTION "editor window for the NUV2 microphone plug-in
NUV2 Mic KEM Control gives the companion plug-in NUV_VOZ2.vst a window of its
own, so that its editor can be used without any other audio software. The
plug-in's own save, load and new commands are reached from the menu.
.
The companion plug-in is not part of this package.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "VST2 audio plug-ins in Python with numpy
nuvhost loads VST2 plug-ins through the NuvVstHost library and renders audio
and MIDI through them offline from Python: numpy arrays in and out, MIDI as
(bytes, seconds) tuples, mido messages or MIDI files, chains of plug-ins,
parameter automation, presets, banks and state, with the GIL released while
it renders. Its calls follow those of Spotify's pedalboard.")
# The module is built for one version of Python 3 and uses numpy's arrays; the rest comes from
# the installed binary (libc, libstdc++).
if(TARGET nuvhost_python)
  set(NUV_PY ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR NUV_PY_NEXT "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${NUV_PY}~), python3 (<< ${Python3_VERSION_MAJOR}.${NUV_PY_NEXT}), python3-numpy")
  # What the guide's examples use: mido messages and MIDI files, and soundfile for audio files.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-mido, python3-soundfile")
endif()

if(NUV_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  # The shared library's shlibs file (any other version may differ in its ABI) and the trigger
  # that runs ldconfig once dpkg is done.
  set(NUV_DEB_SHLIBS "libnuvhost ${PROJECT_VERSION_MAJOR} ${NUV_DEB_runtime_NAME} (= ${PROJECT_VERSION})")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/shlibs "${NUV_DEB_SHLIBS}\n")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/shlibs
    ${PROJECT_BINARY_DIR}/debian/runtime/triggers)
  # cpack also adds maintainer scripts that call ldconfig themselves; the trigger does that.
  set(NUV_DEB_RUNTIME_FILE_PATTERN "/${NUV_DEB_runtime_NAME}_[^/]*\\.deb$")
  configure_file(${NUV_DEBIAN_DIR}/DropLdconfigScripts.cmake.in
    ${PROJECT_BINARY_DIR}/debian/DropLdconfigScripts.cmake @ONLY)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/debian/DropLdconfigScripts.cmake)
  # dpkg-shlibdeps finds our library in the build folder; the component dependencies below
  # stand for it.
  get_target_property(NUV_LIBRARY_DIR nuvhost BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${NUV_LIBRARY_DIR})
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
  set(CPACK_COMPONENT_APP_DEPENDS runtime)
endif()

# The Debian packages need the /usr layout; the project file checks it when cpack runs.
set(NUV_DEB_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
configure_file(${NUV_DEBIAN_DIR}/CPackProject.cmake.in ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)
include(CPack)
