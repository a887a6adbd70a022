# SPDX-License-Identifier: MIT
# The driver's log and monitor texts are written in UTF-8 in one texts.txt per layer and
# reach the host GBK-encoded. kz_gbk_texts() turns such a file into a header of string
# literals holding the GBK bytes (identical for every compiler, unlike -fexec-charset),
# with the UTF-8 text beside each, and an X-macro list of (name, GBK, UTF-8) for tests.
#
# Line format: NAME=text, the text running to the end of the line; # starts a comment.

find_program(KZ_ICONV iconv REQUIRED)

function(kz_gbk_escape hex out_var)
  string(LENGTH "${hex}" n)
  set(out "")
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${hex}" ${i} 2 hh)
    math(EXPR d "0x${hh}")
    if(d GREATER_EQUAL 32 AND d LESS 127 AND NOT d EQUAL 34 AND NOT d EQUAL 92)
      string(ASCII ${d} c)
      string(APPEND out "${c}")
    else()
      # Three-digit octal escapes: a following digit can never join them.
      math(EXPR o1 "${d} / 64")
      math(EXPR o2 "(${d} / 8) % 8")
      math(EXPR o3 "${d} % 8")
      string(APPEND out "\\${o1}${o2}${o3}")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# kz_gbk_texts(<list name> <input texts.txt> <output header>)
function(kz_gbk_texts list_name input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  file(STRINGS "${input}" lines ENCODING UTF-8)
  set(defs "")
  set(xlist "")
  set(tmp "${CMAKE_CURRENT_BINARY_DIR}/gbk_text.tmp")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Z0-9_]+)=(.*)$")
      message(FATAL_ERROR "${input}: line is not NAME=text: ${line}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    file(WRITE "${tmp}" "${text}")
    execute_process(COMMAND "${KZ_ICONV}" -f UTF-8 -t GBK "${tmp}"
                    OUTPUT_FILE "${tmp}.gbk" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${input}: ${name} cannot be encoded in GBK")
    endif()
    file(READ "${tmp}.gbk" hex HEX)
    kz_gbk_escape("${hex}" gbk)
    string(REPLACE "\\" "\\\\" utf8 "${text}")
    string(REPLACE "\"" "\\\"" utf8 "${utf8}")
    string(APPEND defs "// ${text}\n#define KZ_S_TXT_${name} \"${gbk}\"\n")
    string(APPEND xlist "  X(${name}, KZ_S_TXT_${name}, \"${utf8}\") \\\n")
  endforeach()
  file(REMOVE "${tmp}" "${tmp}.gbk")
  get_filename_component(guard "${output}" NAME_WE)
  string(TOUPPER "KZ_S_GEN_${list_name}_${guard}_H" guard)
  file(RELATIVE_PATH source "${PROJECT_SOURCE_DIR}" "${input}")
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from ${source} at configure time: edit that file, not this one.
#ifndef ${guard}
#define ${guard}

${defs}
// (name, GBK literal, UTF-8 literal) of every text above.
#define ${list_name}(X) \\
${xlist}
#endif
" @ONLY)
endfunction()
