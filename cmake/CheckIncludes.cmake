# SPDX-License-Identifier: MIT
# cmake -DFOLDER=<folder> -DSTAMP=<file> -P CheckIncludes.cmake
# Fails when a file of FOLDER includes a quoted path with ".." in it: such a path is
# found beside the including file, past the layer's include view.
file(GLOB_RECURSE files "${FOLDER}/*.h" "${FOLDER}/*.cpp" "${FOLDER}/*.c")
set(bad "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\.")
  foreach(line IN LISTS lines)
    string(APPEND bad "  ${f}: ${line}\n")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes that climb out of their layer (name the layer instead):\n${bad}")
endif()
file(TOUCH "${STAMP}")
