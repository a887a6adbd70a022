# SPDX-License-Identifier: MIT
# Layered folders: a program whose folders are layers, each an object library that sees
# only its own headers and those of the layers below it. A layer's include path is a
# folder of links to exactly those layers, so a header of a layer above is not found;
# a quoted include with ".." in it, which would reach past the links, fails the build.
set(KZ_LAYERS_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# kz_layer_view(<view folder> <source root> <layer>...): the folder of links to the
# layers, made afresh so that a dependency taken away is gone from it too.
function(kz_layer_view view root)
  file(REMOVE_RECURSE "${view}")
  file(MAKE_DIRECTORY "${view}")
  foreach(seen ${ARGN})
    file(CREATE_LINK "${root}/${seen}" "${view}/${seen}" SYMBOLIC)
  endforeach()
endfunction()

# kz_layer_include_check(<target> <folder>): before <target> compiles, the files of
# <folder> are searched for quoted includes that climb with "..".
function(kz_layer_include_check target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.c")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.includes_checked")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DSTAMP=${stamp}
            -P "${KZ_LAYERS_CMAKE_DIR}/CheckIncludes.cmake"
    DEPENDS ${sources} "${KZ_LAYERS_CMAKE_DIR}/CheckIncludes.cmake"
    COMMENT "Checking the includes of ${folder}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_includes)
endfunction()

# kz_layer(<prefix> <root> <layer> [STATIC] [<layer below>...]): the library
# <prefix>_<layer> of the sources that <root>/<layer>/CMakeLists.txt adds, its include
# view in the build tree, its include check. It takes the usage requirements of the
# layers below (<prefix>_<below>, made first) and hands its own on to what links it. An
# object library, whose objects go only into what links it directly, so a program or
# test links every layer whose code it runs; a static one where another program links
# the layer too; a folder of headers alone is an interface library.
function(kz_layer prefix root layer)
  set(target ${prefix}_${layer})
  set(type OBJECT)
  set(below ${ARGN})
  if(below AND "${ARGV3}" STREQUAL "STATIC")
    set(type STATIC)
    list(POP_FRONT below)
  endif()
  set(view "${CMAKE_CURRENT_BINARY_DIR}/layer_views/${layer}")
  kz_layer_view("${view}" "${root}" ${layer} ${below})
  file(GLOB sources "${root}/${layer}/*.cpp")
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${view}")
    return()
  endif()
  add_library(${target} ${type})
  target_include_directories(${target} PUBLIC "${view}")
  foreach(seen ${below})
    target_link_libraries(${target} PUBLIC ${prefix}_${seen})
  endforeach()
  kz_layer_include_check(${target} "${root}/${layer}")
  kz_warnings(${target})
  # The root may lie outside the calling folder (a build of some layers alone).
  add_subdirectory("${root}/${layer}" "${CMAKE_CURRENT_BINARY_DIR}/${layer}")
endfunction()
