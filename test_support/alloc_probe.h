// SPDX-License-Identifier: MIT
// Watch and fail the allocations the driver library makes.
//
// A test executable that links the alloc probe defines malloc, calloc, realloc and free
// itself (forwarding to the C library), and tells calls made from inside libkz_s.so
// apart by their return address. Under AddressSanitizer the probe is compiled out, and
// in optimised builds its counts are not exact (tail calls): alloc_probe_available() is
// then false and the tests that need it skip.
#ifndef KZ_TEST_ALLOC_PROBE_H
#define KZ_TEST_ALLOC_PROBE_H

#include <cstdint>

namespace kztest {

bool alloc_probe_available();

struct DriverAllocs {
  uint64_t attempts = 0;     // malloc, calloc and realloc calls from the driver
  uint64_t allocations = 0;  // those of them that were granted
  uint64_t frees = 0;        // free calls from the driver with a non-null pointer
  // Blocks handed out and not yet released.
  int64_t live() const { return static_cast<int64_t>(allocations) - static_cast<int64_t>(frees); }
};

// Counts since the last reset.
DriverAllocs driver_allocs();
void reset_driver_allocs();
// Make the n-th driver allocation attempt from now (1-based) return null; 0: none fails.
void fail_driver_alloc_at(uint64_t n);

}  // namespace kztest

#endif  // KZ_TEST_ALLOC_PROBE_H
