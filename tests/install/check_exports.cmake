# SPDX-License-Identifier: MIT
# The dynamic symbols defined by the driver library are exactly the committed list, and
# the list is exactly what the driver's headers declare for export: a forgotten export,
# a leaked internal helper or a mangled C++ name fails here. The kz_s_ prefix is the
# exported set's alone: a function of the driver's sources named kz_s_... that is not
# listed fails too (internal helpers carry a layer prefix or none).
#   -DNM=<nm> -DLIBRARY=<libkz_s.so> -DLIST=<exports.txt> -DSOURCE_DIR=<project root>
cmake_minimum_required(VERSION 3.25)

function(read_list file out_var)
  file(STRINGS "${file}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "")
      list(APPEND names "${line}")
    endif()
  endforeach()
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# Names declared with an export macro at the start of a line of the given headers.
function(declared_names out_var)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(STRINGS "${SOURCE_DIR}/${header}" lines REGEX "^(KZ_S_EXPORT|ZEL_API) ")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^(KZ_S_EXPORT|ZEL_API)[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
        message(FATAL_ERROR "${header}: cannot read the exported name of: ${line}")
      endif()
      list(APPEND names "${CMAKE_MATCH_2}")
    endforeach()
  endforeach()
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

function(library_names out_var)
  execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; drop symbol versions ("name@@VER").
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# Reports the names of `left` missing from `right` under `what`; sets `failed`.
function(report_missing what left right)
  set(missing ${left})
  if(right)
    list(REMOVE_ITEM missing ${right})
  endif()
  if(missing)
    list(JOIN missing "\n  " text)
    message(SEND_ERROR "${what}:\n  ${text}")
  endif()
endfunction()

read_list("${LIST}" listed)
library_names(defined)
declared_names(declared host/zel/zel_protocol.h driver/include/kz_s/kz_s.h
               driver/link/link.h driver/points/points.h driver/app/app.h driver/yk/yk.h
               driver/shell/shell.h)
list(REMOVE_DUPLICATES listed)

# Every kz_s_ name called, declared or defined in the driver's sources.
function(prefixed_names out_var)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/driver/*.h" "${SOURCE_DIR}/driver/*.cpp")
  set(names "")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "kz_s_[A-Za-z0-9_]*\\(")
    foreach(line IN LISTS lines)
      string(REGEX MATCHALL "kz_s_[A-Za-z0-9_]*\\(" found "${line}")
      foreach(name IN LISTS found)
        string(REPLACE "(" "" name "${name}")
        list(APPEND names "${name}")
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()
prefixed_names(prefixed)

report_missing("listed in exports.txt but not defined by the library" "${listed}" "${defined}")
report_missing("defined by the library but not listed in exports.txt" "${defined}" "${listed}")
report_missing("declared for export in a header but not listed in exports.txt"
               "${declared}" "${listed}")
report_missing("listed in exports.txt but declared for export in no header"
               "${listed}" "${declared}")
report_missing("named kz_s_ in the driver's sources but not exported (use a layer prefix)"
               "${prefixed}" "${listed}")
