# SPDX-License-Identifier: MIT
# GoogleTest's header, precompiled once per build for every test (KZ_PRECOMPILED_HEADERS,
# which the presets switch on): a test of the driver compiles in a quarter to a third less
# time. Only GoogleTest: with the tools' own heavy headers as well (Asio, fmt, spdlog,
# toml++, CLI11, nlohmann-json), GCC's precompiled header grew to some 280 MB, and the
# sources that took it compiled slower than without, into larger objects.
#
# GCC takes a precompiled header only where the options and macros that its headers read
# are as they were when it was made: the header is made in a target of its own,
# kz_pch_tests, with GoogleTest's usage requirements and the project's warnings
# (-Wpedantic changes macros), as every test has them. A test that does not fit fails
# to build (-Winvalid-pch, an error with the project's warnings) rather than building
# slowly.
option(KZ_PRECOMPILED_HEADERS "Precompile GoogleTest's header for the tests" OFF)

# kz_pch_tests_header(): the target kz_pch_tests that makes the header (in a build with
# the tests and KZ_PRECOMPILED_HEADERS).
function(kz_pch_tests_header)
  if(NOT KZ_PRECOMPILED_HEADERS)
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/pch/tests.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Only the precompiled header of the tests.\n")
  add_library(kz_pch_tests OBJECT "${source}")
  target_link_libraries(kz_pch_tests PRIVATE GTest::gtest)
  kz_warnings(kz_pch_tests)
  target_precompile_headers(kz_pch_tests PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
endfunction()

# kz_pch_tests(<target>...): the targets, which link GoogleTest, compile with its
# precompiled header where the build has it.
function(kz_pch_tests)
  if(TARGET kz_pch_tests)
    foreach(target ${ARGN})
      target_precompile_headers(${target} REUSE_FROM kz_pch_tests)
    endforeach()
  endif()
endfunction()
