# SPDX-License-Identifier: MIT
# The installed tree an integrator builds against:
#   lib/kz_s/ libkz_s.so and the stand-in host libraries libzelsys.so, libzelmdi.so, each
#             with RUNPATH $ORIGIN, so the driver finds the host libraries beside it
#             wherever the tree is put. They are loaded by these plain, unversioned names,
#             so they stay off the linker's public path, in a directory of their own
#             (KZ_INSTALL_LIBRARYDIR; programs installed with them use it for their RUNPATH);
#   include/  zel/ (host interface), kz_s/ (driver), standin/ (stand-in host C++ API);
#   lib/cmake/kz_s/  package kz_s with the targets kz::kz_s, kz::zelsys, kz::zelmdi and
#             kz::host_interface (headers only, for hosts that load the driver at run time);
#   lib/pkgconfig/kz_s.pc  module kz_s.
# The version is the project's own (project(VERSION) in the top-level CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(KZ_INSTALL_LIBRARYDIR "${CMAKE_INSTALL_LIBDIR}/kz_s")
set(KZ_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/kz_s")
set(KZ_PACKAGE_BUILD_DIR "${CMAKE_BINARY_DIR}/package")

# The same names outside the tree as inside it (kz::host_interface is an alias there).
set_target_properties(zel_host_interface PROPERTIES EXPORT_NAME host_interface)

install(TARGETS kz_s zelsys zelmdi zel_host_interface
        EXPORT kz_sTargets
        LIBRARY DESTINATION "${KZ_INSTALL_LIBRARYDIR}"
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/host/zel/"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zel" FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_SOURCE_DIR}/driver/include/kz_s/kz_s.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kz_s")
install(FILES "${PROJECT_SOURCE_DIR}/standin/include/standin/host.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/standin")

install(EXPORT kz_sTargets NAMESPACE kz:: DESTINATION "${KZ_PACKAGE_DIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kz_sConfig.cmake.in"
                              "${KZ_PACKAGE_BUILD_DIR}/kz_sConfig.cmake"
                              INSTALL_DESTINATION "${KZ_PACKAGE_DIR}")
write_basic_package_version_file("${KZ_PACKAGE_BUILD_DIR}/kz_sConfigVersion.cmake"
                                 VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${KZ_PACKAGE_BUILD_DIR}/kz_sConfig.cmake"
              "${KZ_PACKAGE_BUILD_DIR}/kz_sConfigVersion.cmake"
        DESTINATION "${KZ_PACKAGE_DIR}")

# pkg-config wants absolute paths, and the prefix is only known when installing
# (cmake --install --prefix P): the version and directories are filled in now, the
# prefix at install time.
if(IS_ABSOLUTE "${KZ_INSTALL_LIBRARYDIR}")
  set(KZ_PC_LIBDIR "${KZ_INSTALL_LIBRARYDIR}")
else()
  set(KZ_PC_LIBDIR "\${prefix}/${KZ_INSTALL_LIBRARYDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KZ_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KZ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KZ_PC_PREFIX "@KZ_PC_PREFIX@")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kz_s.pc.in" "${KZ_PACKAGE_BUILD_DIR}/kz_s.pc.in" @ONLY)
install(CODE "
  set(KZ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${KZ_PACKAGE_BUILD_DIR}/kz_s.pc.in\" \"${KZ_PACKAGE_BUILD_DIR}/kz_s.pc\" @ONLY)")
install(FILES "${KZ_PACKAGE_BUILD_DIR}/kz_s.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
