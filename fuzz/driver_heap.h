// SPDX-License-Identifier: MIT
// Watch on the blocks the driver library itself allocates and frees, for the checks
// that nothing is allocated after creation and that freeing gives everything back.
//
// Under AddressSanitizer (every fuzz build, and the sanitizer build of the replays) the
// sanitizer's allocation hooks see every block and its allocation stack tells whether
// the driver asked for it. Elsewhere the test suite's allocation probe does the same
// by the caller's address. Blocks that the host or the C library allocate on the
// driver's behalf (log lines, monitor records, a sort's scratch) are not the driver's.
#ifndef KZ_FUZZ_DRIVER_HEAP_H
#define KZ_FUZZ_DRIVER_HEAP_H

#include <cstdint>

namespace kzfuzz {

struct DriverHeap {
  uint64_t allocations = 0;  // blocks the driver was granted
  uint64_t frees = 0;        // blocks of the driver released again
  int64_t live() const { return static_cast<int64_t>(allocations - frees); }
};

// Counts since the last reset.
void reset_driver_heap();
DriverHeap driver_heap();

}  // namespace kzfuzz

#endif  // KZ_FUZZ_DRIVER_HEAP_H
