# SPDX-License-Identifier: MIT
# kz_version: what a program of this project needs for its --version line, "<program>
# <project version> (driver <version text>)": KZ_PROJECT_VERSION, from project(VERSION),
# and the driver's version macros of kz_s/kz_s.h, whose header it puts on the include
# path (without linking the driver, which hosts load at run time).
add_library(kz_version INTERFACE)
target_compile_definitions(kz_version INTERFACE "KZ_PROJECT_VERSION=\"${PROJECT_VERSION}\"")
target_include_directories(kz_version INTERFACE "${PROJECT_SOURCE_DIR}/driver/include")
target_link_libraries(kz_version INTERFACE zel_host_interface)
