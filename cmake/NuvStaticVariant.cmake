# Static copies of library targets, for a program that must carry the library inside itself
# (the Python module) while the library itself may be built shared.
#
# nuv_static_variant(<target> <variant>) defines <variant>, a static library built from
# <target>'s sources with its include folders, definitions, options and link libraries, where
# each linked library that has a static variant of its own is replaced by that variant. A static
# <target> that links only static code is its own variant: <variant> is then only another name
# for it. <target> itself is not changed. The code is position independent
# (CMAKE_POSITION_INDEPENDENT_CODE), so that it may go into a shared object.
function(nuv_static_variant target variant)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(type ${target} TYPE)

  # The linked libraries, each replaced by its static variant where it has one.
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(interface_libraries ${target} INTERFACE_LINK_LIBRARIES)
  set(mapped)
  set(replaced OFF)
  foreach(library ${libraries} ${interface_libraries})
    if(NOT library OR library MATCHES "-NOTFOUND$")
      continue()
    endif()
    set(resolved ${library})
    if(TARGET ${library})
      get_target_property(real ${library} ALIASED_TARGET)
      if(real)
        set(resolved ${real})
      endif()
      get_property(static GLOBAL PROPERTY NUV_STATIC_VARIANT_${resolved})
      get_property(static_is_self GLOBAL PROPERTY NUV_STATIC_VARIANT_IS_SELF_${resolved})
      if(static AND NOT static_is_self)
        set(resolved ${static})
        set(replaced ON)
      endif()
    endif()
    list(APPEND mapped ${resolved})
  endforeach()

  # A static library that links only static code is its own variant.
  if(type STREQUAL "STATIC_LIBRARY" AND NOT replaced)
    add_library(${variant} INTERFACE)
    target_link_libraries(${variant} INTERFACE ${target})
    set_property(GLOBAL PROPERTY NUV_STATIC_VARIANT_${target} ${variant})
    set_property(GLOBAL PROPERTY NUV_STATIC_VARIANT_IS_SELF_${target} ON)
    return()
  endif()

  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(absolute)
  foreach(source ${sources})
    if(IS_ABSOLUTE ${source} OR source MATCHES "^\\$<")
      list(APPEND absolute ${source})
    else()
      list(APPEND absolute ${source_dir}/${source})
    endif()
  endforeach()
  add_library(${variant} STATIC ${absolute})
  set_target_properties(${variant} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
      INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
      CXX_STANDARD CXX_VISIBILITY_PRESET)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${variant} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  if(mapped)
    list(REMOVE_DUPLICATES mapped)
    target_link_libraries(${variant} PUBLIC ${mapped})
  endif()
  set_property(GLOBAL PROPERTY NUV_STATIC_VARIANT_${target} ${variant})
endfunction()
