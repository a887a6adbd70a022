# SPDX-License-Identifier: MIT
# The Debian package kz-s, built by CPack: `cmake --build <build> --target package` in a
# build configured with -DCMAKE_INSTALL_PREFIX=/usr (packaging/build-deb does both). It
# holds everything `cmake --install` installs:
#   the driver and the stand-in host libraries (private library directory, see
#   cmake/Install.cmake), headers, pkg-config module and CMake package;
#   zelhost and kzmaster with their man pages, the example station, the dissector;
#   the documentation and the minimal host example under share/doc/kz-s/;
#   the systemd unit of zelhost and its station file /etc/kz_s/station.toml (see
#   kz_install_system_file below for where those go in other prefixes).
# Dependencies come from dpkg-shlibdeps over the binaries, the version from
# project(VERSION); the maintainer scripts in packaging/debian/ create the service user.
include_guard(GLOBAL)

set(KZ_DEB_PACKAGE kz-s)
set(KZ_DEB_MAINTAINER "kz_s maintainers <maintainers@kz-s.example>")
# Debian keeps a package's documentation under its own name.
set(KZ_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KZ_DEB_PACKAGE}")
set(KZ_PACKAGING_BUILD_DIR "${CMAKE_BINARY_DIR}/packaging")
set(KZ_PACKAGING_SOURCE_DIR "${PROJECT_SOURCE_DIR}/packaging")

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

# kz_install_system_file(<file> <system directory> <directory in the prefix>)
# Installs a file whose place is outside /usr on a system install: into the system
# directory (absolute, e.g. /etc/kz_s) when the prefix is /usr, as in the package, and
# beneath the prefix (relative directory) for any other prefix, so that installing into
# a staged tree or /opt never writes outside it. Decided at install time, since
# `cmake --install --prefix` may change the prefix.
function(kz_install_system_file file system_dir prefix_dir)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(kz_dir \"${system_dir}\")
    else()
      set(kz_dir \"\${CMAKE_INSTALL_PREFIX}/${prefix_dir}\")
    endif()
    file(INSTALL DESTINATION \"\${kz_dir}\" TYPE FILE FILES \"${file}\")")
endfunction()

# --- documentation ---------------------------------------------------------------------

file(GLOB kz_docs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md"
                                    "${PROJECT_SOURCE_DIR}/docs/*.png")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
              "${KZ_PACKAGING_SOURCE_DIR}/debian/copyright"
        DESTINATION "${KZ_INSTALL_DOCDIR}")
install(FILES ${kz_docs} DESTINATION "${KZ_INSTALL_DOCDIR}/docs")
install(FILES "${PROJECT_SOURCE_DIR}/examples/minimal_host/minimal_host.cpp"
              "${PROJECT_SOURCE_DIR}/examples/minimal_host/CMakeLists.txt"
              "${PROJECT_SOURCE_DIR}/examples/minimal_host/Makefile"
        DESTINATION "${KZ_INSTALL_DOCDIR}/examples/minimal_host")
install(FILES "${PROJECT_SOURCE_DIR}/examples/c_host/c_host.c"
              "${PROJECT_SOURCE_DIR}/examples/c_host/CMakeLists.txt"
              "${PROJECT_SOURCE_DIR}/examples/c_host/Makefile"
        DESTINATION "${KZ_INSTALL_DOCDIR}/examples/c_host")

# The Debian changelog of a native package: one entry for this version, dated as the
# version's entry in CHANGELOG.md (which holds the changes themselves).
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" kz_release_line
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
if(kz_release_line MATCHES "- ([0-9]+)-([0-9]+)-([0-9]+)")
  set(KZ_DEB_DISTRIBUTION unstable)
  set(kz_release_date "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
else()
  set(KZ_DEB_DISTRIBUTION UNRELEASED)
  string(TIMESTAMP kz_release_date "%Y-%m-%d" UTC)
endif()
find_program(KZ_DATE date REQUIRED)
find_program(KZ_GZIP gzip REQUIRED)
execute_process(COMMAND "${KZ_DATE}" -u -R -d "${kz_release_date} 00:00:00"
                OUTPUT_VARIABLE KZ_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file("${KZ_PACKAGING_SOURCE_DIR}/debian/changelog.in"
               "${KZ_PACKAGING_BUILD_DIR}/changelog" @ONLY)
add_custom_command(OUTPUT "${KZ_PACKAGING_BUILD_DIR}/changelog.gz"
                   COMMAND "${KZ_GZIP}" -9nkf "${KZ_PACKAGING_BUILD_DIR}/changelog"
                   DEPENDS "${KZ_PACKAGING_BUILD_DIR}/changelog" VERBATIM)
add_custom_target(kz_deb_changelog ALL DEPENDS "${KZ_PACKAGING_BUILD_DIR}/changelog.gz")
install(FILES "${KZ_PACKAGING_BUILD_DIR}/changelog.gz" DESTINATION "${KZ_INSTALL_DOCDIR}")

# --- the programs ----------------------------------------------------------------------

# Their --version line (cmake/Version.cmake).
foreach(program zelhost kzmaster)
  if(TARGET ${program})
    target_link_libraries(${program} PRIVATE kz_version)
  endif()
endforeach()

# The host checker, for vendors: where each host function of a host binds.
configure_file("${PROJECT_SOURCE_DIR}/tools/host-check/kz-host-check.in"
               "${CMAKE_BINARY_DIR}/bin/kz-host-check" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
install(PROGRAMS "${CMAKE_BINARY_DIR}/bin/kz-host-check" DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The dissector, where Wireshark and tshark load Lua plug-ins from by themselves.
install(FILES "${PROJECT_SOURCE_DIR}/tools/wireshark/kzs.lua"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins")

# --- man pages -------------------------------------------------------------------------

kz_man_page(zelhost NAME "reference host: the outstation driver on serial or TCP channels"
            INCLUDE "${KZ_PACKAGING_SOURCE_DIR}/man/zelhost.h2m"
            STATION "${PROJECT_SOURCE_DIR}/examples/station.toml")
kz_man_page(kz-host-check SCRIPT "${CMAKE_BINARY_DIR}/bin/kz-host-check"
            NAME "where each host function of a host that loads the driver binds")
kz_man_page(kzmaster NAME "master tool: polls an outstation and decodes its frames"
            INCLUDE "${KZ_PACKAGING_SOURCE_DIR}/man/kzmaster.h2m"
            COMMANDS sync measure yc allyx dd soe "yk select" "yk execute" "yk cancel" raw poll
                     watch decode check load)

# --- the service -----------------------------------------------------------------------

# The unit names the installed program and station file of the prefix it is installed
# into, which `cmake --install --prefix` may change: it is made at install time.
if(TARGET zelhost)
  set(kz_unit_template "${KZ_PACKAGING_SOURCE_DIR}/systemd/zelhost.service.in")
  install(CODE "
    set(KZ_ZELHOST \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zelhost\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(KZ_STATION_FILE /etc/kz_s/station.toml)
    else()
      set(KZ_STATION_FILE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/kz_s/station.toml\")
    endif()
    configure_file(\"${kz_unit_template}\" \"${KZ_PACKAGING_BUILD_DIR}/zelhost.service\" @ONLY)")
  kz_install_system_file("${KZ_PACKAGING_BUILD_DIR}/zelhost.service" /lib/systemd/system
                         lib/systemd/system)
  # The station the service starts with: the example station.
  configure_file("${PROJECT_SOURCE_DIR}/examples/station.toml"
                 "${KZ_PACKAGING_BUILD_DIR}/etc/station.toml" COPYONLY)
  kz_install_system_file("${KZ_PACKAGING_BUILD_DIR}/etc/station.toml" /etc/kz_s
                         "${CMAKE_INSTALL_SYSCONFDIR}/kz_s")
endif()

# --- the package -----------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KZ_DEB_PACKAGE}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "kz_s maintainers")
set(CPACK_PACKAGE_CONTACT "${KZ_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "outstation driver for a master-polled telecontrol protocol")
set(CPACK_PACKAGE_DESCRIPTION
    "kz_s is the slave-side (outstation) driver of a master-polled telecontrol
protocol used in power-grid SCADA. A host platform loads libkz_s.so and
creates one instance per communication channel; the driver answers the
master's polls with telemetry, teleindication, energy counters and
sequence-of-events records from the host's real-time database, confirms time
synchronisation and turns telecontrol requests into commands on the host's
command queue.
.
The package holds the driver, a stand-in host platform (libzelsys, libzelmdi)
with its headers, the reference host zelhost with a systemd unit (installed,
not enabled), the master tool kzmaster, a Wireshark dissector, and the
integrator's guide with a minimal host example.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the service user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireshark | tshark")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${KZ_PACKAGING_SOURCE_DIR}/debian/postinst" "${KZ_PACKAGING_SOURCE_DIR}/debian/prerm"
    "${KZ_PACKAGING_SOURCE_DIR}/debian/postrm" "${KZ_PACKAGING_SOURCE_DIR}/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installed with DESTDIR and the real prefix, so that what is filled in at install time
# (the prefix in kz_s.pc, the system directories above) is that of the target system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_KZ_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackagingChecks.cmake")
include(CPack)
