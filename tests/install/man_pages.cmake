# SPDX-License-Identifier: MIT
# The man pages' section structure: each page has its sections once and in order, and no
# section's text holds the heading of another (help text laid out like a manual page
# would put NAME inside DESCRIPTION, or OUTPUT under OPTIONS); and none of the marks of a
# --help that help2man could not read as meant.
#   -DMAN_DIR
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${MAN_DIR}/zelhost.1.gz")
  message(STATUS "no man pages built (help2man missing): skipped")
  return()
endif()
find_program(GZIP gzip REQUIRED)

set(zelhost_sections NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT TRANSPORTS GATEWAY "HTTP API" RESETS
                     SIGNALS "EXIT STATUS" "STATION FILE" FILES "SEE ALSO")
set(kzmaster_sections NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "SEE ALSO")
set(kzmaster_subsections "kzmaster sync" "kzmaster yc" "kzmaster yk select" "kzmaster decode"
                         "kzmaster check")

foreach(page zelhost kzmaster)
  execute_process(COMMAND "${GZIP}" -dc "${MAN_DIR}/${page}.1.gz" OUTPUT_VARIABLE roff
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${page}: cannot read ${MAN_DIR}/${page}.1.gz")
  endif()
  string(REGEX MATCHALL "\n\\.SH [^\n]*" headings "${roff}")
  set(found "")
  foreach(h IN LISTS headings)
    string(REGEX REPLACE "^\n\\.SH \"?([^\"]*)\"?$" "\\1" h "${h}")
    list(APPEND found "${h}")
  endforeach()
  if(NOT found STREQUAL "${${page}_sections}")
    message(FATAL_ERROR "${page}: sections ${found}, expected ${${page}_sections}")
  endif()
  # A heading as plain text: a line that is nothing but a section name in capitals.
  foreach(name IN LISTS ${page}_sections)
    if(roff MATCHES "\n${name}\n")
      message(FATAL_ERROR "${page}: \"${name}\" stands as text in the page")
    endif()
  endforeach()
  # What help2man makes of --help that it cannot take apart: an option run into its
  # description (.HP), a negated flag's value ({false}), a second name not in bold
  # ("-h,--help"), and a page that sends its reader to itself.
  foreach(artefact "\n\\.HP\n" "{false}" "{true}" "\\fR,\\-" "${page}\\(1\\)"
                   "${page} \\(1\\)")
    if(roff MATCHES "${artefact}")
      string(REGEX MATCH "[^\n]*${artefact}[^\n]*" line "${roff}")
      message(FATAL_ERROR "${page}: help2man artefact ${artefact}: ${line}")
    endif()
  endforeach()
  foreach(sub IN LISTS ${page}_subsections)
    if(NOT roff MATCHES "\n\\.SS \"${sub}\"\n")
      message(FATAL_ERROR "${page}: no subsection ${sub}")
    endif()
  endforeach()
endforeach()
message(STATUS "man pages: sections as expected")
