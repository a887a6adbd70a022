# SPDX-License-Identifier: MIT
# One man page: help2man over PROGRAM, with the sections of INCLUDE, a section COMMANDS
# with the --help of each of COMMANDS (a comma-separated list; a command of several words
# is written with spaces) and, when given, the station file STATION verbatim; written
# gzip-compressed (no name, no time stamp) to OUTPUT.
#   -DHELP2MAN -DGZIP -DPROGRAM -DVERSION -DNAME -DINCLUDE -DCOMMANDS -DSTATION -DOUTPUT
cmake_minimum_required(VERSION 3.25)

# Text shown as it is: every line starts with \& so that neither help2man (lines like
# "[task]" would open a section) nor roff (a leading dot or quote) reads it as markup;
# backslashes print as themselves through \e.
function(verbatim text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "\n" "\n\\&" text "${text}")
  set(${out} ".nf\n\\&${text}\n.fi\n" PARENT_SCOPE)
endfunction()

# The folder may not be there yet: Make, unlike Ninja, makes no folder for an output.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
set(include_file "${OUTPUT}.h2m")
set(page "${OUTPUT}.1")
set(text "")
if(INCLUDE)
  file(READ "${INCLUDE}" text)
endif()
if(COMMANDS)
  get_filename_component(program_name "${PROGRAM}" NAME)
  string(APPEND text "[COMMANDS]\nEach command with its own options, as "
         "\\fB${program_name} COMMAND \\-\\-help\\fR shows them; the options above come "
         "before the command.\n")
  string(REPLACE "," ";" commands "${COMMANDS}")
  foreach(command IN LISTS commands)
    separate_arguments(words UNIX_COMMAND "${command}")
    execute_process(COMMAND "${PROGRAM}" ${words} --help OUTPUT_VARIABLE help
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${rc})")
    endif()
    verbatim("${help}" shown)
    string(APPEND text ".SS \"${program_name} ${command}\"\n${shown}")
  endforeach()
endif()
if(STATION)
  file(READ "${STATION}" station)
  verbatim("${station}" shown)
  get_filename_component(station_name "${STATION}" NAME)
  string(APPEND text "[STATION FILE]\n"
         "A station file is TOML. The example station (${station_name}, installed with "
         "the program and as the service's /etc/kz_s/station.toml) shows every section "
         "and the fields of points, number maps and a tcp-server channel; the keys of the "
         "other transports and their defaults are under TRANSPORTS. Its comments are the "
         "reference:\n.PP\n${shown}")
endif()
set(include "")
if(text)
  file(WRITE "${include_file}" "${text}")
  set(include "--include=${include_file}")
endif()

execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${NAME}"
          "--version-string=${VERSION}" ${include} "--output=${page}" "${PROGRAM}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM} failed (${rc})")
endif()
# A line of --help that sends the reader to this manual page points, in the page, to
# itself: it is left out.
get_filename_component(page_name "${PROGRAM}" NAME)
file(READ "${page}" roff)
string(REGEX REPLACE "\n[^\n.][^\n]*[ :]${page_name}\\(1\\)\\.?\n" "\n" roff "${roff}")
file(WRITE "${page}" "${roff}")
execute_process(COMMAND "${GZIP}" -9nc "${page}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed (${rc})")
endif()
file(REMOVE "${page}" "${include_file}")
