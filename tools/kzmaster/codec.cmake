# SPDX-License-Identifier: MIT
# The frame codec, decoder, text and JSON rendering and station picture of kzmaster, as a
# library of its own: the program, its tests and the decoder's fuzz target link it.
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
set(kz_codec_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(kzmaster_codec STATIC
  ${kz_codec_dir}/answer_match.cpp ${kz_codec_dir}/decode.cpp ${kz_codec_dir}/decode_cmd.cpp
  ${kz_codec_dir}/describe.cpp ${kz_codec_dir}/frame.cpp ${kz_codec_dir}/hex.cpp
  ${kz_codec_dir}/monitor_log.cpp ${kz_codec_dir}/output.cpp ${kz_codec_dir}/picture.cpp
  ${kz_codec_dir}/requests.cpp ${kz_codec_dir}/screen.cpp ${kz_codec_dir}/station_texts.cpp
  ${kz_codec_dir}/to_json.cpp ${kz_codec_dir}/yk_reason.cpp ${kz_codec_dir}/load/histogram.cpp
  ${kz_codec_dir}/load/mix.cpp)
target_include_directories(kzmaster_codec PUBLIC ${kz_codec_dir})
# The station's texts come from the driver's text lists, generated at configure time.
foreach(layer app points shell yk)
  target_include_directories(kzmaster_codec PRIVATE "${KZ_GENERATED_DIR}/${layer}")
endforeach()
target_link_libraries(kzmaster_codec PUBLIC nlohmann_json::nlohmann_json fmt::fmt)
kz_warnings(kzmaster_codec)
# GCC 12 at -O3 reports std::string concatenation as overlapping copies (a false positive
# of -Wrestrict, gone in GCC 13); the tool and its tests build with it off there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kzmaster_codec PUBLIC -Wno-restrict)
endif()
