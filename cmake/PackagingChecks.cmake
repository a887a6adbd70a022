# SPDX-License-Identifier: MIT
# Read by cpack before it builds the package: the package installs under /usr, with its
# library directory and system files laid out for that prefix, so the build must have
# been configured for it.
if(NOT CPACK_KZ_CONFIGURED_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_KZ_CONFIGURED_PREFIX}); packaging/build-deb "
                      "configures one")
endif()
