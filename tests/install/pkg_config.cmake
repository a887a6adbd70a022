# SPDX-License-Identifier: MIT
# Builds the consumer program against the installed tree with nothing but the compiler
# and what pkg-config says about module kz_s, as a plain Makefile would, then runs it.
#   -DPKG_CONFIG -DPREFIX -DLIBDIR -DSOURCE -DOUTPUT -DC_COMPILER -DC_FLAGS -DLINKER_FLAGS -DVERSION
#   -DEMULATOR
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")

set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")

function(pkg_config out_var)
  execute_process(COMMAND "${PKG_CONFIG}" ${ARGN} kz_s OUTPUT_VARIABLE out
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} kz_s failed")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

pkg_config(version --modversion)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "kz_s.pc says version ${version}, the project is ${VERSION}")
endif()
pkg_config(cflags --cflags)
pkg_config(libs --libs)
pkg_config(libdir --variable=libdir)
if(NOT EXISTS "${libdir}/libkz_s.so")
  message(FATAL_ERROR "kz_s.pc names libdir ${libdir}, which holds no libkz_s.so")
endif()

separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
execute_process(COMMAND "${C_COMPILER}" ${c_flags} -Wall -Wextra -Wpedantic -Werror ${cflags}
                        "${SOURCE}" -o "${OUTPUT}" ${linker_flags} ${libs}
                        "-Wl,-rpath,${libdir}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling with the flags of kz_s.pc failed")
endif()
execute_process(COMMAND ${target_runner} "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer built with pkg-config failed (${rc})")
endif()
