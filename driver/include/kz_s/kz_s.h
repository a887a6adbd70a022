// SPDX-License-Identifier: MIT
// Public interface of the outstation driver library libkz_s: the four entry points a
// host calls (declared with the handle in zel/zel_protocol.h) and the frame checksum.
#ifndef KZ_S_H
#define KZ_S_H

#include <zel/zel_protocol.h>

#ifdef __cplusplus
extern "C" {
#endif

// Version text written into zel_protocol_t.szVersion.
#define KZ_S_VERSION_MAJOR "3.2.6"
#define KZ_S_VERSION_BUILD "7"

// 16-bit additive checksum of a frame: the sum of `count` bytes taken as 0..255,
// modulo 65536; 0 for a count of 0 or less.
ZEL_API uint16_t MakeCS16(const uint8_t *bytes, int32_t count);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KZ_S_H
