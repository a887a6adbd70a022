# SPDX-License-Identifier: MIT
# The installed host checker on the C host example: every host function binds to the
# host; in the build that keeps zel_log_debug out of its exports, that one binds to the
# stand-in beside the driver, and the checker says so and fails.
#   -DCHECKER -DBINARY
cmake_minimum_required(VERSION 3.25)

function(check build want_status)
  execute_process(COMMAND "${CHECKER}" "${BINARY}/${build}/c_host" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL want_status)
    message(FATAL_ERROR "${build}: exit ${rc}, expected ${want_status}\n${out}${err}")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${build}: no \"${text}\" in\n${out}")
    endif()
  endforeach()
endfunction()

check(c_host 0 "49 host functions: 49 in the host, 0 outside it"
      "zel_log_debug                the host")
check(c_host_hidden 1 "49 host functions: 48 in the host, 1 outside it"
      "zel_log_debug                OUTSIDE the host: "
      "libzelsys.so (the stand-in beside the driver)")
message(STATUS "host checker: as expected")
