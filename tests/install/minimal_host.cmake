# SPDX-License-Identifier: MIT
# Builds the minimal host example against the installed tree twice, as an integrator
# would: with its CMakeLists.txt (find_package) into BINARY/find_package, and with its
# Makefile (pkg-config) in a copy of its sources in BINARY/pkg_config.
#   -DSOURCE -DBINARY -DPREFIX -DLIBDIR -DGENERATOR -DMAKE_PROGRAM -DMAKE -DPKG_CONFIG
#   -DCXX_COMPILER -DCXX_FLAGS -DLINKER_FLAGS
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")

if(NOT MAKE)
  message(FATAL_ERROR "make is needed to build the example's Makefile")
endif()
file(REMOVE_RECURSE "${BINARY}")

run("configuring with find_package"
    "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}/find_package" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} -Werror"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run("building with find_package" "${CMAKE_COMMAND}" --build "${BINARY}/find_package")

file(COPY "${SOURCE}/Makefile" "${SOURCE}/minimal_host.cpp" DESTINATION "${BINARY}/pkg_config")
run("building with pkg-config"
    "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig"
    "${MAKE}" -s -C "${BINARY}/pkg_config" "CXX=${CXX_COMPILER}" "PKG_CONFIG=${PKG_CONFIG}"
    "CXXFLAGS=-g ${CXX_FLAGS} -Werror" "LDFLAGS=${LINKER_FLAGS}")
