# SPDX-License-Identifier: MIT
# kz_warnings(<target>): the warning set for the project's own code.
function(kz_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  # GCC 12 at -O2/-O3 reports false array bounds, overlap and string operation errors inside the standard
  # library's vector insertions, which the tests and tools use freely; the driver, which
  # uses none, keeps both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND NOT target MATCHES "^kz_(s|layer_.*)$")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-restrict -Wno-stringop-overread
                                             -Wno-stringop-overflow)
  endif()
  # GCC for 32-bit ARM notes at every standard iterator passed by value that GCC 7.1
  # changed how such an argument is passed; nothing here links with code that old.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    target_compile_options(${target} PRIVATE -Wno-psabi)
  endif()
  if(KZ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kz_driver_warnings(): the driver's targets (the global property KZ_DRIVER_TARGETS) also
# warn on sign conversions. Lengths, counts and positions cross between the host's signed
# integers and the frame's unsigned bytes there, and a silent change of sign is a wrong
# length on the wire; the code around the driver mixes standard containers' sizes with
# signed numbers freely and is spared.
function(kz_driver_warnings)
  get_property(driver_targets GLOBAL PROPERTY KZ_DRIVER_TARGETS)
  foreach(target IN LISTS driver_targets)
    # After kz_warnings' -Wno-sign-conversion on the command line, so this one wins.
    target_compile_options(${target} PRIVATE -Wsign-conversion)
  endforeach()
endfunction()
