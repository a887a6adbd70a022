# SPDX-License-Identifier: MIT
# What the toolchain files of the cross targets (cmake/toolchain-*.cmake) share: Debian's
# cross compiler of KZ_TARGET_TRIPLET, and the target's programs run under qemu-user's
# KZ_TARGET_QEMU. Packages: g++-<triplet>, qemu-user, and the target's GoogleTest through
# multiarch (dpkg --add-architecture <arch>; libgtest-dev:<arch> libgmock-dev:<arch>).
set(CMAKE_C_COMPILER ${KZ_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KZ_TARGET_TRIPLET}-g++)

# The tests, and GoogleTest's listing of them, run through qemu-user named here, not
# through binfmt, which a build machine may not have. The guest's root (-L) is the cross
# compiler's runtime, /usr/<triplet>. LD_LIBRARY_PATH=/lib keeps its C library also where
# the target's own libc6 is installed through multiarch: the build machine's loader cache
# then names those libraries, and the runtime's loader hangs with them.
# The stand-in host decodes the driver's GBK texts with iconv, whose modules the runtime
# lacks: scripts/target-gconv puts the target's into KZ_TARGET_GCONV_PATH.
set(KZ_TARGET_GCONV_PATH "${CMAKE_BINARY_DIR}/gconv" CACHE PATH "The target's iconv modules")
set(CMAKE_CROSSCOMPILING_EMULATOR ${KZ_TARGET_QEMU} -L /usr/${KZ_TARGET_TRIPLET}
    -E LD_LIBRARY_PATH=/lib -E GCONV_PATH=${KZ_TARGET_GCONV_PATH})
