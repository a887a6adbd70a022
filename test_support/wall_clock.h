// SPDX-License-Identifier: MIT
// Control of the C library wall clock `time()` as the driver sees it. The test
// executable defines `time` itself; the driver's calls bind to it, so tests step the
// clock without sleeping. Unset, it follows the real clock.
#ifndef KZ_TEST_WALL_CLOCK_H
#define KZ_TEST_WALL_CLOCK_H

#include <cstdint>

namespace kztest {

void set_wall_clock(int64_t seconds);
void advance_wall_clock(int64_t seconds);
void use_real_wall_clock();
// Calls of time() made so far (by anyone in the process).
uint64_t wall_clock_calls();

}  // namespace kztest

#endif  // KZ_TEST_WALL_CLOCK_H
