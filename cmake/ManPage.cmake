# SPDX-License-Identifier: MIT
# One man page: help2man over PROGRAM, with the sections of INCLUDE and, when given, the
# station file STATION verbatim; written gzip-compressed (no name, no time stamp) to
# OUTPUT.
#   -DHELP2MAN -DGZIP -DPROGRAM -DVERSION -DNAME -DINCLUDE -DSTATION -DOUTPUT
cmake_minimum_required(VERSION 3.25)

set(include_file "${OUTPUT}.h2m")
set(page "${OUTPUT}.1")
set(text "")
if(INCLUDE)
  file(READ "${INCLUDE}" text)
endif()
if(STATION)
  # Every line starts with \& so that neither help2man (lines like "[task]" would open a
  # section) nor roff (a leading dot or quote) reads it as markup; backslashes print as
  # themselves through \e.
  file(READ "${STATION}" station)
  string(REGEX REPLACE "\n$" "" station "${station}")
  string(REPLACE "\\" "\\e" station "${station}")
  string(REPLACE "\n" "\n\\&" station "${station}")
  get_filename_component(station_name "${STATION}" NAME)
  string(APPEND text "[STATION FILE]\n"
         "A station file is TOML. The example station (${station_name}, installed with "
         "the program and as the service's /etc/kz_s/station.toml) uses every section "
         "and field; its comments are the reference:\n.PP\n.nf\n\\&${station}\n")
  string(APPEND text ".fi\n")
endif()
file(WRITE "${include_file}" "${text}")

execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${NAME}"
          "--version-string=${VERSION}"
          "--include=${include_file}" "--output=${page}" "${PROGRAM}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM} failed (${rc})")
endif()
execute_process(COMMAND "${GZIP}" -9nc "${page}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed (${rc})")
endif()
