# SPDX-License-Identifier: MIT
# Configures and builds the consumer programs (consumers/) against the installed tree
# with find_package(kz_s), then runs the one that calls the driver.
#   -DSOURCE -DBINARY -DPREFIX -DGENERATOR -DMAKE_PROGRAM -DC_COMPILER -DC_FLAGS
#   -DLINKER_FLAGS -DVERSION -DEMULATOR
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")

file(REMOVE_RECURSE "${BINARY}")
run("configuring the consumers"
    "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DKZ_EXPECTED_VERSION=${VERSION}")
run("building the consumers" "${CMAKE_COMMAND}" --build "${BINARY}")
run("the consumer linked through kz::kz_s" ${target_runner} "${BINARY}/checksum_consumer")
