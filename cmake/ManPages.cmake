# SPDX-License-Identifier: MIT
# Man pages made by help2man from the built programs' own --help, at build time, so they
# never drift from what the programs say; the version is the project's. Without help2man
# there are none.
#
# kz_man_page(<target> NAME <one-line description> [INCLUDE <h2m file>] [STATION <file>]
#             [COMMANDS <command>...] [SCRIPT <path>])
#   INCLUDE:  extra sections in help2man's include format (packaging/man/);
#   STATION:  a station file shown verbatim in a section STATION FILE, as the format's
#             reference: the example station documents the fields it uses;
#   COMMANDS: subcommands (words separated by spaces) whose own --help goes into a
#             section COMMANDS;
#   SCRIPT:   the program is this script, not a target's file (<target> names the page).
#
# The pages land in <build dir>/man/ (man -l build/release/man/zelhost.1.gz).
include_guard(GLOBAL)

find_program(KZ_HELP2MAN help2man)
find_program(KZ_GZIP gzip REQUIRED)

function(kz_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;INCLUDE;STATION;SCRIPT" "COMMANDS")
  list(JOIN arg_COMMANDS "," commands)
  if(arg_SCRIPT)
    set(program "${arg_SCRIPT}")
    set(depends "${arg_SCRIPT}")
  elseif(TARGET ${target})
    set(program "$<TARGET_FILE:${target}>")
    set(depends ${target})
  else()
    return()
  endif()
  if(NOT KZ_HELP2MAN)
    message(STATUS "help2man not found: no man page for ${target}")
    return()
  endif()
  set(out "${CMAKE_BINARY_DIR}/man/${target}.1.gz")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ManPage.cmake")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DHELP2MAN=${KZ_HELP2MAN}" "-DGZIP=${KZ_GZIP}"
            "-DPROGRAM=${program}" "-DVERSION=${PROJECT_VERSION}"
            "-DNAME=${arg_NAME}"
            "-DINCLUDE=${arg_INCLUDE}" "-DCOMMANDS=${commands}" "-DSTATION=${arg_STATION}"
            "-DOUTPUT=${out}"
            -P "${script}"
    DEPENDS ${depends} "${script}" ${arg_INCLUDE} ${arg_STATION}
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS "${out}")
  install(FILES "${out}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()
