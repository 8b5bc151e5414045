# Each program's banner carries its build stamp: __DATE__ and __TIME__ of its main source.
# vz_build_stamp() makes that source depend on every static library of the project the
# program links, so that it is compiled again, and the stamp renewed, whenever the program
# is linked anew; a change to the source itself recompiles it anyway.

# Appends to `out_var` the project's static libraries that `target` links, directly or not.
function(vz_collect_static_libs target out_var)
  set(found ${${out_var}})
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS direct iface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET "${lib}" OR "${lib}" IN_LIST found)
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    get_target_property(imported ${lib} IMPORTED)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
      list(APPEND found ${lib})
      vz_collect_static_libs(${lib} found)
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Call after the program's target_link_libraries, with the source that holds its stamp.
function(vz_build_stamp target source)
  set(libs "")
  vz_collect_static_libs(${target} libs)
  set(files "")
  foreach(lib IN LISTS libs)
    # The archive's path (OBJECT_DEPENDS takes no generator expression here).
    get_target_property(dir ${lib} ARCHIVE_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${lib} BINARY_DIR)
    endif()
    get_target_property(name ${lib} OUTPUT_NAME)
    if(NOT name)
      set(name ${lib})
    endif()
    list(APPEND files "${dir}/${CMAKE_STATIC_LIBRARY_PREFIX}${name}${CMAKE_STATIC_LIBRARY_SUFFIX}")
  endforeach()
  set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS ${files})
endfunction()
