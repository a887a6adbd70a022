# SPDX-License-Identifier: MIT
# Builds the plain C host example against the installed tree with its Makefile
# (pkg-config), as a vendor would, into BINARY/c_host; and once more into
# BINARY/c_host_hidden with one host function, zel_log_debug, kept out of the executable's
# exported symbols: the host that forgot one.
#   -DSOURCE -DBINARY -DPREFIX -DLIBDIR -DMAKE -DPKG_CONFIG -DC_COMPILER -DC_FLAGS
#   -DLINKER_FLAGS
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")

if(NOT MAKE)
  message(FATAL_ERROR "make is needed to build the example's Makefile")
endif()
file(REMOVE_RECURSE "${BINARY}")
file(MAKE_DIRECTORY "${BINARY}")
file(WRITE "${BINARY}/hide.map" "{ global: *; local: zel_log_debug; };\n")

foreach(build c_host c_host_hidden)
  set(flags "${LINKER_FLAGS}")
  if(build STREQUAL "c_host_hidden")
    string(APPEND flags " -Wl,--version-script=${BINARY}/hide.map")
  endif()
  file(COPY "${SOURCE}/Makefile" "${SOURCE}/c_host.c" DESTINATION "${BINARY}/${build}")
  run("building ${build} with pkg-config"
      "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig"
      "${MAKE}" -s -C "${BINARY}/${build}" "CC=${C_COMPILER}" "PKG_CONFIG=${PKG_CONFIG}"
      "CFLAGS=-g ${C_FLAGS} -Werror" "LDFLAGS=${flags}")
endforeach()
