# Installation rules and the Debian package.
#
# Two install components:
#   runtime  the programs in <prefix>/bin; example settings files, example module
#            configuration files, systemd units, their option files and the
#            logrotate snippet under <prefix>/share/vedazazur; the Grafana dashboard
#            and the alerting rules in <prefix>/share/vedazazur/monitoring; the
#            documentation.
#            This is what a plain `cmake --install <build> --prefix <dir>` installs.
#   system   the files of a device's file system: the settings files and module
#            configuration files in /etc/vedazazur, the units in /lib/systemd/system,
#            /etc/default and /etc/logrotate.d. Only the Debian package (cpack)
#            installs it, since it writes outside the prefix:
#            `cmake --install <build> --component system` does it by hand.
#            /opt/VoroDozor, where the programs read their settings, is not part of
#            it: the package's postinst creates it with tmp/ and links each settings
#            file there that the operator has not put in place.
include(GNUInstallDirs)

set(VZ_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vedazazur)
set(VZ_ETC_DIR /etc/vedazazur)
set(VZ_UNITS vedazazur-root vedazazur-node)

# --- runtime ---------------------------------------------------------------------
set(VZ_PROGRAMS vedazazur_r vedazazur_n vedazazur_sim)
if(TARGET vedazazur_report)
  list(APPEND VZ_PROGRAMS vedazazur_report)
endif()
install(TARGETS ${VZ_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

set(VZ_EXAMPLE_FILES vedazazur_r.ini vedazazur_n.ini Cfg_lora_r.ini Cfg_lora_n.ini)
set(VZ_EXAMPLES)
set(VZ_EXAMPLES_MISSING)
foreach(f ${VZ_EXAMPLE_FILES})
  if(EXISTS ${PROJECT_SOURCE_DIR}/examples/${f})
    list(APPEND VZ_EXAMPLES ${PROJECT_SOURCE_DIR}/examples/${f})
  else()
    list(APPEND VZ_EXAMPLES_MISSING examples/${f})
  endif()
endforeach()
if(VZ_EXAMPLES_MISSING)
  message(WARNING "Left out of the installation and the package, missing: ${VZ_EXAMPLES_MISSING}")
endif()
if(VZ_EXAMPLES)
  install(FILES ${VZ_EXAMPLES} DESTINATION ${VZ_DATA_DIR}/examples COMPONENT runtime)
  install(FILES ${VZ_EXAMPLES} DESTINATION ${VZ_ETC_DIR} COMPONENT system EXCLUDE_FROM_ALL)
endif()

# The units name the programs' installed path, known only at install time
# (`cmake --install --prefix` may change it): they are filled in then.
install(CODE "
  set(VZ_UNITS \"${VZ_UNITS}\")
  set(VZ_UNIT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/packaging\")
  set(VZ_UNIT_WORK_DIR \"${PROJECT_BINARY_DIR}/packaging\")
  set(VZ_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VZ_UNIT_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(VZ_UNIT_DESTINATION \"${VZ_DATA_DIR}/systemd\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUnits.cmake\")
" COMPONENT runtime)
foreach(u ${VZ_UNITS})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${u}.default
    DESTINATION ${VZ_DATA_DIR}/systemd COMPONENT runtime)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vedazazur.logrotate
  DESTINATION ${VZ_DATA_DIR}/logrotate RENAME vedazazur COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/deploying.md
  ${PROJECT_SOURCE_DIR}/docs/monitoring.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime OPTIONAL)
# For the monitoring host: the Grafana dashboard and Prometheus's alerting rules.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/grafana/vedazazur-dashboard.json
  ${PROJECT_SOURCE_DIR}/packaging/prometheus/vedazazur-alerts.yml
  DESTINATION ${VZ_DATA_DIR}/monitoring COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n: no name
# or time stamp in the file, so the same sources give the same package).
find_program(VZ_GZIP gzip)
set(VZ_MAN_PAGES vedazazur_r vedazazur_n vedazazur_sim vedazazur_report)
set(VZ_GZ_DIR ${PROJECT_BINARY_DIR}/packaging/gz)
set(VZ_GZ_FILES)
foreach(m ${VZ_MAN_PAGES})
  list(APPEND VZ_GZ_FILES man/${m}.1)
endforeach()
list(APPEND VZ_GZ_FILES packaging/debian/changelog)
if(VZ_GZIP)
  set(VZ_GZ_OUTPUTS)
  foreach(f ${VZ_GZ_FILES})
    get_filename_component(_vz_name ${f} NAME)
    add_custom_command(OUTPUT ${VZ_GZ_DIR}/${_vz_name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VZ_GZ_DIR}
      COMMAND ${VZ_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${f} > ${VZ_GZ_DIR}/${_vz_name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${f} VERBATIM)
    list(APPEND VZ_GZ_OUTPUTS ${VZ_GZ_DIR}/${_vz_name}.gz)
  endforeach()
  add_custom_target(vz_compressed_docs ALL DEPENDS ${VZ_GZ_OUTPUTS})
  foreach(m ${VZ_MAN_PAGES})
    install(FILES ${VZ_GZ_DIR}/${m}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()
  install(FILES ${VZ_GZ_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
else()
  message(WARNING "gzip not found: manual pages and changelog installed uncompressed")
  foreach(m ${VZ_MAN_PAGES})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${m}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

# --- system ----------------------------------------------------------------------
install(CODE "
  set(VZ_UNITS \"${VZ_UNITS}\")
  set(VZ_UNIT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/packaging\")
  set(VZ_UNIT_WORK_DIR \"${PROJECT_BINARY_DIR}/packaging\")
  set(VZ_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VZ_UNIT_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(VZ_UNIT_DESTINATION /lib/systemd/system)
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUnits.cmake\")
" COMPONENT system EXCLUDE_FROM_ALL)
foreach(u ${VZ_UNITS})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${u}.default
    DESTINATION /etc/default RENAME ${u} COMPONENT system EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vedazazur.logrotate
  DESTINATION /etc/logrotate.d RENAME vedazazur COMPONENT system EXCLUDE_FROM_ALL)

# --- Debian package ------------------------------------------------------------------
# One package holding both components. Build it with scripts/package.sh, or run
# `cpack -G DEB` in a build directory.
if(NOT VZ_DEB_ARCH)
  find_program(VZ_DPKG dpkg)
  if(VZ_DPKG)
    execute_process(COMMAND ${VZ_DPKG} --print-architecture
      OUTPUT_VARIABLE VZ_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT VZ_DEB_ARCH)
    set(VZ_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vedazazur)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR VoroDozor)
set(CPACK_PACKAGE_CONTACT "VoroDozor maintainers <maintainers@users.noreply.c-seed-fd1d2ef6.example>"
  CACHE STRING "Maintainer field of the package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LoRa radio link tester: root tester, node responder, module simulator")
set(CPACK_PACKAGE_DESCRIPTION "vedazazur_r, the root tester, fetches a data file from vedazazur_n, the
node responder, over two LoRa radio modules on serial ports, again and
again, and appends one line per transfer to the result log
/opt/VoroDozor/logVedaZazur.txt. vedazazur_sim simulates the two radio
modules behind pseudo-terminals; vedazazur_report summarises a result log.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VZ_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
# Reads the metrics files the programs write when metricsFile is set.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS prometheus-node-exporter)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Depends is computed by dpkg-shlibdeps when the package is made
# (cmake/CPackDepends.cmake), for cross builds from the target's libraries.
set(CPACK_VZ_PROGRAM_FILES)
foreach(p ${VZ_PROGRAMS})
  list(APPEND CPACK_VZ_PROGRAM_FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${p})
endforeach()
if(CMAKE_CROSSCOMPILING AND VZ_CROSS_SYSROOT)
  set(CPACK_VZ_TARGET_LIBDIR ${VZ_CROSS_SYSROOT}/lib)
endif()
set(CPACK_VZ_WORK_DIR ${PROJECT_BINARY_DIR}/packaging)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackDepends.cmake)

include(CPack)
