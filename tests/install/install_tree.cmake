# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks the tree an integrator receives:
# libraries, public headers, package files, and libraries that find each other through
# RUNPATH $ORIGIN alone (no path of the build tree left in them).
#   -DBUILD_DIR -DPREFIX -DLIBDIR -DLIBRARYDIR -DINCLUDEDIR -DREADELF
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed")
endif()

set(libraries libkz_s.so libzelsys.so libzelmdi.so)
set(expected
  ${INCLUDEDIR}/zel/zel_types.h ${INCLUDEDIR}/zel/zel_protocol.h
  ${INCLUDEDIR}/zel/zelsys.h ${INCLUDEDIR}/zel/zelmdi.h
  ${INCLUDEDIR}/kz_s/kz_s.h ${INCLUDEDIR}/standin/host.h
  ${LIBDIR}/cmake/kz_s/kz_sConfig.cmake ${LIBDIR}/cmake/kz_s/kz_sConfigVersion.cmake
  ${LIBDIR}/cmake/kz_s/kz_sTargets.cmake ${LIBDIR}/pkgconfig/kz_s.pc)
foreach(lib IN LISTS libraries)
  list(APPEND expected "${LIBRARYDIR}/${lib}")
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(SEND_ERROR "not installed: ${path}")
  endif()
endforeach()

foreach(lib IN LISTS libraries)
  execute_process(COMMAND "${READELF}" -d "${PREFIX}/${LIBRARYDIR}/${lib}" OUTPUT_VARIABLE dyn)
  if(NOT dyn MATCHES "\\(RUNPATH\\)[^\n]*\\[([^]\n]*)\\]")
    message(SEND_ERROR "${lib}: no RUNPATH")
  elseif(NOT CMAKE_MATCH_1 STREQUAL "$ORIGIN")
    message(SEND_ERROR "${lib}: RUNPATH is '${CMAKE_MATCH_1}', not '$ORIGIN'")
  endif()
endforeach()

# The service unit follows the prefix it was installed into, and waits for zelhost's word;
# a build without the tools installs neither.
set(unit "${PREFIX}/lib/systemd/system/zelhost.service")
file(GLOB zelhost_installed "${PREFIX}/*/zelhost")
if(NOT zelhost_installed)
  # nothing to check
elseif(NOT EXISTS "${unit}")
  message(SEND_ERROR "not installed: lib/systemd/system/zelhost.service")
else()
  file(READ "${unit}" unit_text)
  string(REGEX MATCH "\nExecStart=[^\n]*" exec_start "${unit_text}")
  if(NOT exec_start MATCHES "=${PREFIX}/[^ ]*/zelhost .* ${PREFIX}/[^ ]*/kz_s/station.toml$")
    message(SEND_ERROR "the unit does not name the installed zelhost and station:${exec_start}")
  endif()
  foreach(line "Type=notify" "WatchdogSec=" "StateDirectory=kz_s" "--state-dir %S/kz_s")
    string(FIND "${unit_text}" "${line}" at)
    if(at LESS 0)
      message(SEND_ERROR "the unit has no ${line}")
    endif()
  endforeach()
endif()
