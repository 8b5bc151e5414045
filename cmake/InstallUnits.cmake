# Run at install time (install(CODE) in Packaging.cmake): fills the systemd units with
# the installed program and documentation paths and installs them.
# Inputs: VZ_UNITS, VZ_UNIT_SOURCE_DIR, VZ_UNIT_WORK_DIR, VZ_UNIT_BINDIR,
# VZ_UNIT_DOCDIR, VZ_UNIT_DESTINATION (relative: under the prefix).
foreach(dir BINDIR DOCDIR)
  if(IS_ABSOLUTE "${VZ_UNIT_${dir}}")
    set(VZ_${dir} "${VZ_UNIT_${dir}}")
  else()
    set(VZ_${dir} "${CMAKE_INSTALL_PREFIX}/${VZ_UNIT_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${VZ_UNIT_DESTINATION}")
  set(_vz_dest "${VZ_UNIT_DESTINATION}")
else()
  set(_vz_dest "${CMAKE_INSTALL_PREFIX}/${VZ_UNIT_DESTINATION}")
endif()
# A work directory per installed path, so that installs to different places from
# one build directory never share a file.
string(MD5 _vz_key "$ENV{DESTDIR}|${_vz_dest}|${VZ_BINDIR}")
set(_vz_work "${VZ_UNIT_WORK_DIR}/units-${_vz_key}")
set(_vz_files)
foreach(u ${VZ_UNITS})
  configure_file("${VZ_UNIT_SOURCE_DIR}/${u}.service.in" "${_vz_work}/${u}.service" @ONLY)
  list(APPEND _vz_files "${_vz_work}/${u}.service")
endforeach()
file(INSTALL ${_vz_files} DESTINATION "${_vz_dest}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
