# SPDX-License-Identifier: MIT
# 32-bit ARM with hardware floating point (ARMv7, Debian's armhf): the armhf preset, or
# -DCMAKE_TOOLCHAIN_FILE=<this file>. Its C library has a 32-bit time_t unless built with
# -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64, as the preset is (docs/integration.md).
# For another target, copy this file and give the target's names: the processor (uname -m
# there), the cross compiler's triplet (Debian's g++-<triplet>) and qemu-user's program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KZ_TARGET_TRIPLET arm-linux-gnueabihf)
set(KZ_TARGET_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
