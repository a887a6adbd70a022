# SPDX-License-Identifier: MIT
# 64-bit IBM Z (Debian's s390x), big-endian: the s390x preset, or
# -DCMAKE_TOOLCHAIN_FILE=<this file>. Where the host's records are in the processor's own
# byte order and the frames little-endian, this is the target that tells them apart.
# For another target, copy this file and give the target's names: the processor (uname -m
# there), the cross compiler's triplet (Debian's g++-<triplet>) and qemu-user's program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KZ_TARGET_TRIPLET s390x-linux-gnu)
set(KZ_TARGET_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
