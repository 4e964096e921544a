# Finding the Python that the module nuvhost is built for, and pybind11.
#
# On Debian the module is for the system's interpreter, /usr/bin/python3, whose packages
# (python3-numpy, python3-pytest, ...) the tests use, also when another python3 comes first on
# the PATH: give -DPython3_EXECUTABLE=... for another one.
include_guard(GLOBAL)

if(NOT APPLE AND NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module nuvhost is for")
endif()

# nuv_find_python(<found> [REQUIRED]): sets <found> to ON when the interpreter, its headers and
# pybind11 are found.
macro(nuv_find_python found)
  set(_nuv_python_required ${ARGN})
  find_package(Python3 COMPONENTS Interpreter Development.Module ${_nuv_python_required} QUIET)
  if(Python3_FOUND)
    # pybind11 then builds for the Python found above.
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 CONFIG ${_nuv_python_required} QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    set(${found} ON)
  else()
    set(${found} OFF)
  endif()
endmacro()
