# SPDX-License-Identifier: MIT
# 64-bit ARM, Debian's arm64: the arm64 preset, or -DCMAKE_TOOLCHAIN_FILE=<this file>.
# For another target, copy this file and give the target's names: the processor (uname -m
# there), the cross compiler's triplet (Debian's g++-<triplet>) and qemu-user's program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KZ_TARGET_TRIPLET aarch64-linux-gnu)
set(KZ_TARGET_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
