# Read by cpack (CPACK_PROJECT_CONFIG_FILE): sets the Depends field of the Debian
# package from the libraries the programs need, through dpkg-shlibdeps. For a cross
# build it looks in the target's library directory (CPACK_VZ_TARGET_LIBDIR), whose
# Debian cross packages name the target packages with an architecture qualifier
# ("libc6:armhf"); the qualifier is dropped, the package being of that architecture.
#
# The cross packages' own records need two more corrections: some name the cross
# package itself ("libgcc-s1-armhf-cross"), which becomes the target's package
# ("libgcc-s1"); some give no version ("libstdc++6"), which then gets the upstream
# version of the library the programs were linked with (never too old, perhaps
# newer than strictly needed).

# Maps _vz_name/_vz_version, one dependency, to the target's package.
macro(_vz_target_package)
  set(_vz_cross_suffix "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross")
  string(REGEX REPLACE "${_vz_cross_suffix}$" "" _vz_name "${_vz_name}")
  if(CPACK_VZ_TARGET_LIBDIR AND _vz_version STREQUAL "")
    execute_process(COMMAND dpkg-query -W -f=\${Version} "${_vz_name}${_vz_cross_suffix}"
      RESULT_VARIABLE _vz_qrc OUTPUT_VARIABLE _vz_linked ERROR_QUIET)
    if(_vz_qrc EQUAL 0 AND _vz_linked MATCHES "^([0-9][0-9.]*)")
      set(_vz_version " (>= ${CMAKE_MATCH_1})")
    endif()
  endif()
endmacro()

if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(_vz_depends "")
  find_program(_vz_shlibdeps dpkg-shlibdeps)
  if(_vz_shlibdeps)
    set(_vz_dir "${CPACK_VZ_WORK_DIR}/shlibdeps")
    file(MAKE_DIRECTORY "${_vz_dir}/debian")
    file(TOUCH "${_vz_dir}/debian/control")
    set(_vz_args)
    if(CPACK_VZ_TARGET_LIBDIR)
      list(APPEND _vz_args "-l${CPACK_VZ_TARGET_LIBDIR}")
    endif()
    set(_vz_files)
    foreach(f ${CPACK_VZ_PROGRAM_FILES})
      if(EXISTS "${f}")
        list(APPEND _vz_files "${f}")
      endif()
    endforeach()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
              ${_vz_shlibdeps} -O ${_vz_args} ${_vz_files}
      WORKING_DIRECTORY "${_vz_dir}"
      RESULT_VARIABLE _vz_rc OUTPUT_VARIABLE _vz_out ERROR_VARIABLE _vz_err)
    if(_vz_rc EQUAL 0 AND _vz_out MATCHES "shlibs:Depends=([^\n]*)")
      string(REPLACE "," ";" _vz_items "${CMAKE_MATCH_1}")
      foreach(_vz_item ${_vz_items})
        string(STRIP "${_vz_item}" _vz_item)
        if(_vz_item MATCHES "^([^ :(|]+)(:[^ (|]+)? *(\\([^|]*\\))?$")
          set(_vz_name "${CMAKE_MATCH_1}")
          set(_vz_version "")
          if(CMAKE_MATCH_3)
            set(_vz_version " ${CMAKE_MATCH_3}")
          endif()
          _vz_target_package()
          set(_vz_item "${_vz_name}${_vz_version}")
        else()
          # Alternatives and the like: only the architecture qualifiers go.
          string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" _vz_item "${_vz_item}")
        endif()
        if(_vz_depends STREQUAL "")
          set(_vz_depends "${_vz_item}")
        else()
          string(APPEND _vz_depends ", ${_vz_item}")
        endif()
      endforeach()
    else()
      message(WARNING "dpkg-shlibdeps failed (${_vz_rc}): ${_vz_err}")
    endif()
  endif()
  if(_vz_depends STREQUAL "")
    # The C and C++ run-time libraries every build links.
    set(_vz_depends "libc6, libgcc-s1, libstdc++6")
    message(WARNING "Depends not computed; using: ${_vz_depends}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_vz_depends}")
  message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
