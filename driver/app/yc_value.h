// SPDX-License-Identifier: MIT
// The 12-bit field a telemetry value is sent as: the low 12 bits of the value truncated
// toward zero, not clamped. Beyond the 32-bit range a value counts as the nearest limit
// (whose low bits are 0xFFF above, 0 below) and NaN as 0.
#ifndef KZ_S_YC_VALUE_H
#define KZ_S_YC_VALUE_H

#include <stdint.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// A plain cast is undefined beyond the 32-bit range, so only values inside are cast.
static inline uint16_t app_yc_low12_portable(float f) {
  if (f >= 2147483648.0f) return 0xFFFu;
  if (!(f > -2147483648.0f)) return 0u;
  return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(f)) & 0xFFFu);
}

// The SSE truncation answers every value inside the range in one instruction and gives
// INT32_MIN for all others, whose low bits are those of the lower limit and of NaN; only
// a value beyond the upper limit then needs another look.
static inline uint16_t app_yc_low12(float f) {
#if defined(__SSE2__)
  int32_t t = _mm_cvtt_ss2si(_mm_set_ss(f));
  if (t == INT32_MIN && f > 0.0f) return 0xFFFu;
  return static_cast<uint16_t>(static_cast<uint32_t>(t) & 0xFFFu);
#else
  return app_yc_low12_portable(f);
#endif
}

#endif  // KZ_S_YC_VALUE_H
