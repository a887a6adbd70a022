# SPDX-License-Identifier: MIT
# The layers of kzmaster that decode without a line to a station: the codec, the rendering
# of what it decodes, and `kzmaster decode`. The program includes this file; so do the fuzz
# targets, which build the decoder on its own where the program is not built.
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
set(kz_kzmaster_dir ${CMAKE_CURRENT_LIST_DIR})
kz_layer(kzmaster ${kz_kzmaster_dir} codec)
kz_layer(kzmaster ${kz_kzmaster_dir} render codec)
kz_layer(kzmaster ${kz_kzmaster_dir} decode codec render)
# GCC 12 at -O3 reports std::string concatenation as overlapping copies (a false positive
# of -Wrestrict, gone in GCC 13); the tool and its tests build with it off there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kzmaster_codec PUBLIC -Wno-restrict)
endif()
