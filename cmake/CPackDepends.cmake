# Read by cpack (CPACK_PROJECT_CONFIG_FILE): sets the Depends field of the Debian
# package from the libraries the programs need, through dpkg-shlibdeps. For a cross
# build it looks in the target's library directory (CPACK_VZ_TARGET_LIBDIR), whose
# Debian cross packages name the target packages with an architecture qualifier
# ("libc6:armhf"); the qualifier is dropped, the package being of that architecture.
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
      set(_vz_depends "${CMAKE_MATCH_1}")
      string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} " " " _vz_depends "${_vz_depends}")
      string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}(,|$)" "\\1" _vz_depends "${_vz_depends}")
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
